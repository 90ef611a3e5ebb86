#pragma once
/// Thumbnails: small PNG pictures of files, made once and kept in a cache folder under a key that changes
/// with the file (its location, size, time and version tag, and for an archive member the archive file's
/// size and time). Two queues of two permits each bound the work: one for local files, one for every other
/// location, so slow locations never hold up local thumbnails.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "base/result.h"
#include "picture/picture.h"
#include "runtime/fifo_semaphore.h"
#include "runtime/pool.h"
#include "vfs/operation_control.h"
#include "vfs/records.h"
#include "vfs/vfs.h"

namespace pdf_render {
class RenderPool;
}

namespace preview {

inline constexpr std::uint64_t kThumbnailSourceLimit = 33'554'432;
inline constexpr std::uint64_t kPdfThumbnailLimit = 4'194'304;
inline constexpr std::uint32_t kThumbnailBound = 320;
inline constexpr std::uint32_t kVideoThumbnailBound = 640;
inline constexpr std::size_t kThumbnailCacheEntries = 1'000;
inline constexpr std::size_t kThumbnailQueuePermits = 2;

inline constexpr std::string_view kLocalOnly = "Automatic thumbnails are local only";
inline constexpr std::string_view kExceedsThumbnailLimit = "File exceeds thumbnail limit";
inline constexpr std::string_view kPdfThumbnailTooLarge = "PDF thumbnail exceeds limit";

/// The thumbnail cache and its two queues; one for the whole process.
class Previews {
 public:
  explicit Previews(std::string folder)
      : folder_(std::move(folder)), local_queue_(kThumbnailQueuePermits), other_queue_(kThumbnailQueuePermits) {}

  const std::string& folder() const { return folder_; }
  runtime::FifoSemaphore& local_queue() { return local_queue_; }
  runtime::FifoSemaphore& other_queue() { return other_queue_; }

 private:
  std::string folder_;
  runtime::FifoSemaphore local_queue_;
  runtime::FifoSemaphore other_queue_;
};

/// "$XDG_CACHE_HOME/plovik/thumbnails" (else ~/.cache/plovik/thumbnails).
std::string default_thumbnails_folder();

enum class ThumbnailKind { pdf, video, epub, picture };

/// By the text after the last "." of the location, in any letter case: "pdf"; "mkv", "mp4", "m4v", "mov";
/// "epub"; anything else, and no extension, is a picture.
ThumbnailKind thumbnail_kind(std::string_view location);

/// ":<size>:Some(SystemTime { intervals: N })" with N the Windows file time (100 ns since 1601) of the
/// archive file's modification time.
std::string archive_stamp(std::uint64_t size, std::int64_t seconds, std::uint32_t nanoseconds);

/// "v1:" + location + ":" + size + ":" + "Some(<ms>)" or "None" + ":" + "None" or "Some(\"<escaped tag>\")"
/// + the archive stamp.
std::string thumbnail_key(std::string_view location, const vfs::FileMeta& meta, std::string_view stamp);

/// The cache file name of a key: its SHA-256 in hexadecimal and ".png".
std::string cache_file_name(std::string_view key);

struct EpubSource {
  std::string path;
};
struct VideoSource {
  std::string path;
};
struct PictureSource {
  std::string bytes;
};
using ThumbnailSource = std::variant<EpubSource, VideoSource, PictureSource>;

/// One thumbnail's work for the image job.
struct ThumbnailJob {
  ThumbnailSource source;
  std::string folder;
  std::string target;
  runtime::FifoSemaphore::Permit permit;  ///< given back when the job ends
  std::shared_ptr<vfs::OperationControl> control;
};

/// What a store writes: PNG bytes as they are, or a picture encoded as PNG straight into the file.
using ThumbnailContent = std::variant<std::string, picture::Picture>;

/// Puts `content` at `target` in `folder` (made with its parents when missing) through a new temporary
/// file ".tmp" + 6 random letters and digits, moved onto `target` when complete, then prunes the folder.
/// Fails with "cancelled" when `control` is cancelled before it starts, the system's or the encoder's
/// message, or "failed to persist temporary file: " and the system's message; no temporary file is left.
[[nodiscard]] base::Result<std::string> store_thumbnail(const std::string& folder, const std::string& target,
                                                        const ThumbnailContent& content,
                                                        const vfs::OperationControl& control);

/// Deletes the entries of `folder` beyond the newest 1,000 by modification time (every entry counts;
/// folders are not deleted). Never fails.
void prune_thumbnails(const std::string& folder);

/// The image job: decodes the picture (or the e-book's cover picture), turns it upright by its EXIF
/// orientation and fits it into 320 pixels, or takes a video's key frame and fits it into 640 pixels; then
/// stores it. Fails with "cancelled" when the operation is cancelled before the work starts or before the
/// store, and then writes nothing.
[[nodiscard]] base::Result<std::string> video_thumbnail(ThumbnailJob job);

/// The thumbnail of `path` as the command makes it, under the command's `control`: the cache file's path,
/// made when missing. Stats through `location`, reads through it with the limits of a thumbnail, renders
/// PDFs on `renders`.
[[nodiscard]] base::Result<std::string> make_thumbnail(Previews& previews, const std::shared_ptr<vfs::Vfs>& location,
                                                       const std::shared_ptr<vfs::OperationControl>& control,
                                                       runtime::WorkerPool& pool, pdf_render::RenderPool& renders,
                                                       const std::string& path);

}  // namespace preview
