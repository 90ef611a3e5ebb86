/*
 * Turns packet fields into bytes and back. WireWriter appends to a string it owns, and WireReader
 * consumes a view from the front, so fields have to be read in the order they were written. Both
 * handle SftpAttributes alike: the flags word comes first, then only the fields whose flags are
 * set, in a fixed order. Framing a packet with its length is left to the caller.
 */
#pragma once
/// The wire records of SFTP version 3 (draft-ietf-secsh-filexfer-02) with the OpenSSH extensions: packet
/// types, status codes, open flags, the attribute record, and the big-endian encoder and decoder.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace sshfs {

inline constexpr std::uint32_t kSftpVersion = 3;

// The numbers are sent as they are and are fixed by the protocol, so they must not be renumbered.
// Types 3 to 20 are requests, 101 to 105 are replies.
enum class PacketType : std::uint8_t {
  init = 1,
  version = 2,
  open = 3,
  close = 4,
  read = 5,
  write = 6,
  lstat = 7,
  fstat = 8,
  setstat = 9,
  fsetstat = 10,
  opendir = 11,
  readdir = 12,
  remove = 13,
  mkdir = 14,
  rmdir = 15,
  realpath = 16,
  stat = 17,
  rename = 18,
  readlink = 19,
  symlink = 20,
  status = 101,
  handle = 102,
  data = 103,
  name = 104,
  attrs = 105,
  extended = 200,
  extended_reply = 201,
};

/// SSH_FX_* status codes.
enum StatusCode : std::uint32_t {
  kStatusOk = 0,
  kStatusEof = 1,
  kStatusNoSuchFile = 2,
  kStatusPermissionDenied = 3,
  kStatusFailure = 4,
  kStatusBadMessage = 5,
  kStatusNoConnection = 6,
  kStatusConnectionLost = 7,
  kStatusOpUnsupported = 8,
};

/// SSH_FXF_* open flags.
enum OpenFlag : std::uint32_t {
  kOpenRead = 0x01,
  kOpenWrite = 0x02,
  kOpenAppend = 0x04,
  kOpenCreate = 0x08,
  kOpenTruncate = 0x10,
  kOpenExclusive = 0x20,
};

/// WRITE, CREAT and EXCL: a file created new, never an existing one opened.
inline constexpr std::uint32_t kOpenCreateNew = kOpenWrite | kOpenCreate | kOpenExclusive;

/// SSH_FILEXFER_ATTR_* flags.
enum AttributeFlag : std::uint32_t {
  kAttrSize = 0x1,
  kAttrUidGid = 0x2,
  kAttrPermissions = 0x4,
  kAttrAcModTime = 0x8,
  kAttrExtended = 0x80000000,
};

// The type is a number in the top bits of the mode, not a set of flags: a link (0120000) also
// contains the regular-file bit (0100000). Mask first, then compare the whole value; 0100644
// masked gives 0100000, a regular file.
inline constexpr std::uint32_t kFileTypeMask = 0170000;
inline constexpr std::uint32_t kTypeDirectory = 0040000;
inline constexpr std::uint32_t kTypeSymlink = 0120000;
inline constexpr std::uint32_t kTypeRegular = 0100000;

/// The attribute record; each field counts only when its flag is set.
struct SftpAttributes {
  std::uint32_t flags = 0;
  std::uint64_t size = 0;
  std::uint32_t uid = 0;
  std::uint32_t gid = 0;
  std::uint32_t permissions = 0;
  std::uint32_t atime = 0;
  std::uint32_t mtime = 0;

  bool has(std::uint32_t flag) const { return (flags & flag) != 0; }
  // Without permissions the type is unknown and comes out as 0, so is_directory, is_symlink and
  // is_regular are all false. A false answer from one of them therefore does not prove another
  // type.
  std::uint32_t file_type() const { return has(kAttrPermissions) ? permissions & kFileTypeMask : 0; }
  bool is_directory() const { return file_type() == kTypeDirectory; }
  bool is_symlink() const { return file_type() == kTypeSymlink; }
  bool is_regular() const { return file_type() == kTypeRegular; }

  friend bool operator==(const SftpAttributes&, const SftpAttributes&) = default;
};

/// Appends big-endian fields to a packet body.
class WireWriter {
 public:
  void byte(std::uint8_t value) { bytes_.push_back(static_cast<char>(value)); }
  void u32(std::uint32_t value) {
    // Highest byte first: 0x00010203 is appended as 00 01 02 03.
    for (int shift = 24; shift >= 0; shift -= 8) byte(static_cast<std::uint8_t>(value >> shift));
  }
  void u64(std::uint64_t value) {
    u32(static_cast<std::uint32_t>(value >> 32));
    u32(static_cast<std::uint32_t>(value));
  }
  // The length prefix counts bytes, not characters, and no terminator follows: "ab" becomes 00 00
  // 00 02 61 62.
  void string(std::string_view value) {
    u32(static_cast<std::uint32_t>(value.size()));
    bytes_.append(value);
  }
  void attributes(const SftpAttributes& attributes) {
    // Extended pairs are not stored in the record and so cannot be written. Leaving the bit set
    // would make the receiver wait for a count that never comes.
    const std::uint32_t flags = attributes.flags & ~kAttrExtended;
    u32(flags);
    if (flags & kAttrSize) u64(attributes.size);
    if (flags & kAttrUidGid) {
      u32(attributes.uid);
      u32(attributes.gid);
    }
    if (flags & kAttrPermissions) u32(attributes.permissions);
    if (flags & kAttrAcModTime) {
      u32(attributes.atime);
      u32(attributes.mtime);
    }
  }
  std::string& bytes() { return bytes_; }

 private:
  std::string bytes_;
};

/// Reads big-endian fields from a packet body; every read fails (none) past the end.
class WireReader {
 public:
  explicit WireReader(std::string_view bytes) : bytes_(bytes) {}

  std::optional<std::uint8_t> byte() {
    if (bytes_.empty()) return std::nullopt;
    const auto value = static_cast<std::uint8_t>(bytes_.front());
    bytes_.remove_prefix(1);
    return value;
  }
  std::optional<std::uint32_t> u32() {
    if (bytes_.size() < 4) return std::nullopt;
    std::uint32_t value = 0;
    // The cast to an unsigned byte matters where char is signed: 0xFF would otherwise widen to
    // 0xFFFFFFFF and overwrite the bytes already gathered.
    for (int i = 0; i < 4; ++i) value = (value << 8) | static_cast<std::uint8_t>(bytes_[i]);
    bytes_.remove_prefix(4);
    return value;
  }
  std::optional<std::uint64_t> u64() {
    auto high = u32();
    if (!high) return std::nullopt;
    auto low = u32();
    // The high half is already consumed when the low half is missing, so after a failed read the
    // reader's position is no longer meaningful and decoding should stop.
    if (!low) return std::nullopt;
    return (static_cast<std::uint64_t>(*high) << 32) | *low;
  }
  std::optional<std::string> string() {
    auto value = string_in_place();
    if (!value) return std::nullopt;
    return std::string(*value);
  }
  /// A string as a view into the bytes being read.
  std::optional<std::string_view> string_in_place() {
    auto size = u32();
    // A length larger than what is left fails, such as 10 with 4 bytes remaining. The returned
    // view is valid only as long as the buffer the reader was given.
    if (!size || bytes_.size() < *size) return std::nullopt;
    std::string_view value = bytes_.substr(0, *size);
    bytes_.remove_prefix(*size);
    return value;
  }
  std::optional<SftpAttributes> attributes() {
    SftpAttributes attributes;
    auto flags = u32();
    if (!flags) return std::nullopt;
    attributes.flags = *flags;
    if (*flags & kAttrSize) {
      auto size = u64();
      if (!size) return std::nullopt;
      attributes.size = *size;
    }
    if (*flags & kAttrUidGid) {
      auto uid = u32();
      auto gid = u32();
      if (!uid || !gid) return std::nullopt;
      attributes.uid = *uid;
      attributes.gid = *gid;
    }
    if (*flags & kAttrPermissions) {
      auto permissions = u32();
      if (!permissions) return std::nullopt;
      attributes.permissions = *permissions;
    }
    if (*flags & kAttrAcModTime) {
      auto atime = u32();
      auto mtime = u32();
      if (!atime || !mtime) return std::nullopt;
      attributes.atime = *atime;
      attributes.mtime = *mtime;
    }
    if (*flags & kAttrExtended) {
      auto count = u32();
      if (!count) return std::nullopt;
      // The count comes from the other side and may be huge, but each string takes at least its
      // four length bytes, so the loop ends at the first read past the end.
      for (std::uint32_t i = 0; i < *count; ++i) {
        if (!string() || !string()) return std::nullopt;
      }
      // The pairs are skipped, not kept, so the flag is cleared to leave `flags` describing only
      // fields that the record holds.
      attributes.flags &= ~kAttrExtended;
    }
    return attributes;
  }
  bool at_end() const { return bytes_.empty(); }

 private:
  std::string_view bytes_;
};

}  // namespace sshfs
