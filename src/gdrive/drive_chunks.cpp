/*
 * Turns the chunks received from a channel into reads of whatever size the caller asks for,
 * holding the current chunk in pending_ and the read position in offset_.
 */
#include "gdrive/drive_chunks.h"

#include <algorithm>
#include <utility>

namespace gdrive {

ChunkSource::ChunkSource(runtime::Receiver<std::string> chunks, std::shared_ptr<WriteState> state)
    : chunks_(std::move(chunks)), state_(std::move(state)) {}

ChunkSource::~ChunkSource() { chunks_.close(); }

base::Result<std::size_t> ChunkSource::read(char* buffer, std::size_t size) {
  // This is a loop because an empty chunk leaves nothing to read, and returning 0 for it would
  // look like the end.
  while (!ended_ && offset_ == pending_.size()) {
    auto chunk = chunks_.receive();
    if (!chunk) {
      ended_ = true;
      break;
    }
    pending_ = std::move(*chunk);
    offset_ = 0;
  }
  if (ended_ && offset_ == pending_.size()) return std::size_t{0};
  const std::size_t count = std::min(size, pending_.size() - offset_);
  std::copy_n(pending_.data() + offset_, count, buffer);
  offset_ += count;
  return count;
}

bool ChunkSource::finished() const { return state_->finished.load(); }

bool ChunkSource::dropped() const { return state_->dropped.load(); }

base::Status ChunkSource::may_complete() {
  if (!state_->claim) return {};
  auto status = state_->claim();
  if (!status) state_->refused = status.error();
  return status;
}

}  // namespace gdrive
