#include "state/entry_list.h"

#include <atomic>
#include <utility>

namespace state {

EntryList::EntryList(std::vector<vfs::FileMeta> entries) {
  // An empty listing holds nothing, so that the many empty tabs and reply copies allocate nothing.
  if (!entries.empty()) entries_ = std::make_shared<std::vector<vfs::FileMeta>>(std::move(entries));
}

const std::vector<vfs::FileMeta>& EntryList::empty_entries() noexcept {
  static const std::vector<vfs::FileMeta> none;
  return none;
}

std::vector<vfs::FileMeta>& EntryList::edit() {
  if (!entries_) {
    entries_ = std::make_shared<std::vector<vfs::FileMeta>>();
  } else if (entries_.use_count() > 1) {
    entries_ = std::make_shared<std::vector<vfs::FileMeta>>(*entries_);
  } else {
    // The count is read without ordering: the fence orders this holder's writes after every read another
    // holder made before it dropped its reference (each drop is a release), so a count of one is safe.
    std::atomic_thread_fence(std::memory_order_acquire);
  }
  return *entries_;
}

std::vector<vfs::FileMeta> EntryList::take() {
  std::shared_ptr<std::vector<vfs::FileMeta>> held = std::move(entries_);
  if (!held) return {};
  if (held.use_count() > 1) return *held;
  std::atomic_thread_fence(std::memory_order_acquire);
  return std::move(*held);
}

base::Status read_json_value(base::JsonCursor& cursor, EntryList& list) {
  std::vector<vfs::FileMeta> entries;
  if (auto status = base::read_json_value(cursor, entries); !status) return status;
  list = EntryList(std::move(entries));
  return {};
}

}  // namespace state
