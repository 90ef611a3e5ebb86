/*
 * Carries out a rename plan in two phases and undoes it on failure. `run_plan` holds the whole
 * sequence: check the targets, fix the temporary names, let the mover prepare, move every item
 * aside, move every item to its target, and roll back if a step failed. It knows the moves only
 * through `ItemMoves`, so the same sequence serves both the plain location interface and the
 * journaled moves on the local disk. One slot per item records which of its three names it has
 * now, and both the rollback and the final answer are read from these slots.
 */
#include "batch/apply.h"

#include <optional>
#include <unordered_set>

#include "batch/apply_internal.h"
#include "batch/preview.h"
#include "batch/taken.h"
#include "os/temporary_names.h"

namespace batch {
namespace {

using detail::ItemMoves;
using detail::PlannedItem;
using detail::Slot;

/// The check before anything moves: the first target planned twice or taken, if any.
std::optional<std::string> occupied_target(const std::vector<RenamePair>& plan, vfs::Vfs& location) {
  // The check gets the sources of the whole plan, not just the pair's own, because a target may be
  // a name that another pair is about to leave.
  std::vector<std::string> paths;
  paths.reserve(plan.size());
  for (const RenamePair& pair : plan) paths.push_back(pair.source);
  const RenameSources sources(paths);
  FolderNames listings;
  std::unordered_set<std::string> seen;
  for (const RenamePair& pair : plan) {
    if (seen.contains(pair.target) || target_is_taken(pair.target, sources, listings, location)) return pair.target;
    seen.insert(pair.target);
  }
  return std::nullopt;
}

/// Every pair with its temporary name, or the error that stops the apply before anything moves.
base::Result<std::vector<PlannedItem>> plan_items(const std::vector<RenamePair>& plan, vfs::Vfs& location) {
  std::vector<PlannedItem> items(plan.size());
  for (std::size_t i = 0; i < plan.size(); ++i) {
    PlannedItem& item = items[i];
    // Points into the caller's plan, which therefore has to outlive the items.
    item.pair = &plan[i];
    item.changed = plan[i].source != plan[i].target;
    item.locations[static_cast<std::size_t>(Slot::source)] = plan[i].source;
    item.locations[static_cast<std::size_t>(Slot::target)] = plan[i].target;
    // An unchanged pair keeps its place in the vector, so an index means the same in the plan, the
    // items and the slots.
    if (!item.changed) continue;
    // The folder the item is listed in: a parent that resolved a link would move the link elsewhere.
    auto folder = location.breadcrumb_parent(plan[i].source);
    if (!folder) return base::fail(std::string(kCannotRenameRoot));
    item.temporary_name = os::temporary_name(kTemporaryPrefix);
    auto temporary = location.join(*folder, item.temporary_name);
    if (!temporary) return base::fail(std::move(temporary.error()));
    item.locations[static_cast<std::size_t>(Slot::temporary)] = std::move(*temporary);
  }
  return items;
}

/// Moves through the location interface: no identity, no journal.
class LocationMoves final : public ItemMoves {
 public:
  explicit LocationMoves(vfs::Vfs& location) : location_(location) {}

  base::Status prepare(const std::vector<PlannedItem>& items) override {
    // Only the address is kept: `move` needs this call first, and the vector must stay alive and
    // in place until the last move.
    items_ = &items;
    return {};
  }
  base::Status move(std::size_t index, Slot from, Slot to) override {
    const PlannedItem& item = (*items_)[index];
    return location_.rename(item.at(from), item.at(to));
  }
  void reached(JournalStage) override {}
  void ended(bool) override {}

 private:
  vfs::Vfs& location_;
  const std::vector<PlannedItem>* items_ = nullptr;
};

AppliedRenames run_plan(const std::vector<RenamePair>& plan, vfs::Vfs& location, ItemMoves& moves) {
  // A slot changes only after its move succeeded, so it names the place where the item was last
  // known to be.
  std::vector<Slot> current(plan.size(), Slot::source);
  std::vector<PlannedItem> items;
  std::vector<base::Error> errors;

  // Builds the answer for every exit. Before the items exist each pair is reported at its source.
  // The errors are moved out, so it is called once, as the last step.
  auto placements = [&] {
    AppliedRenames applied;
    for (std::size_t i = 0; i < plan.size(); ++i) {
      applied.placements.emplace_back(plan[i].source, i < items.size() ? items[i].at(current[i]) : plan[i].source);
    }
    applied.errors = std::move(errors);
    return applied;
  };

  if (auto occupied = occupied_target(plan, location)) {
    errors.push_back({base::ErrorKind::already_exists, std::string(kTargetOccupied) + *occupied});
    return placements();
  }
  auto planned = plan_items(plan, location);
  if (!planned) {
    errors.push_back(std::move(planned.error()));
    return placements();
  }
  items = std::move(*planned);
  // From here on the mover is in use: `reached` and `ended` are called only after `prepare`
  // succeeded.
  if (auto prepared = moves.prepare(items); !prepared) {
    errors.push_back(std::move(prepared.error()));
    return placements();
  }

  // No target is taken until every changed source has been moved aside. With a to b and b to a,
  // both names are free when the second phase begins.
  for (std::size_t i = 0; i < items.size() && errors.empty(); ++i) {
    if (!items[i].changed) continue;
    if (auto moved = moves.move(i, Slot::source, Slot::temporary); !moved) {
      errors.push_back(std::move(moved.error()));
      break;
    }
    current[i] = Slot::temporary;
  }

  // Reached only with all changed items under their temporary names, so this stage tells that the
  // first phase is complete.
  if (errors.empty()) moves.reached(JournalStage::forward);
  for (std::size_t i = 0; i < items.size() && errors.empty(); ++i) {
    if (!items[i].changed) continue;
    if (auto moved = moves.move(i, Slot::temporary, Slot::target); !moved) {
      errors.push_back(std::move(moved.error()));
      break;
    }
    current[i] = Slot::target;
  }

  if (!errors.empty()) {
    moves.reached(JournalStage::back);
    // Items that reached their targets step aside first, so every source name is free before any item
    // goes back to it: an exchange of names is undone as safely as it was made.
    for (std::size_t i = 0; i < items.size(); ++i) {
      // Take a to b, c to a and b to c, with the last move failing. The first item is now at b and
      // the second at a, so moving the first straight back to a would meet the second. After a
      // failure in the first phase no item is at its target and this loop does nothing.
      if (current[i] != Slot::target || !items[i].changed) continue;
      if (auto moved = moves.move(i, Slot::target, Slot::temporary); !moved) {
        errors.push_back({moved.error().kind, std::string(kRollbackFailed) + moved.error().message});
      } else {
        current[i] = Slot::temporary;
      }
    }
    for (std::size_t i = 0; i < items.size(); ++i) {
      if (current[i] == Slot::source) continue;
      // Starts from the item's present name, which is still the target if stepping aside failed.
      // One failure does not stop the loop, so the other items still get their way back.
      if (auto moved = moves.move(i, current[i], Slot::source); !moved) {
        errors.push_back({moved.error().kind,
                          std::string(kRecoveryPending) + items[i].at(current[i]) + ": " + moved.error().message});
      } else {
        current[i] = Slot::source;
      }
    }
  }
  bool some_item_hidden = false;
  // Only a temporary name counts as hidden; an item stuck at its target does not.
  for (Slot slot : current) some_item_hidden = some_item_hidden || slot == Slot::temporary;
  moves.ended(some_item_hidden);
  return placements();
}

}  // namespace

AppliedRenames apply_rename_plan(const std::vector<RenamePair>& plan, vfs::Vfs& location) {
  LocationMoves moves(location);
  return run_plan(plan, location, moves);
}

AppliedRenames apply_rename_plan(const std::vector<RenamePair>& plan, vfs::Vfs& location,
                                 const std::string& journal_folder) {
  if (journal_folder.empty() || !detail::is_local_plan(plan)) return apply_rename_plan(plan, location);
  // Only the moves change here: the target check and the parent lookup in `run_plan` still go
  // through `location`.
  std::unique_ptr<ItemMoves> moves = detail::local_moves(journal_folder);
  return run_plan(plan, location, *moves);
}

}  // namespace batch
