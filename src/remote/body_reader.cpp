/*
 * Serves a transfer's pieces through caller buffers of any size, keeping the unread rest of one
 * piece between calls.
 */
#include "remote/body_reader.h"

#include <algorithm>

namespace remote {

base::Result<std::size_t> HttpBodyReader::read(char* buffer, std::size_t size) {
  // Loops because returning 0 for an empty piece would look like the end.
  while (offset_ == pending_.size()) {
    auto piece = body_.next();
    if (!piece) return base::fail(failure_ ? failure_(piece.error()) : std::move(piece.error()));
    if (!*piece) return std::size_t{0};
    pending_ = std::move(**piece);
    offset_ = 0;
  }
  const std::size_t count = std::min(size, pending_.size() - offset_);
  std::copy_n(pending_.data() + offset_, count, buffer);
  offset_ += count;
  return count;
}

}  // namespace remote
