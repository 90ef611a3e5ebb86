#pragma once
/// Reading local files for the page: byte ranges, media types and exact reads. Shared by the local-file
/// scheme and the loopback media server, so both answer ranges alike.

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"
#include "os/unique_fd.h"

namespace webview {

/// What a "Range" request header asks of a file of a given size.
struct ByteRange {
  enum class Kind {
    whole,          ///< no usable range: the whole file with status 200
    part,           ///< bytes `first` to `last` inclusive with status 206
    unsatisfiable,  ///< status 416 with "Content-Range: bytes */<size>"
  };
  Kind kind = Kind::whole;
  std::uint64_t first = 0;
  std::uint64_t last = 0;

  std::uint64_t length() const { return last - first + 1; }
  /// "bytes <first>-<last>/<size>" for a part, "bytes */<size>" when unsatisfiable.
  std::string content_range(std::uint64_t size) const;
};

/// Reads one "bytes=" range: "a-b", "a-" and the suffix form "-n"; a last position past the end is cut to
/// the end. A first position at or past the end, a suffix of zero and any range of an empty file are
/// unsatisfiable. A missing header, another unit, a malformed header and a list of several ranges give the
/// whole file, which a server may always answer instead of a range.
ByteRange parse_byte_range(std::optional<std::string_view> header, std::uint64_t size);

/// The media type the file's extension names (lower or upper case); "application/octet-stream" otherwise.
std::string_view media_type_for(std::string_view path);

/// An open regular file and its identity.
struct OpenFile {
  os::UniqueFd fd;
  std::uint64_t size = 0;
  dev_t device = 0;
  ino_t inode = 0;
};

enum class LinkKind {
  follow,     ///< a symbolic link at the path is followed
  no_follow,  ///< a symbolic link at the path is refused
};

/// Opens `path` (absolute) for reading. Only a regular file is given out: a folder, a device, a FIFO or a
/// socket fails with kind not_found, so nothing ever lists a folder or waits on a pipe. Fails with the
/// system's error text otherwise.
base::Result<OpenFile> open_regular_file(const std::string& path, LinkKind links);

/// Exactly `length` bytes from `offset`, or a failure: a file that ends early (it shrank) fails rather than
/// giving fewer bytes.
base::Result<std::string> read_exact(int fd, std::uint64_t offset, std::uint64_t length);

/// The local-file scheme of the page: "plovik-asset://localhost" followed by the file's absolute path with
/// each segment percent-encoded.
inline constexpr const char* kLocalFileScheme = "plovik-asset";
inline constexpr const char* kLocalFilePrefix = "plovik-asset://localhost/";

/// The absolute path a local-file URL names (query and fragment ignored, percent escapes decoded). None for
/// another scheme or host, a malformed escape, or an escape that decodes to NUL.
std::optional<std::string> path_from_local_file_url(std::string_view url);

/// One answer of the local-file scheme.
struct LocalFileAnswer {
  int status = 200;
  std::string content_type;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;  ///< besides Content-Type
};

/// The longest body the local-file scheme reads into memory; longer requests are refused with 413 (the
/// page asks large files in ranges, and plays audio and video from the media server).
inline constexpr std::uint64_t kMaxLocalFileBody = 512ull << 20;

/// Answers a GET (or HEAD, without body) of a local file with an optional "Range" header: 200 with the whole
/// file, 206 with "Content-Range" for a range, 416 for an unsatisfiable one; 404 for what is no regular file
/// (so no folder is ever listed), 403 when it may not be read, 500 when reading fails or the file ends
/// before the announced bytes, never a shorter body. A name shown with U+FFFD that cannot be told apart
/// from another (`os::check_shown_names`) is refused with 400 and the refusal's text, before anything is
/// opened. Blocks on the file system.
LocalFileAnswer answer_local_file(const std::string& path, std::optional<std::string_view> range, bool head_only);

}  // namespace webview
