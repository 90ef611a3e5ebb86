/*
 * Builds a USTAR stream member by member and can put gzip framing around the stream it goes to.
 * write_tar gets each header block from ustar_header, whose numbers pass through ustar_octal, then
 * copies the file data and pads it to whole blocks. The tar and gzip halves meet only at the
 * ByteWriter interface, so the same tar code feeds a plain output or a GzipWriter. Output is
 * complete only after a successful shutdown, since the gzip trailer is written there; write_tar
 * makes that call as its last step.
 */
#include "archive_formats/tar_writer.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <utility>

#include <zlib.h>

#include "vfs/pause_point.h"
#include "vfs/write_all.h"

namespace archive_formats::archive {
namespace {

constexpr std::size_t kBlock = 512;
constexpr std::size_t kReadPiece = 64 * 1024;
constexpr std::size_t kGzipBuffer = 8 * 1024;

tl::unexpected<base::Error> too_long(std::string_view message) {
  return base::fail(base::ErrorKind::limit, std::string(message));
}

// crc_ and length_ run over the uncompressed input, because that is what the gzip trailer
// describes. Destruction frees the encoder but writes nothing, so a stream dropped without
// shutdown has no trailer.
class GzipWriter final : public vfs::ByteWriter {
 public:
  explicit GzipWriter(std::unique_ptr<vfs::ByteWriter> output) : output_(std::move(output)) {
    // Raw Deflate (negative window bits): the header and trailer are ours, so the header's system byte says
    // "unknown" instead of the library's choice.
    ready_ = deflateInit2(&stream_, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) == Z_OK;
  }
  ~GzipWriter() override {
    if (ready_) deflateEnd(&stream_);
  }

  base::Result<std::size_t> write(const char* data, std::size_t size) override {
    if (!ready_) return base::fail("the gzip encoder could not start");
    if (!header_written_) {
      static constexpr std::array<unsigned char, 10> kHeader = {0x1f, 0x8b, 8, 0, 0, 0, 0, 0, 0, 0xff};
      if (auto put = vfs::write_all(*output_, reinterpret_cast<const char*>(kHeader.data()), kHeader.size()); !put) {
        return base::fail(std::move(put.error()));
      }
      header_written_ = true;
    }
    // avail_in is a uInt, narrower than size_t on 64-bit systems, so one call takes at most 1 GiB
    // and returns what it took; the caller has to offer the rest again.
    const std::size_t taken = std::min<std::size_t>(size, 1u << 30);
    crc_ = crc32(crc_, reinterpret_cast<const Bytef*>(data), static_cast<uInt>(taken));
    length_ += taken;
    stream_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
    stream_.avail_in = static_cast<uInt>(taken);
    if (auto pumped = pump(Z_NO_FLUSH); !pumped) return base::fail(std::move(pumped.error()));
    return taken;
  }

  // Bytes that deflate still holds are not forced out here; they follow with later input or at
  // shutdown.
  base::Status flush() override { return output_->flush(); }

  base::Status shutdown() override {
    // Without an earlier write the header is still missing. The empty write puts it out, so that
    // empty input also gives a complete gzip member.
    if (!header_written_) {
      if (auto empty = write(nullptr, 0); !empty) return base::fail(std::move(empty.error()));
    }
    stream_.avail_in = 0;
    if (auto pumped = pump(Z_FINISH); !pumped) return pumped;
    std::array<char, 8> trailer{};
    // Both numbers are stored low byte first in 32 bits, so the length is kept modulo 2^32:
    // 4294967301 input bytes are recorded as 5.
    for (int i = 0; i < 4; ++i) {
      trailer[i] = static_cast<char>((crc_ >> (8 * i)) & 0xFF);
      trailer[4 + i] = static_cast<char>((length_ >> (8 * i)) & 0xFF);
    }
    if (auto put = vfs::write_all(*output_, trailer.data(), trailer.size()); !put) return put;
    return output_->shutdown();
  }

 private:
  base::Status pump(int mode) {
    std::array<char, kGzipBuffer> out{};
    while (true) {
      stream_.next_out = reinterpret_cast<Bytef*>(out.data());
      stream_.avail_out = static_cast<uInt>(out.size());
      const int status = deflate(&stream_, mode);
      // Z_BUF_ERROR is let through: it only says that no progress was possible, as when the
      // previous round filled the buffer exactly and nothing was left to emit.
      if (status == Z_STREAM_ERROR) return base::fail("the gzip encoder failed");
      const std::size_t produced = out.size() - stream_.avail_out;
      if (auto put = vfs::write_all(*output_, out.data(), produced); !put) return put;
      // Without finishing, room left in the buffer shows that deflate has used up all its input.
      // When finishing, only Z_STREAM_END will do, as a full buffer may hide more output.
      if (mode == Z_FINISH ? status == Z_STREAM_END : stream_.avail_out != 0) return {};
    }
  }

  std::unique_ptr<vfs::ByteWriter> output_;
  z_stream stream_{};
  bool ready_ = false;
  bool header_written_ = false;
  uLong crc_ = crc32(0, nullptr, 0);
  std::uint64_t length_ = 0;
};

}  // namespace

base::Status ustar_octal(std::span<char> field, std::size_t width, std::uint64_t value) {
  const std::size_t digits = width - 1;
  std::string text(digits, '0');
  // Fills digits from the right, three bits at a time: 420 with width 8 becomes "0000644".
  // Anything left in value afterwards did not fit; width 12 holds at most 8589934591, one byte
  // short of 8 GiB.
  for (std::size_t at = digits; at > 0 && value > 0; --at) {
    text[at - 1] = static_cast<char>('0' + (value & 7));
    value >>= 3;
  }
  if (value > 0) return too_long("Value exceeds the USTAR format limit; choose ZIP");
  std::memcpy(field.data(), text.data(), digits);
  return {};
}

base::Result<std::string> ustar_header(const ArchiveEntry& entry, std::string_view link_target) {
  std::string header(kBlock, '\0');
  const auto field = [&header](std::size_t offset, std::size_t width) {
    return std::span<char>(header.data() + offset, width);
  };
  const std::string& name = entry.name;
  std::string_view prefix;
  std::string_view rest = name;
  if (name.size() > 100) {
    bool split = false;
    // Tries slashes from the last one backwards. The chosen slash is stored in neither field, as
    // readers put it back: a 130-byte name with its last slash at 60 gives a 60-byte prefix and a
    // 69-byte rest.
    for (std::size_t slash = name.rfind('/'); slash != std::string::npos && slash > 0;
         slash = name.rfind('/', slash - 1)) {
      if (slash <= 155 && name.size() - slash - 1 <= 100) {
        prefix = std::string_view(name).substr(0, slash);
        rest = std::string_view(name).substr(slash + 1);
        split = true;
        break;
      }
    }
    if (!split) return too_long("USTAR member path is too long; choose ZIP");
  }
  // A name of exactly 100 bytes fills its field with no NUL after it, which USTAR allows.
  rest.copy(header.data(), rest.size());
  prefix.copy(header.data() + 345, prefix.size());

  const vfs::FileMeta& meta = entry.meta;
  const bool is_link = meta.is_symlink;
  const bool is_folder = meta.is_dir && !is_link;
  // Only the permission bits are kept; the type goes into the type byte, and set-id and sticky
  // bits are dropped.
  const std::uint32_t mode = meta.mode.value_or(is_folder ? 0755 : 0644) & 0777;
  const std::uint64_t size = is_link || is_folder ? 0 : meta.size;
  // The source time is in milliseconds, so 1999 becomes 1. A missing time or one before 1970 is
  // written as 0, since the octal field has no sign.
  const std::uint64_t seconds = meta.modified && *meta.modified > 0 ? static_cast<std::uint64_t>(*meta.modified / 1000) : 0;
  for (const auto& [offset, width, value] : {std::tuple{100, 8, std::uint64_t{mode}}, std::tuple{108, 8, std::uint64_t{0}},
                                             std::tuple{116, 8, std::uint64_t{0}}, std::tuple{124, 12, size},
                                             std::tuple{136, 12, seconds}}) {
    if (auto put = ustar_octal(field(offset, width), width, value); !put) return base::fail(std::move(put.error()));
  }
  // The checksum is defined over the header with its own field blank, so the blanks must be in
  // place before the sum is taken.
  std::memset(header.data() + 148, ' ', 8);
  header[156] = is_link ? '2' : is_folder ? '5' : '0';
  if (is_link) {
    if (link_target.size() > 100) return too_long("USTAR symlink is too long; choose ZIP");
    link_target.copy(header.data() + 157, link_target.size());
  }
  std::memcpy(header.data() + 257, "ustar", 6);
  std::memcpy(header.data() + 263, "00", 2);
  // Bytes are summed unsigned. The largest possible sum, 512 × 255 = 130560, is below 8^6 =
  // 262144, so six digits are enough and the call's result can be ignored.
  std::uint64_t sum = 0;
  for (const char byte : header) sum += static_cast<unsigned char>(byte);
  // Six digits, NUL, blank: the form every reader accepts.
  (void)ustar_octal(field(148, 7), 7, sum);
  header[154] = '\0';
  header[155] = ' ';
  return header;
}

std::unique_ptr<vfs::ByteWriter> gzip_writer(std::unique_ptr<vfs::ByteWriter> output) {
  return std::make_unique<GzipWriter>(std::move(output));
}

base::Status write_tar(vfs::Vfs& location, const std::vector<ArchiveEntry>& members, vfs::ByteWriter& output,
                       vfs::OperationControl& control) {
  std::vector<char> buffer(kReadPiece);
  for (const ArchiveEntry& member : members) {
    if (auto go_on = vfs::pause_point(control); !go_on) return go_on;
    control.set_current(member.name);
    std::string target;
    if (member.meta.is_symlink) {
      auto read = location.read_link(member.meta.path);
      if (!read) return base::fail(std::move(read.error()));
      target = std::move(*read);
    }
    auto header = ustar_header(member, target);
    if (!header) return base::fail(std::move(header.error()));
    if (auto put = vfs::write_all(output, header->data(), header->size()); !put) return put;
    const bool is_file = !member.meta.is_dir && !member.meta.is_symlink;
    const std::uint64_t size = is_file ? member.meta.size : 0;
    if (size > 0) {
      auto source = location.open_read(member.meta.path);
      if (!source) return base::fail(std::move(source.error()));
      std::uint64_t count = 0;
      while (true) {
        if (auto go_on = vfs::pause_point(control); !go_on) return go_on;
        auto got = (*source)->read(buffer.data(), buffer.size());
        if (!got) return base::fail(std::move(got.error()));
        if (*got == 0) break;
        count += *got;
        // Tested before the piece is written, so the output never holds more data than the header
        // announced.
        if (count > size) return base::fail("Source grew during archiving");
        if (auto put = vfs::write_all(output, buffer.data(), *got); !put) return put;
        control.done.fetch_add(*got);
      }
      if (count != size) return base::fail("Source changed during archiving");
      // The outer remainder turns a full block of fill into none: size 1000 needs 24 bytes, size
      // 1024 needs 0 rather than 512.
      const std::size_t fill = (kBlock - size % kBlock) % kBlock;
      const std::string zeros(fill, '\0');
      if (auto put = vfs::write_all(output, zeros.data(), zeros.size()); !put) return put;
    }
    control.processed.fetch_add(1);
  }
  const std::string end(2 * kBlock, '\0');
  if (auto put = vfs::write_all(output, end.data(), end.size()); !put) return put;
  return output.shutdown();
}

}  // namespace archive_formats::archive
