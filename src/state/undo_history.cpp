/*
 * Edits the undo records under the history's lock and then, with that lock released, publishes the
 * top label under the navigation mutex. The inner blocks end the first lock before set_undo_label
 * takes the second, so the two are not held together here.
 */
#include "state/undo_history.h"

#include <mutex>
#include <utility>

#include "state/backend.h"

namespace state {

void push_undo(Backend& backend, std::string label, std::vector<operations::UndoGroup> groups) {
  if (groups.empty()) return;
  {
    runtime::FifoLock::Guard held = backend.undo.lock.lock();
    // The label is copied, as it is moved into the navigation state below.
    backend.undo.records.push_back(operations::UndoRecord{label, std::move(groups)});
    if (backend.undo.records.size() > UndoHistory::kMaxRecords) backend.undo.records.pop_front();
  }
  set_undo_label(backend, std::move(label));
}

std::size_t drop_undo_entries(Backend& backend, const std::function<bool(const operations::UndoEntry&)>& is_gone) {
  std::size_t dropped = 0;
  std::optional<std::string> top;
  bool top_changed = false;
  {
    runtime::FifoLock::Guard held = backend.undo.lock.lock();
    auto& records = backend.undo.records;
    const std::size_t before = records.size();
    for (auto record = records.begin(); record != records.end();) {
      // A record without entries is the one an undo works on: it is that undo's to settle.
      if (record->entries.empty()) {
        ++record;
        continue;
      }
      std::size_t taken = 0;
      for (operations::UndoGroup& group : record->entries) taken += std::erase_if(group, is_gone);
      dropped += taken;
      if (taken == 0) {
        ++record;
        continue;
      }
      // Groups emptied above go first; only then does an empty entries list mean the whole record
      // is used up.
      std::erase_if(record->entries, [](const operations::UndoGroup& group) { return group.empty(); });
      if (record->entries.empty()) {
        // Must be tested before the erase. With records A, B, C, losing B leaves the label alone,
        // while losing C shows B's; losing all of them leaves top empty and clears the label.
        top_changed = top_changed || std::next(record) == records.end();
        record = records.erase(record);
      } else {
        ++record;
      }
    }
    top_changed = top_changed && records.size() != before;
    if (!records.empty()) top = records.back().label;
  }
  if (top_changed) set_undo_label(backend, std::move(top));
  return dropped;
}

void set_undo_label(Backend& backend, std::optional<std::string> label) {
  std::lock_guard lock(backend.navigation_mutex);
  if (!backend.ui) return;
  backend.ui->undo_label = std::move(label);
  ++backend.ui->revision;
}

}  // namespace state
