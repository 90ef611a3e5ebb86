#include "commands/dispatcher.h"

#include <algorithm>
#include <cstdlib>
#include <exception>
#include <utility>

#include "commands/arguments.h"

namespace commands {

namespace {

/// Runs one command inside its exception barrier. An exception after the reply was answered only logs.
void run_guarded(const CommandRow& row, Call& call) noexcept {
  try {
    row.handler(call);
  } catch (const std::exception& error) {
    log_unexpected(row.name, error.what());
    call.reply().reject(generic_failure());
  } catch (...) {
    log_unexpected(row.name, "unknown exception");
    call.reply().reject(generic_failure());
  }
}

}  // namespace

CommandTable::CommandTable(std::vector<CommandRow> rows) : rows_(std::move(rows)) {
  std::sort(rows_.begin(), rows_.end(), [](const CommandRow& a, const CommandRow& b) { return a.name < b.name; });
  auto twice = std::adjacent_find(rows_.begin(), rows_.end(),
                                  [](const CommandRow& a, const CommandRow& b) { return a.name == b.name; });
  if (twice != rows_.end()) {
    log_unexpected("command table", "command registered twice: " + std::string(twice->name));
    std::abort();
  }
}

const CommandRow* CommandTable::find(std::string_view name) const {
  auto found = std::lower_bound(rows_.begin(), rows_.end(), name,
                                [](const CommandRow& row, std::string_view key) { return row.name < key; });
  return found != rows_.end() && found->name == name ? &*found : nullptr;
}

std::vector<std::string> missing_states(const CommandTable& table, const StateRegistry& states) {
  std::vector<std::string> missing;
  for (const CommandRow& row : table.rows()) {
    for (const StateNeed& need : row.handler.states()) {
      if (!states.holds(need.type)) {
        missing.push_back(std::string(row.name) + " takes " + std::string(need.name) + ", which is not registered");
      }
    }
  }
  return missing;
}

TaskRunner pool_runner(runtime::WorkerPool& pool) {
  return [&pool](std::function<void()> work) { (void)pool.post(std::move(work)); };
}

Dispatcher::Dispatcher(CommandTable table, std::shared_ptr<StateRegistry> states, TaskRunner run_task)
    : table_(std::make_shared<const CommandTable>(std::move(table))),
      states_(std::move(states)),
      run_task_(std::move(run_task)) {}

bool Dispatcher::dispatch(ipc::Call delivered) const noexcept {
  const CommandRow* row = table_->find(delivered.command());
  if (!row) {
    try {
      delivered.reply().reject_message(not_found_message(delivered.command()));
    } catch (...) {
      // Out of memory: the reply answers the generic failure when it goes.
    }
    return false;
  }
  try {
    auto call = std::make_shared<Call>(row->name, std::move(delivered), states_);
    if (row->run == RunKind::at_once) {
      run_guarded(*row, *call);
      return true;
    }
    // The task holds the table, so a task that outlives the dispatcher still finds its row.
    run_task_([table = table_, row, call] { run_guarded(*row, *call); });
  } catch (const std::exception& error) {
    // The pool could not take the task; the dropped call answers the generic failure.
    log_unexpected(row->name, error.what());
  } catch (...) {
    log_unexpected(row->name, "unknown exception");
  }
  return true;
}

}  // namespace commands
