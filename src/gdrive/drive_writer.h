#pragma once
/// The writer of a new Drive file: its bytes go to the upload task as they are written, and the file
/// appears once the writer is shut down and the upload has finished. A writer dropped before that stops
/// the upload: no further request leaves, and Drive never completes the file.

#include <cstddef>
#include <future>
#include <memory>
#include <optional>
#include <string>

#include "base/result.h"
#include "gdrive/drive_chunks.h"
#include "runtime/channel.h"
#include "vfs/streams.h"

namespace gdrive {

class DriveWriter final : public vfs::ByteWriter {
 public:
  /// `task` is the upload reading the other end of `chunks`; its outcome is the outcome of the write.
  DriveWriter(runtime::Sender<std::string> chunks, std::shared_ptr<WriteState> state, std::future<base::Status> task);
  /// Marks the write dropped unless it was shut down or found its upload ended, and closes the chunks.
  ~DriveWriter() override;

  /// Sends up to one chunk of `data` and answers its size. The first write that finds the upload ended
  /// answers the upload's failure, or "Broken pipe" when it succeeded; every later one "Broken pipe".
  base::Result<std::size_t> write(const char* data, std::size_t size) override;
  base::Status flush() override;
  /// Marks the write finished, closes the chunks and answers the upload's outcome, the same on every call.
  base::Status shutdown() override;

 private:
  base::Status finish_task();

  runtime::Sender<std::string> chunks_;
  std::shared_ptr<WriteState> state_;
  std::future<base::Status> task_;
  std::optional<base::Status> outcome_;
};

}  // namespace gdrive
