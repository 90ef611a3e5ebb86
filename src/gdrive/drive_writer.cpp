/*
 * Passes written bytes to the upload task in chunks and turns the task's result into the writer's
 * own. Once that result is known it is stored, and later calls answer from it.
 */
#include "gdrive/drive_writer.h"

#include <algorithm>
#include <utility>

namespace gdrive {

DriveWriter::DriveWriter(runtime::Sender<std::string> chunks, std::shared_ptr<WriteState> state,
                         std::future<base::Status> task)
    : chunks_(std::move(chunks)), state_(std::move(state)), task_(std::move(task)) {}

DriveWriter::~DriveWriter() {
  // The flag is set before the channel closes, so a reader that reaches the end can already tell a
  // dropped write from a finished one. The same order matters in shutdown.
  if (!outcome_ && !state_->finished.load()) state_->dropped.store(true);
  chunks_.close();
}

base::Result<std::size_t> DriveWriter::write(const char* data, std::size_t size) {
  // A write after the upload ended fails as the upload did, so a cut connection stays one.
  if (outcome_ && !*outcome_) return base::fail(outcome_->error());
  if (outcome_) return base::fail(base::ErrorKind::other, "Broken pipe");
  const std::size_t count = std::min(size, kChunkBytes);
  if (count == 0) return std::size_t{0};
  if (!chunks_.send(std::string(data, count))) {
    auto status = finish_task();
    if (!status) return base::fail(std::move(status.error()));
    return base::fail(base::ErrorKind::other, "Broken pipe");
  }
  return count;
}

base::Status DriveWriter::flush() { return {}; }

base::Status DriveWriter::shutdown() {
  if (!outcome_) {
    state_->finished.store(true);
    chunks_.close();
    (void)finish_task();
  }
  return *outcome_;
}

base::Status DriveWriter::finish_task() {
  // A future gives its result only once, hence the stored copy.
  if (!outcome_) outcome_ = task_.get();
  return *outcome_;
}

}  // namespace gdrive
