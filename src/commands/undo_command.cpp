#include "commands/undo_command.h"

#include <algorithm>
#include <atomic>
#include <optional>
#include <utility>

#include "base/json_write.h"
#include "commands/arguments.h"
#include "commands/outcome.h"
#include "operations/registry.h"
#include "operations/undo_step.h"
#include "operations/writing_run.h"
#include "router/router.h"
#include "state/undo_history.h"

namespace commands {

std::string undo_reply(const UndoReply& reply) {
  base::JsonWriter out;
  base::write_json_value(out, reply);
  return out.take();
}

Outcome<UndoReply> undo_last(state::Backend& backend, runtime::ElasticPool& pool,
                             operations::OperationHistory& history, const operations::ApplyRenamePlan& rename_plan,
                             std::stop_token cancel) {
  // An empty history is answered before a change is recorded: nothing was tried, so nothing failed. An undo
  // that empties it meanwhile is still answered the same inside the change.
  {
    runtime::FifoLock::Guard held = backend.undo.lock.lock();
    if (backend.undo.records.empty()) {
      return failure::reject(base::ErrorKind::not_found, std::string(operations::kNothingToUndo));
    }
  }
  operations::UndoStep step(change_services(backend, pool, history), backend.undo, rename_plan,
                            [&backend](std::optional<std::string> label) {
                              state::set_undo_label(backend, std::move(label));
                            });
  auto errors = change_errors(
      run_recorded_change(backend, pool, history, "Undoing", step, operations::ItemCounting::step, std::move(cancel)));
  if (!errors) return tl::unexpected(std::move(errors.error()));
  UndoReply reply;
  reply.label = step.label();
  reply.errors = std::move(errors->messages);
  if (!reply.errors.empty()) reply.error_kinds = std::move(errors->kinds);
  reply.gone = step.gone();
  reply.undone = step.undone();
  auto outcome =
      refresh_after_change(step.touched(), /*trash_changed=*/true, /*refresh_local=*/false, {}, {}, backend, pool);
  if (!outcome) return tl::unexpected(std::move(outcome.error()));
  reply.state = std::move(outcome->state);
  return reply;
}

std::vector<CommandRow> undo_commands(runtime::ElasticPool& pool, RenamePlanFor rename_plan_for) {
  std::vector<CommandRow> rows;
  // Each undo is registered under an id of its own while it runs, so that cancelling every operation (as
  // quitting does) also ends an undo still waiting for its turn.
  auto undos = std::make_shared<std::atomic<std::uint64_t>>(0);
  rows.push_back({"undo", RunKind::task,
                  bind_command([&pool, undos, rename_plan_for = std::move(rename_plan_for)](
                                   state::Backend& backend, operations::ActiveOperations& operations,
                                   operations::OperationHistory& history) -> Outcome<JsonText> {
                    auto registration = operations.register_operation("undo-" + std::to_string(++*undos));
                    if (!registration) return failure::reject(std::move(registration.error()));
                    auto reply = undo_last(backend, pool, history, rename_plan_for(backend),
                                           registration->control()->stop_token());
                    if (!reply) return tl::unexpected(std::move(reply.error()));
                    return JsonText{undo_reply(*reply)};
                  },
                  state<state::Backend>(), state<operations::ActiveOperations>(),
                  state<operations::OperationHistory>())});
  return rows;
}

}  // namespace commands
