#pragma once
/// The originals of a drag out that the drop target took as a move, moved to the trash as a step of a
/// recorded change (`operations::run`). The target's word never deletes anything.

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "operations/change_step.h"
#include "operations/writing_run.h"
#include "operations_support/snapshot.h"
#include "vfs/vfs.h"

namespace operations {

inline constexpr std::string_view kOriginalNotRemoved = "Files were copied, but an original could not be removed: ";
inline constexpr std::string_view kNoTrashToKeep = "this location has no trash that could give it back";

/// The undo label of a drag out whose originals went to the trash: "Drag “{name}” out", "Drag {n} items out".
std::string drag_undo_label(const vfs::Vfs& locations, const std::vector<vfs::TrashRecovery>& records);

/// One dragged item: its location as the tab listed it, and what it was when the drag began.
struct DraggedOriginal {
  std::string path;
  operations_support::EntrySnapshot snapshot;
};

/// Checks every original (`originals`, their snapshots taken before the drag, in the order dragged) and moves
/// those still in place to the trash, a change of one thing that counts what moved, with one undo record
/// that puts them back: an original the target already took away itself is passed over without a word; one
/// changed since the drag began keeps every original in place and refuses with the check's error; a
/// location without a trash that can give them back keeps them all (`unsupported`, "Files were copied, but
/// an original could not be removed: this location has no trash that could give it back"). A failure to
/// trash one is the item's warning, "Files were copied, but an original could not be removed: " and its
/// error, with its kind; those trashed before it stay in the trash with the undo record. Checks list on
/// the services' pool.
class TrashOriginalsStep final : public ChangeStep {
 public:
  TrashOriginalsStep(ChangeServices services, std::vector<DraggedOriginal> originals);

  ItemOutcome run_item(RunningOperation& running, std::size_t index, const vfs::FileMeta& item) override;

 private:
  ChangeServices services_;
  std::vector<DraggedOriginal> originals_;
};

}  // namespace operations
