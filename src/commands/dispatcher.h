#pragma once
/// The IPC command dispatcher: one sorted table of rows {name, handler, runs at once}, matched by the exact
/// name. It takes the window's calls as they come (it is an `ipc::CallHandler`). Commands that run at once
/// are answered on the delivering thread before `dispatch` returns; every other command is moved, unread,
/// into a task on the task pool. One exception barrier surrounds each command: an unexpected exception
/// answers the generic failure and its detail goes to standard error.

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "commands/binding.h"
#include "commands/call.h"
#include "commands/state_registry.h"
#include "ipc/call.h"
#include "runtime/pool.h"

namespace commands {

enum class RunKind {
  at_once,  ///< short, never waits: runs on the thread that delivered the call
  task,     ///< runs as a task on the task pool
};

struct CommandRow {
  std::string_view name;  ///< snake_case; points at a string literal
  RunKind run = RunKind::task;
  Handler handler;
};

/// The rows sorted by name. A name present twice is a programming error.
class CommandTable {
 public:
  explicit CommandTable(std::vector<CommandRow> rows);

  /// The row whose name equals `name` exactly (case-sensitive, whole text), or null.
  const CommandRow* find(std::string_view name) const;
  const std::vector<CommandRow>& rows() const { return rows_; }

 private:
  std::vector<CommandRow> rows_;
};

/// "{command} takes {name}, which is not registered", once for every state object a row of `table` takes
/// that `states` does not hold; empty when every command finds what it takes. Setup checks this once it has
/// registered everything, so a missing registration stops the program at start.
std::vector<std::string> missing_states(const CommandTable& table, const StateRegistry& states);

/// Starts `work` on the task pool. The dispatcher uses nothing else of the pool.
using TaskRunner = std::function<void(std::function<void()> work)>;

/// Starts work on `pool`, which must outlive the runner. Work that a shut-down pool drops is destroyed
/// unrun, which answers its call with the generic failure.
TaskRunner pool_runner(runtime::WorkerPool& pool);

class Dispatcher : public ipc::CallHandler {
 public:
  /// `states` is filled by setup and frozen before the first call is expected; calls that arrive earlier
  /// find no state object and are refused.
  Dispatcher(CommandTable table, std::shared_ptr<StateRegistry> states, TaskRunner run_task);

  /// Handles one call, whose arguments are the JSON text of one object (empty means {}). Gives true when
  /// the name is in the table; the reply is then answered by the command, now or later. Gives false for an
  /// unknown name after rejecting the reply with the not-found string. Never blocks and never throws, so
  /// it is safe to call from a GTK callback on the main thread.
  bool dispatch(ipc::Call call) const noexcept;
  void handle(ipc::Call call) override { dispatch(std::move(call)); }

  const CommandTable& table() const { return *table_; }
  StateRegistry& states() { return *states_; }

 private:
  std::shared_ptr<const CommandTable> table_;
  std::shared_ptr<StateRegistry> states_;
  TaskRunner run_task_;
};

}  // namespace commands
