/*
 * Turns the strings a writer sends through a channel into a byte stream that an upload reads at
 * its own buffer size. The state shared with the writer tells the upload whether the stream's end
 * means finished or dropped.
 */
#include "gdrive/drive_pieces.h"

#include <algorithm>
#include <utility>

namespace gdrive {

PieceSource::PieceSource(runtime::Receiver<std::string> pieces, std::shared_ptr<WriteState> state)
    : pieces_(std::move(pieces)), state_(std::move(state)) {}

PieceSource::~PieceSource() { pieces_.close(); }

base::Result<std::size_t> PieceSource::read(char* buffer, std::size_t size) {
  // Loops so that an empty piece is skipped; returning 0 for it would look like the end.
  while (!ended_ && offset_ == pending_.size()) {
    auto piece = pieces_.receive();
    if (!piece) {
      ended_ = true;
      break;
    }
    pending_ = std::move(*piece);
    offset_ = 0;
  }
  if (ended_ && offset_ == pending_.size()) return std::size_t{0};
  const std::size_t count = std::min(size, pending_.size() - offset_);
  std::copy_n(pending_.data() + offset_, count, buffer);
  offset_ += count;
  return count;
}

bool PieceSource::finished() const { return state_->finished.load(); }

bool PieceSource::dropped() const { return state_->dropped.load(); }

base::Status PieceSource::may_complete() {
  if (!state_->claim) return {};
  auto status = state_->claim();
  // Kept so the upload task can report this reason.
  if (!status) state_->refused = status.error();
  return status;
}

}  // namespace gdrive
