#pragma once
/// The undo history of the back end: the most recent undoable operations, oldest first, and the steps that
/// push a record and show its label in the navigation state.

#include <cstddef>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "operations/undo.h"
#include "runtime/fifo_lock.h"

namespace state {

class Backend;

/// The back end's undo history (`operations::UndoHistory`).
using UndoHistory = operations::UndoHistory;

/// Appends a record of `label` and `groups`, dropping the oldest past `UndoHistory::kMaxRecords`, releases
/// the history's lock, then shows `label` with `set_undo_label`. An empty `groups` records nothing and
/// changes nothing. Before the navigation state exists the record is still kept, with no label shown.
void push_undo(Backend& backend, std::string label, std::vector<operations::UndoGroup> groups);

/// Takes every entry for which `is_gone` holds off the records (an item the user took back some other way,
/// which no undo can take back again), then every group and record left without entries, and shows the
/// label of the record now on top when the top changed. Answers how many entries went.
std::size_t drop_undo_entries(Backend& backend, const std::function<bool(const operations::UndoEntry&)>& is_gone);

/// Replaces the state's undo label and raises its revision by one, stamping no pane or tab; does nothing
/// before the navigation state exists.
void set_undo_label(Backend& backend, std::optional<std::string> label);

}  // namespace state
