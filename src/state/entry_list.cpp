#include "state/entry_list.h"

#include <algorithm>
#include <atomic>
#include <iterator>
#include <utility>

namespace state {
namespace {

/// Whether `held` is its object's only holder, so that the object may be changed in place. The count is
/// read without ordering: the fence orders this holder's writes after every read another holder made
/// before it dropped its reference (each drop is a release), so a count of one is safe.
template <class T>
bool held_alone(const std::shared_ptr<T>& held) {
  if (held.use_count() > 1) return false;
  std::atomic_thread_fence(std::memory_order_acquire);
  return true;
}

}  // namespace

EntryList::EntryList(std::vector<vfs::FileMeta> entries) {
  // An empty listing holds nothing, so that the many empty tabs and reply copies allocate nothing.
  if (!entries.empty()) (void)append(std::move(entries));
}

EntryList::Rows& EntryList::own_rows() {
  if (!rows_) {
    rows_ = std::make_shared<Rows>();
  } else if (!held_alone(rows_)) {
    rows_ = std::make_shared<Rows>(*rows_);
  }
  return *rows_;
}

std::size_t EntryList::size() const noexcept {
  if (!rows_ || rows_->chunks.empty()) return 0;
  return (rows_->ends.empty() ? 0 : rows_->ends.back()) + rows_->chunks.back()->size();
}

const vfs::FileMeta& EntryList::operator[](std::size_t row) const {
  const Rows& rows = *rows_;
  // `ends` has one end fewer than there are chunks: a row past every end is in the last chunk.
  const auto chunk = static_cast<std::size_t>(std::upper_bound(rows.ends.begin(), rows.ends.end(), row) -
                                              rows.ends.begin());
  const std::size_t start = chunk == 0 ? 0 : rows.ends[chunk - 1];
  return (*rows.chunks[chunk])[row - start];
}

std::vector<vfs::FileMeta>& EntryList::edit() {
  Rows& rows = own_rows();
  if (rows.chunks.empty()) {
    rows.chunks.push_back(std::make_shared<Chunk>());
  } else if (rows.chunks.size() > 1 || !held_alone(rows.chunks.front())) {
    auto whole = std::make_shared<Chunk>();
    whole->reserve(size());
    for (std::shared_ptr<Chunk>& chunk : rows.chunks) {
      if (held_alone(chunk)) {
        whole->insert(whole->end(), std::make_move_iterator(chunk->begin()), std::make_move_iterator(chunk->end()));
      } else {
        whole->insert(whole->end(), chunk->begin(), chunk->end());
      }
    }
    rows.chunks.assign(1, std::move(whole));
    rows.ends.clear();
  }
  return *rows.chunks.front();
}

vfs::FileMeta& EntryList::edit_row(std::size_t row) {
  Rows& rows = own_rows();
  const auto chunk = static_cast<std::size_t>(std::upper_bound(rows.ends.begin(), rows.ends.end(), row) -
                                              rows.ends.begin());
  const std::size_t start = chunk == 0 ? 0 : rows.ends[chunk - 1];
  std::shared_ptr<Chunk>& held = rows.chunks[chunk];
  if (!held_alone(held)) held = std::make_shared<Chunk>(*held);
  return (*held)[row - start];
}

EntryList EntryList::append(std::vector<vfs::FileMeta> entries) {
  if (entries.empty()) return {};
  const std::size_t before = size();
  Rows& rows = own_rows();
  if (!rows.chunks.empty()) rows.ends.push_back(before);
  auto chunk = std::make_shared<Chunk>(std::move(entries));
  rows.chunks.push_back(chunk);
  EntryList alone;
  alone.rows_ = std::make_shared<Rows>();
  alone.rows_->chunks.push_back(std::move(chunk));
  return alone;
}

std::vector<vfs::FileMeta> EntryList::take() {
  std::shared_ptr<Rows> held = std::move(rows_);
  if (!held) return {};
  const bool rows_alone = held_alone(held);
  if (rows_alone && held->chunks.size() == 1 && held_alone(held->chunks.front())) {
    return std::move(*held->chunks.front());
  }
  std::vector<vfs::FileMeta> whole;
  whole.reserve((held->ends.empty() ? 0 : held->ends.back()) + held->chunks.back()->size());
  for (std::shared_ptr<Chunk>& chunk : held->chunks) {
    if (rows_alone && held_alone(chunk)) {
      whole.insert(whole.end(), std::make_move_iterator(chunk->begin()), std::make_move_iterator(chunk->end()));
    } else {
      whole.insert(whole.end(), chunk->begin(), chunk->end());
    }
  }
  return whole;
}

base::Status read_json_value(base::JsonCursor& cursor, EntryList& list) {
  std::vector<vfs::FileMeta> entries;
  if (auto status = base::read_json_value(cursor, entries); !status) return status;
  list = EntryList(std::move(entries));
  return {};
}

}  // namespace state
