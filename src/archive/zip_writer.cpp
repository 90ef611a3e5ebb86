/*
 * Produces a ZIP archive strictly forward, never going back to bytes already emitted.
 * `start_member` emits a local header, `write` compresses and encrypts data, `end_member` emits
 * the sizes behind it, and `finish` emits the central directory from the records kept in
 * `members_`. Everything passes through `emit`, whose running `offset_` supplies the positions the
 * directory needs. The bytes gather in a `SharedBuffer` until its owner drains them. At most one
 * member is open at a time, and its zlib state and keys live in `Open`, which goes away when the
 * member ends.
 */
#include "archive/zip_writer.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <ctime>
#include <limits>
#include <utility>

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/params.h>
#include <strings.h>
#include <zlib.h>

#include "archive_formats/tar_writer.h"
#include "base/random_bytes.h"
#include "vfs/write_all.h"

namespace archive {
namespace {

// Signatures are written by `u32` with the low byte first, so 0x04034b50 comes out as 50 4b 03 04,
// the familiar "PK" start.
constexpr std::uint32_t kLocalHeader = 0x04034b50;
constexpr std::uint32_t kDataDescriptor = 0x08074b50;
constexpr std::uint32_t kCentralHeader = 0x02014b50;
constexpr std::uint32_t kEndOfDirectory = 0x06054b50;
constexpr std::uint32_t kZip64EndOfDirectory = 0x06064b50;
constexpr std::uint32_t kZip64Locator = 0x07064b50;
constexpr std::uint16_t kZip64Extra = 0x0001;
constexpr std::uint16_t kAesExtra = 0x9901;
constexpr std::uint16_t kFlagEncrypted = 1u << 0;
// Says that checksum and sizes follow the data in a descriptor, which forward-only writing needs
// because they are unknown when the local header goes out.
constexpr std::uint16_t kFlagDescriptor = 1u << 3;
constexpr std::uint16_t kFlagUtf8 = 1u << 11;
constexpr std::uint16_t kMethodStored = 0;
constexpr std::uint16_t kMethodDeflate = 8;
// Stands in the method field of an encrypted member; the real compression method moves into the
// AES extra field.
constexpr std::uint16_t kMethodAes = 99;
// Both a limit and a marker: a 32-bit field holding this value sends the reader to the ZIP64 data,
// so a real value equal to it must go there as well. `kMax16` plays the same part for the member
// count.
constexpr std::uint32_t kMax32 = 0xFFFFFFFF;
constexpr std::uint16_t kMax16 = 0xFFFF;
// Made by 6.3 on Unix (host 3), so readers take the mode from the high half of the external attributes.
constexpr std::uint16_t kMadeBy = (3u << 8) | 63;
// Salt, verifier, authentication and key sizes and the iteration count are fixed by the WinZip AES
// format for 256-bit keys; other values would give members that readers cannot open.
constexpr std::size_t kSaltSize = 16;
constexpr std::size_t kVerifierSize = 2;
constexpr std::size_t kAuthenticationSize = 10;
constexpr std::size_t kKeySize = 32;
constexpr int kKeyIterations = 1000;
constexpr std::size_t kDeflateOut = 64 * 1024;

/// Little-endian fields appended to a byte string.
class Bytes {
 public:
  Bytes& u16(std::uint64_t value) { return put(value, 2); }
  Bytes& u32(std::uint64_t value) { return put(value, 4); }
  Bytes& u64(std::uint64_t value) { return put(value, 8); }
  Bytes& text(std::string_view value) {
    text_.append(value);
    return *this;
  }
  // Refers into this object, so the result of a chained temporary must be copied or used up within
  // the same statement.
  const std::string& str() const { return text_; }

 private:
  // Emits the low `width` bytes, lowest first: 0x0102 with width 2 gives 02 01. Higher bytes are
  // dropped silently, so callers bound or clamp the value beforehand.
  Bytes& put(std::uint64_t value, int width) {
    for (int i = 0; i < width; ++i) text_.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
    return *this;
  }
  std::string text_;
};

}  // namespace

base::Status SharedBuffer::append(const char* data, std::size_t size) {
  auto guard = lock_.lock();
  if (guard.poisoned()) return base::fail(kBufferPoisoned);
  bytes_.append(data, size);
  return {};
}

// The bytes are swapped out under the lock and written after it is released, so a slow output does
// not hold up `append`. Bytes taken are not put back when the write fails, so the archive cannot
// be continued after that.
base::Status SharedBuffer::drain(vfs::ByteWriter& output) {
  std::string taken;
  {
    auto guard = lock_.lock();
    if (guard.poisoned()) return base::fail(kBufferPoisoned);
    taken.swap(bytes_);
  }
  return vfs::write_all(output, taken.data(), taken.size());
}

// Packs local time into the two 16-bit DOS fields, with seconds halved to fit five bits.
// 2024-05-17 13:45:30 gives time 13<<11 | 45<<5 | 15 = 28079 and date 44<<9 | 5<<5 | 17 = 22705. A
// missing time, or a year outside 1980 to 2107 that seven bits cannot hold, becomes 1980-01-01
// 00:00.
DosTime dos_time(std::optional<std::int64_t> modified) {
  const DosTime earliest{0, (0u << 9) | (1u << 5) | 1u};
  if (!modified) return earliest;
  // Whole seconds, rounded down also before 1970, so a time never moves forward.
  std::int64_t seconds = *modified / 1000;
  // Division truncates towards zero, so -1500 ms gives -1 with remainder -500 and is corrected to
  // -2.
  if (*modified % 1000 < 0) --seconds;
  const std::time_t when = static_cast<std::time_t>(seconds);
  std::tm local{};
  if (localtime_r(&when, &local) == nullptr) return earliest;
  const int year = local.tm_year + 1900;
  if (year < 1980 || year > 2107) return earliest;
  return DosTime{static_cast<std::uint16_t>((local.tm_hour << 11) | (local.tm_min << 5) | (local.tm_sec / 2)),
                 static_cast<std::uint16_t>(((year - 1980) << 9) | ((local.tm_mon + 1) << 5) | local.tm_mday)};
}

/// WinZip AES-256 of one member: keys derived from the password and a fresh salt, AES in counter mode with a
/// little-endian counter from 1, HMAC-SHA1 over the ciphertext. Every copy of key material is cleared.
class ZipWriter::Encryption {
 public:
  // Also runs after a `start` that failed partway, which is why each handle is tested before it is
  // freed.
  ~Encryption() {
    explicit_bzero(keys_.data(), keys_.size());
    explicit_bzero(stream_.data(), stream_.size());
    explicit_bzero(counter_.data(), counter_.size());
    if (cipher_) EVP_CIPHER_CTX_free(cipher_);
    if (mac_) EVP_MAC_CTX_free(mac_);
    if (mac_kind_) EVP_MAC_free(mac_kind_);
  }

  /// The salt and the password verification value, which precede the ciphertext.
  base::Result<std::string> start(const std::string& password) {
    std::array<unsigned char, kSaltSize> salt{};
    if (!base::random_bytes(salt.data(), salt.size())) return base::fail("no random bytes for the AES salt");
    // One derivation fills all 66 bytes of `keys_`: cipher key, authentication key and verifier,
    // in that order.
    if (PKCS5_PBKDF2_HMAC_SHA1(password.data(), static_cast<int>(password.size()), salt.data(),
                               static_cast<int>(salt.size()), kKeyIterations, static_cast<int>(keys_.size()),
                               keys_.data()) != 1) {
      return base::fail("the AES key could not be derived");
    }
    cipher_ = EVP_CIPHER_CTX_new();
    // ECB is applied to counter blocks only, never to data; it is the building block for the
    // counter mode done by hand here, since OpenSSL's own counter mode counts big-endian and
    // WinZip's format little-endian.
    if (cipher_ == nullptr || EVP_EncryptInit_ex(cipher_, EVP_aes_256_ecb(), nullptr, keys_.data(), nullptr) != 1) {
      return base::fail("the AES cipher could not start");
    }
    // Each call encrypts exactly one full 16-byte block, so there is nothing to pad.
    EVP_CIPHER_CTX_set_padding(cipher_, 0);
    mac_kind_ = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
    mac_ = mac_kind_ ? EVP_MAC_CTX_new(mac_kind_) : nullptr;
    char digest[] = "SHA1";
    const OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0),
                                 OSSL_PARAM_construct_end()};
    // The authentication key is the second 32 bytes of `keys_`; using the cipher key here would
    // make readers reject the member.
    if (mac_ == nullptr || EVP_MAC_init(mac_, keys_.data() + kKeySize, kKeySize, params) != 1) {
      return base::fail("the AES authentication could not start");
    }
    std::string head(reinterpret_cast<const char*>(salt.data()), salt.size());
    head.append(reinterpret_cast<const char*>(keys_.data() + 2 * kKeySize), kVerifierSize);
    return head;
  }

  /// Encrypts `data` in place and feeds the authentication.
  base::Status encrypt(char* data, std::size_t size) {
    // Unused keystream carries over between calls, so how the data is split does not matter. After
    // a first call of 20 bytes, 16 came from block one and 4 from block two; `used_` is 4 and the
    // next call goes on from there.
    for (std::size_t at = 0; at < size; ++at) {
      if (used_ == stream_.size()) {
        if (auto next = next_block(); !next) return next;
      }
      data[at] = static_cast<char>(data[at] ^ stream_[used_++]);
    }
    // Runs after the XOR, because the code covers the ciphertext and not the plain data.
    if (size > 0 && EVP_MAC_update(mac_, reinterpret_cast<const unsigned char*>(data), size) != 1) {
      return base::fail("the AES authentication failed");
    }
    return {};
  }

  /// The authentication code that follows the ciphertext.
  base::Result<std::string> finish() {
    // HMAC-SHA1 gives 20 bytes, of which the format stores the first 10.
    std::array<unsigned char, EVP_MAX_MD_SIZE> code{};
    std::size_t length = 0;
    if (EVP_MAC_final(mac_, code.data(), &length, code.size()) != 1 || length < kAuthenticationSize) {
      return base::fail("the AES authentication failed");
    }
    return std::string(reinterpret_cast<const char*>(code.data()), kAuthenticationSize);
  }

 private:
  // Raises the counter, encrypts it into `stream_` and marks that block unused. The loop carries
  // into the next byte only when one wraps to 0: the first call makes byte 0 equal 1, the 256th
  // wraps it to 0 and sets byte 1 to 1.
  base::Status next_block() {
    // The counter is little-endian and starts at 1.
    for (std::size_t i = 0; i < counter_.size() && ++counter_[i] == 0; ++i) {
    }
    int length = 0;
    if (EVP_EncryptUpdate(cipher_, stream_.data(), &length, counter_.data(), static_cast<int>(counter_.size())) != 1 ||
        length != static_cast<int>(stream_.size())) {
      return base::fail("the AES cipher failed");
    }
    used_ = 0;
    return {};
  }

  // Bytes 0 to 31 are the cipher key, 32 to 63 the authentication key, 64 and 65 the password
  // verifier.
  std::array<unsigned char, 2 * kKeySize + kVerifierSize> keys_{};
  std::array<unsigned char, 16> counter_{};
  std::array<unsigned char, 16> stream_{};
  // Starts as if a block were used up, so the first encrypted byte makes the first keystream
  // block.
  std::size_t used_ = stream_.size();
  EVP_CIPHER_CTX* cipher_ = nullptr;
  EVP_MAC* mac_kind_ = nullptr;
  EVP_MAC_CTX* mac_ = nullptr;
};

/// What the central directory needs of a written member.
struct ZipWriter::Member {
  std::string name;
  std::uint16_t flags = 0;
  std::uint16_t method = kMethodStored;
  // The version a reader must support, times ten: 20 by default, 45 for ZIP64, 51 for AES.
  std::uint16_t needed = 20;
  DosTime time;
  // Stays 0 for folders and for encrypted members, since AE-2 relies on the authentication code
  // instead.
  std::uint32_t crc = 0;
  // Counts everything between local header and descriptor, with the AES additions: an encrypted
  // link with a 10-byte target comes to 16 + 2 + 10 + 10 = 38.
  std::uint64_t compressed = 0;
  std::uint64_t size = 0;
  std::uint64_t offset = 0;
  std::uint32_t external = 0;
  // Settled before the local header is emitted; header, descriptor and directory entry must all
  // follow the same choice.
  bool large = false;
  // Empty unless the member is encrypted; the same bytes go into the local and the central header.
  std::string aes_extra;
};

/// The member whose data is being written.
struct ZipWriter::Open {
  bool deflate = false;
  z_stream zlib{};
  // `deflateEnd` may run only on a stream that `deflateInit2` set up, so stored members leave this
  // false.
  bool zlib_ready = false;
  std::unique_ptr<Encryption> encryption;
  std::uint32_t crc = static_cast<std::uint32_t>(crc32(0, nullptr, 0));

  ~Open() {
    if (zlib_ready) deflateEnd(&zlib);
  }
};

ZipWriter::ZipWriter(SharedBuffer& output, std::optional<std::string_view> password) : output_(output) {
  if (password) password_.emplace(*password);
}

ZipWriter::~ZipWriter() {
  if (password_) explicit_bzero(password_->data(), password_->size());
}

// `offset_` counts bytes appended, whether or not they were drained yet. Bytes that reached the
// buffer by another way would shift every later offset in the central directory.
base::Status ZipWriter::emit(const char* data, std::size_t size) {
  if (auto put = output_.append(data, size); !put) return put;
  offset_ += size;
  return {};
}

base::Status ZipWriter::emit(const std::string& bytes) { return emit(bytes.data(), bytes.size()); }

// Emits the local header, and for an encrypted member the salt and verifier, then opens the member
// for `write`. A folder is complete after its header, so `open_` stays empty. A failure after the
// header leaves the record in `members_`, so the archive must be given up, as `write_zip` does.
base::Status ZipWriter::start_member(const ZipMemberSettings& settings) {
  if (open_) return base::fail("a ZIP member was started before the last one ended");
  Member member;
  const bool folder = settings.kind == ZipMemberKind::folder;
  // The trailing slash is how ZIP marks a folder.
  member.name = folder ? settings.name + "/" : settings.name;
  member.time = dos_time(settings.modified);
  member.offset = offset_;
  member.large = settings.large && !folder;
  // File type bits in the Unix style, placed with the mode in the high half below: a file with
  // 0644 gives 0100644, or 0x81A4, and so external attributes 0x81A40000; a folder with 0755 gives
  // 0x41ED0010.
  const std::uint32_t type = folder ? 0040000 : settings.kind == ZipMemberKind::link ? 0120000 : 0100000;
  // The low byte keeps the DOS folder attribute for readers that look only there.
  member.external = ((type | (settings.mode & 07777)) << 16) | (folder ? 0x10 : 0);
  member.flags = kFlagUtf8;
  const bool encrypt = password_.has_value() && !folder;
  const std::uint16_t compression = settings.kind == ZipMemberKind::file ? kMethodDeflate : kMethodStored;
  member.method = compression;
  // A folder has no data, so its zero sizes in the header are already final and no descriptor
  // follows.
  if (!folder) member.flags |= kFlagDescriptor;
  if (member.large) member.needed = 45;
  if (encrypt) {
    member.flags |= kFlagEncrypted;
    member.method = kMethodAes;
    member.needed = 51;
    // Vendor version 2 (AE-2: no CRC), vendor "AE", strength 3 (256-bit), the real compression method.
    member.aes_extra = Bytes().u16(kAesExtra).u16(7).u16(2).text("AE").text(std::string(1, '\3')).u16(compression).str();
  }

  // The name length has a 16-bit field; checking before `emit` keeps a cut-off length from
  // reaching the output. The added slash of a folder counts.
  if (member.name.size() > kMax16) return base::fail("ZIP member name is too long");
  std::string extra;
  // Two empty 64-bit sizes, 16 bytes in all. The field tells a reader that the descriptor behind
  // the data uses 64-bit sizes.
  if (member.large) extra += Bytes().u16(kZip64Extra).u16(16).u64(0).u64(0).str();
  extra += member.aes_extra;
  const std::uint32_t size_field = member.large ? kMax32 : 0;
  const std::string header = Bytes()
                                 .u32(kLocalHeader)
                                 .u16(member.needed)
                                 .u16(member.flags)
                                 .u16(member.method)
                                 .u16(member.time.time)
                                 .u16(member.time.date)
                                 .u32(0)
                                 .u32(size_field)
                                 .u32(size_field)
                                 .u16(member.name.size())
                                 .u16(extra.size())
                                 .text(member.name)
                                 .text(extra)
                                 .str();
  if (auto put = emit(header); !put) return put;
  // Recorded before any data, as `put_data`, `write` and `end_member` all work on
  // `members_.back()`.
  members_.push_back(std::move(member));
  if (folder) return {};

  auto open = std::make_unique<Open>();
  if (compression == kMethodDeflate) {
    open->deflate = true;
    // Raw Deflate: the ZIP headers carry what the zlib wrapper would.
    if (deflateInit2(&open->zlib, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
      return base::fail("the Deflate encoder could not start");
    }
    open->zlib_ready = true;
  }
  if (encrypt) {
    open->encryption = std::make_unique<Encryption>();
    auto head = open->encryption->start(*password_);
    if (!head) return base::fail(std::move(head.error()));
    // Goes straight to `emit`, as salt and verifier must stay readable and outside the
    // authentication; they are therefore added to `compressed` by hand.
    if (auto put = emit(*head); !put) return put;
    members_.back().compressed += head->size();
  }
  // Set last, so a start that failed leaves no member open and `write` refuses data.
  open_ = std::move(open);
  return {};
}

// The way out for member data after compression, so encryption is applied to the compressed bytes.
// Counter mode keeps the length, which lets `compressed` grow by `size` before anything is
// encrypted. An empty piece, common while Deflate is still collecting input, is passed over.
base::Status ZipWriter::put_data(Open& open, const char* data, std::size_t size) {
  if (size == 0) return {};
  Member& member = members_.back();
  member.compressed += size;
  if (!open.encryption) return emit(data, size);
  // Encryption works in place, while `data` may be the caller's own read-only bytes.
  std::string copy(data, size);
  if (auto sealed = open.encryption->encrypt(copy.data(), copy.size()); !sealed) return sealed;
  return emit(copy);
}

// Accepts data in pieces of arbitrary size, updating the checksum and size from the uncompressed
// bytes before they go through Deflate or straight to `put_data`.
base::Status ZipWriter::write(const char* data, std::size_t size) {
  if (!open_) return base::fail("ZIP data was written outside a member");
  Member& member = members_.back();
  member.size += size;
  // The header already promised 32-bit sizes, so a file that grew past them since its scan has to
  // fail here, before more is emitted.
  if (!member.large && member.size >= kMax32) return base::fail("Source grew beyond 4 GiB during archiving");
  for (std::size_t at = 0; at < size;) {
    // zlib counts input in 32 bits, so larger data is fed in steps of 1 GiB.
    const std::size_t piece = std::min<std::size_t>(size - at, 1u << 30);
    open_->crc = static_cast<std::uint32_t>(crc32(open_->crc, reinterpret_cast<const Bytef*>(data + at), static_cast<uInt>(piece)));
    if (!open_->deflate) {
      if (auto put = put_data(*open_, data + at, piece); !put) return put;
    } else {
      z_stream& zlib = open_->zlib;
      zlib.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data + at));
      zlib.avail_in = static_cast<uInt>(piece);
      std::string out(kDeflateOut, '\0');
      // Ends once the input is taken in, though zlib may still hold output back; a later call or
      // the `Z_FINISH` loop in `end_member` brings it out.
      while (zlib.avail_in > 0) {
        zlib.next_out = reinterpret_cast<Bytef*>(out.data());
        zlib.avail_out = static_cast<uInt>(out.size());
        if (deflate(&zlib, Z_NO_FLUSH) == Z_STREAM_ERROR) return base::fail("the Deflate encoder failed");
        if (auto put = put_data(*open_, out.data(), out.size() - zlib.avail_out); !put) return put;
      }
    }
    at += piece;
  }
  return {};
}

// Flushes the encoder, emits the authentication code and then the descriptor. With no member open,
// as after a folder, it does nothing.
base::Status ZipWriter::end_member() {
  if (!open_) return {};
  // Moved into a local, so encoder and keys are released on every way out, and a failed end does
  // not leave the member open.
  std::unique_ptr<Open> open = std::move(open_);
  if (open->deflate) {
    z_stream& zlib = open->zlib;
    std::string out(kDeflateOut, '\0');
    zlib.avail_in = 0;
    int status = Z_OK;
    // One call may fill the output block before the stream is complete, so it repeats with a fresh
    // block until zlib reports the end.
    while (status != Z_STREAM_END) {
      zlib.next_out = reinterpret_cast<Bytef*>(out.data());
      zlib.avail_out = static_cast<uInt>(out.size());
      status = deflate(&zlib, Z_FINISH);
      if (status == Z_STREAM_ERROR) return base::fail("the Deflate encoder failed");
      if (auto put = put_data(*open, out.data(), out.size() - zlib.avail_out); !put) return put;
    }
  }
  Member& member = members_.back();
  // The code can be taken only now, after the last compressed bytes went through `encrypt`.
  if (open->encryption) {
    auto code = open->encryption->finish();
    if (!code) return base::fail(std::move(code.error()));
    if (auto put = emit(*code); !put) return put;
    member.compressed += code->size();
  } else {
    member.crc = open->crc;
  }
  // `write` watched the plain size alone; the stored size can pass the limit by itself, when data
  // does not compress or through the 28 bytes that AES adds.
  if (!member.large && (member.size >= kMax32 || member.compressed >= kMax32)) {
    return base::fail("Source grew beyond 4 GiB during archiving");
  }
  Bytes descriptor;
  descriptor.u32(kDataDescriptor).u32(member.crc);
  // The field width has to match the local header: 64-bit sizes for a large member, 32-bit
  // otherwise. The compressed size comes first here, the reverse of the ZIP64 field in `finish`.
  if (member.large) {
    descriptor.u64(member.compressed).u64(member.size);
  } else {
    descriptor.u32(member.compressed).u32(member.size);
  }
  return emit(descriptor.str());
}

// Emits one directory entry per member in the order written, then the end records. Must come after
// the last `end_member`, since sizes and checksums are final only then.
base::Status ZipWriter::finish() {
  if (open_) return base::fail("the last ZIP member did not end");
  const std::uint64_t directory_start = offset_;
  for (const Member& member : members_) {
    // A large member keeps both sizes in its ZIP64 field, as its local header announced; an offset past
    // 4 GiB moves there too.
    std::string zip64;
    const bool far = member.offset >= kMax32;
    if (member.large || far) {
      Bytes fields;
      if (member.large) fields.u64(member.size).u64(member.compressed);
      if (far) fields.u64(member.offset);
      zip64 = Bytes().u16(kZip64Extra).u16(fields.str().size()).text(fields.str()).str();
    }
    const std::string extra = zip64 + member.aes_extra;
    // Raises the version for a ZIP64 offset without lowering it: 20 becomes 45, while an encrypted
    // member keeps 51.
    const std::uint16_t needed = far ? std::max<std::uint16_t>(member.needed, 45) : member.needed;
    const std::string header = Bytes()
                                   .u32(kCentralHeader)
                                   .u16(kMadeBy)
                                   .u16(needed)
                                   .u16(member.flags)
                                   .u16(member.method)
                                   .u16(member.time.time)
                                   .u16(member.time.date)
                                   .u32(member.crc)
                                   .u32(member.large ? kMax32 : member.compressed)
                                   .u32(member.large ? kMax32 : member.size)
                                   .u16(member.name.size())
                                   .u16(extra.size())
                                   .u16(0)
                                   .u16(0)
                                   .u16(0)
                                   .u32(member.external)
                                   .u32(far ? kMax32 : member.offset)
                                   .text(member.name)
                                   .text(extra)
                                   .str();
    if (auto put = emit(header); !put) return put;
  }
  // Taken before the ZIP64 records are emitted, as these do not belong to the directory's size.
  const std::uint64_t directory_size = offset_ - directory_start;
  const std::uint64_t count = members_.size();
  // A single value that does not fit its classic field brings in the ZIP64 records; values equal
  // to the marker count as not fitting.
  const bool zip64 = count >= kMax16 || directory_size >= kMax32 || directory_start >= kMax32;
  if (zip64) {
    const std::uint64_t record_start = offset_;
    // The 44 is the length of what follows the size field: 2 + 2 + 4 + 4 + four times 8.
    const std::string record = Bytes()
                                   .u32(kZip64EndOfDirectory)
                                   .u64(44)
                                   .u16(kMadeBy)
                                   .u16(45)
                                   .u32(0)
                                   .u32(0)
                                   .u64(count)
                                   .u64(count)
                                   .u64(directory_size)
                                   .u64(directory_start)
                                   .str();
    if (auto put = emit(record); !put) return put;
    // The locator sits directly before the classic end record, where a reader coming from the end
    // finds it, and points back to the ZIP64 record.
    if (auto put = emit(Bytes().u32(kZip64Locator).u32(0).u64(record_start).u32(1).str()); !put) return put;
  }
  // Too large values are clamped to the marker: with 70000 members the classic record shows 65535,
  // and the ZIP64 record holds the real count.
  const std::uint64_t shown_count = std::min<std::uint64_t>(count, kMax16);
  return emit(Bytes()
                  .u32(kEndOfDirectory)
                  .u16(0)
                  .u16(0)
                  .u16(shown_count)
                  .u16(shown_count)
                  .u32(std::min<std::uint64_t>(directory_size, kMax32))
                  .u32(std::min<std::uint64_t>(directory_start, kMax32))
                  .u16(0)
                  .str());
}

}  // namespace archive
