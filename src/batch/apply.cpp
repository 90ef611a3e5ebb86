#include "batch/apply.h"

#include <optional>
#include <unordered_set>

#include "batch/preview.h"
#include "batch/records.h"
#include "batch/taken.h"

namespace batch {
namespace {

/// The check before anything moves: the first target planned twice or taken, if any.
std::optional<std::string> occupied_target(const std::vector<RenamePair>& plan, vfs::Vfs& location) {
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

}  // namespace

AppliedRenames apply_rename_plan(const std::vector<RenamePair>& plan, vfs::Vfs& location) {
  std::vector<std::string> current;
  current.reserve(plan.size());
  for (const RenamePair& pair : plan) current.push_back(pair.source);
  std::vector<std::optional<std::string>> temporaries(plan.size());
  std::vector<std::string> errors;

  auto placements = [&] {
    AppliedRenames applied;
    for (std::size_t i = 0; i < plan.size(); ++i) applied.placements.emplace_back(plan[i].source, current[i]);
    applied.errors = std::move(errors);
    return applied;
  };

  if (auto occupied = occupied_target(plan, location)) {
    errors.push_back(std::string(kTargetOccupied) + *occupied);
    return placements();
  }

  for (std::size_t i = 0; i < plan.size() && errors.empty(); ++i) {
    if (plan[i].source == plan[i].target) continue;
    // The folder the item is listed in: a parent that resolved a link would move the link elsewhere.
    auto folder = location.breadcrumb_parent(plan[i].source);
    if (!folder) {
      errors.push_back(std::string(kCannotRenameRoot));
      break;
    }
    auto temporary = location.join(*folder, new_temporary_name());
    if (!temporary) {
      errors.push_back(std::move(temporary.error().message));
      break;
    }
    if (auto moved = location.rename(plan[i].source, *temporary); !moved) {
      errors.push_back(std::move(moved.error().message));
      break;
    }
    current[i] = *temporary;
    temporaries[i] = std::move(*temporary);
  }

  for (std::size_t i = 0; i < plan.size() && errors.empty(); ++i) {
    if (current[i] == plan[i].target) continue;
    if (auto moved = location.rename(current[i], plan[i].target); !moved) {
      errors.push_back(std::move(moved.error().message));
      break;
    }
    current[i] = plan[i].target;
  }

  if (!errors.empty()) {
    // Items that reached their targets step aside first, so every source name is free before any item
    // goes back to it: an exchange of names is undone as safely as it was made.
    for (std::size_t i = 0; i < plan.size(); ++i) {
      if (!temporaries[i] || current[i] == *temporaries[i] || current[i] == plan[i].source) continue;
      if (auto moved = location.rename(current[i], *temporaries[i]); !moved) {
        errors.push_back(std::string(kRollbackFailed) + moved.error().message);
      } else {
        current[i] = *temporaries[i];
      }
    }
    for (std::size_t i = 0; i < plan.size(); ++i) {
      if (current[i] == plan[i].source) continue;
      if (auto moved = location.rename(current[i], plan[i].source); !moved) {
        errors.push_back(std::string(kRecoveryPending) + current[i] + ": " + moved.error().message);
      } else {
        current[i] = plan[i].source;
      }
    }
  }
  return placements();
}

}  // namespace batch
