#pragma once
/// The parts of the apply that differ by location: how one item moves between its three names.

#include <array>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "base/result.h"
#include "batch/apply.h"
#include "batch/journal.h"

namespace batch::detail {

/// The three names of one item, as indexes into `PlannedItem::locations`.
enum class Slot { source, temporary, target };

/// One pair of the plan with its temporary name fixed before anything moves.
struct PlannedItem {
  const RenamePair* pair = nullptr;
  bool changed = false;                 ///< false: the target equals the source and nothing moves
  std::array<std::string, 3> locations;  ///< by `Slot`; the temporary empty for an unchanged item
  std::string temporary_name;

  const std::string& at(Slot slot) const { return locations[static_cast<std::size_t>(slot)]; }
};

/// How one apply moves its items. `prepare` runs once before anything moves and may refuse the plan;
/// `move` moves item `index` from one of its names to another, never replacing anything; `reached` marks
/// the stage the apply has come to; `ended` runs last with whether some item stays under its temporary.
class ItemMoves {
 public:
  virtual ~ItemMoves() = default;
  [[nodiscard]] virtual base::Status prepare(const std::vector<PlannedItem>& items) = 0;
  [[nodiscard]] virtual base::Status move(std::size_t index, Slot from, Slot to) = 0;
  virtual void reached(JournalStage stage) = 0;
  virtual void ended(bool some_item_hidden) = 0;
};

/// Moves on this computer's disk by folder descriptor with identity checks, journaled in `journal_folder`.
/// The items' locations must be local locations.
std::unique_ptr<ItemMoves> local_moves(std::string journal_folder);

/// The name of `entry` in `slot`.
const std::string& name_in(const JournalEntry& entry, Slot slot);

/// Moves the item of `entry` in the open folder `folder_fd` from its name in `from` to its name in `to`,
/// never replacing anything, and only while the name in `from` leads to the entry's identity. Fails with
/// "cannot rename {from_location} to {to_location}: {system error}" or with the snapshot message of
/// `from_location` when the identity differs.
[[nodiscard]] base::Status move_entry(int folder_fd, const JournalEntry& entry, Slot from, Slot to,
                                      const std::string& from_location, const std::string& to_location);

/// True when every source and target of `plan` is a location on this computer.
bool is_local_plan(const std::vector<RenamePair>& plan);

}  // namespace batch::detail
