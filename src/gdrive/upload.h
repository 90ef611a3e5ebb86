#pragma once
/// The resumable upload of a new file: one request opens a session at Drive, then the content follows in
/// chunks of 8 MiB, each resent from what Drive says it holds.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/result.h"
#include "gdrive/client.h"
#include "gdrive/records.h"

namespace gdrive::api {

/// One chunk; a multiple of 256 KiB, as Drive requires of every chunk but the last.
inline constexpr std::size_t kChunkBytes = 8 * 1024 * 1024;

/// The content of an upload as it is written.
class UploadSource {
 public:
  virtual ~UploadSource() = default;
  /// Up to `size` bytes; 0 at the end of the content.
  virtual base::Result<std::size_t> read(char* buffer, std::size_t size) = 0;
  /// Set by the writer before the end when the content is complete; an end without it means it gave up.
  virtual bool finished() const = 0;
  /// Set when the writer was dropped: the upload sends nothing more.
  virtual bool dropped() const = 0;
  /// Asked just before the request that completes the file; a refusal cancels the session and ends the
  /// upload with its message (Drive allows equal names, so this is where a name taken meanwhile is found).
  virtual base::Status may_complete() { return {}; }
};

/// The "Content-Range" of a chunk: "bytes a-b/*" for a chunk that is not the last, "bytes a-b/n" for the
/// last with bytes left, "bytes */n" when nothing is left to send. `from` is the first byte not yet held by
/// Drive, `end` the offset just past the chunk.
std::string content_range(std::uint64_t from, std::uint64_t end, bool last);

/// What a 308 answer's "Range" header ("bytes=0-k") says Drive holds: k + 1, or 0 without a usable header.
std::uint64_t acknowledged_bytes(const remote::HttpHeaders& headers);

/// Uploads `source` as a new file `name` in `parent_id` and answers its record. The session address must
/// have the scheme, host and port of the configured upload endpoint, or nothing is sent to it ("Google
/// Drive did not start the upload"). A source that fails or ends unfinished cancels the session with a
/// request that carries no token; a dropped writer ends the upload without any further request.
[[nodiscard]] DriveResult<DriveFile> upload(DriveClient& client, std::string_view parent_id, std::string_view name,
                                            UploadSource& source);

}  // namespace gdrive::api
