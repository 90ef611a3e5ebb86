#pragma once
/// The upload bridge of the FTP, WebDAV and S3 locations. The caller streams a file's bytes into an
/// `UploadWriter`, which appends them to an anonymous temporary file on the caller's own thread, so no chunk
/// is copied again or handed to another thread on its way to the disk; once the caller has shut the writer
/// down, a task on the pool hands the complete, sized file to the location's upload function. So the server
/// sees one whole upload of known length, never a partial file, and the caller's pace never holds a server
/// connection open.
///
/// Rules: data that ends without a shutdown is never uploaded; a writer dropped before its shutdown uploads
/// nothing (the temporary file goes with it); a writer dropped during its shutdown lets the task run on,
/// and the upload function sees the cancelled flag. The flags of the copy that writes (pause, cancel) are
/// handed to the upload function too.

#include <atomic>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>

#include "base/result.h"
#include "os/spool_file.h"
#include "vfs/streams.h"

namespace runtime {
class WorkerPool;
}

namespace remote {

/// What an upload function receives.
struct SpooledUpload {
  os::SpoolFile file;  ///< the complete upload, positioned at its start; removed when closed
  std::uint64_t size = 0;
  /// Set when the caller dropped the writer during its shutdown.
  std::shared_ptr<std::atomic<bool>> cancelled;
  /// The paused and cancelled state of the copy that wrote the file.
  std::shared_ptr<vfs::TransferFlags> flags;

  bool is_cancelled() const { return cancelled->load() || flags->cancelled.load(); }
};

using UploadFunction = std::function<base::Status(SpooledUpload)>;

/// The largest upload a location accepts, and what a larger one is told.
struct UploadLimit {
  std::uint64_t bytes = 0;
  std::string message;
};

struct UploadOptions {
  std::optional<UploadLimit> limit;
  std::string spool_folder;  ///< where the temporary file is made; empty: $TMPDIR, else /tmp
};

class UploadState;

/// The writer handed to the caller. A write that the temporary file or the limit refuses fails with that
/// failure, and so do every later write and the shutdown; a write after the shutdown fails with "Broken pipe".
class UploadWriter final : public vfs::ByteWriter {
 public:
  explicit UploadWriter(std::shared_ptr<UploadState> state);
  /// Drop: see the rules above. Never waits for the task.
  ~UploadWriter() override;
  UploadWriter(const UploadWriter&) = delete;
  UploadWriter& operator=(const UploadWriter&) = delete;

  /// Appends all of `data` to the temporary file, or fails as above.
  base::Result<std::size_t> write(const char* data, std::size_t size) override;
  /// Nothing to flush: succeeds at once.
  base::Status flush() override;
  /// Ends the data, runs the upload function on the pool, waits for it and gives its outcome; a second call
  /// gives the same outcome without waiting.
  base::Status shutdown() override;

 private:
  base::Status take_outcome();

  std::shared_ptr<UploadState> state_;
  std::optional<base::Status> outcome_;
};

/// The writer of one upload whose function runs on `pool` once the writer is shut down, with the flags the
/// upload function watches.
vfs::TransferWriter spawn_upload(runtime::WorkerPool& pool, UploadOptions options, UploadFunction upload);

}  // namespace remote
