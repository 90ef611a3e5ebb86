#pragma once
/// The jump list's commands: jump_query, jump_remove and jump_clear, and the visits the folder listings
/// report.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "commands/arguments.h"
#include "commands/dispatcher.h"
#include "jumps/jumps.h"

namespace commands {

/// The table rows of the jump commands; their file work runs on `blocking_pool`.
std::vector<CommandRow> jump_commands(TaskRunner blocking_pool);

namespace locations {

/// Starts recording one visit of `location` on `blocking_pool` and returns at once; nobody waits for it.
/// A failure goes to standard error only.
void spawn_jump_visit(const TaskRunner& blocking_pool, std::shared_ptr<jumps::Jumps> jumps, std::string location);

}  // namespace locations

/// Takes the visit function of a listing command: each listed folder counted by the jump list on
/// `blocking_pool`. Records nothing where no jump list is registered.
struct JumpVisits {
  using value_type = std::function<void(const std::string&)>;  ///< `navigation::FolderVisit`

  TaskRunner blocking_pool;

  Read<value_type> take(Call& call) const;
};

inline JumpVisits jump_visits(TaskRunner blocking_pool) { return {std::move(blocking_pool)}; }

}  // namespace commands
