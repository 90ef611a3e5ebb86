#include "state/undo_history.h"

#include <mutex>
#include <utility>

#include "state/backend.h"

namespace state {

void push_undo(Backend& backend, std::string label, std::vector<operations::UndoGroup> groups) {
  if (groups.empty()) return;
  {
    runtime::FifoLock::Guard held = backend.undo.lock.lock();
    backend.undo.records.push_back(operations::UndoRecord{label, std::move(groups)});
    if (backend.undo.records.size() > UndoHistory::kMaxRecords) backend.undo.records.pop_front();
  }
  set_undo_label(backend, std::move(label));
}

void set_undo_label(Backend& backend, std::optional<std::string> label) {
  std::lock_guard lock(backend.navigation_mutex);
  if (!backend.ui) return;
  backend.ui->undo_label = std::move(label);
  ++backend.ui->revision;
}

}  // namespace state
