#include "commands/undo_command.h"

#include <algorithm>
#include <atomic>
#include <optional>
#include <utility>

#include "base/json_write.h"
#include "commands/arguments.h"
#include "commands/outcome.h"
#include "operations/registry.h"
#include "operations/undo_run.h"
#include "operations/writing_run.h"
#include "router/router.h"
#include "state/undo_history.h"

namespace commands {

std::string undo_reply(const UndoReply& reply) {
  base::JsonWriter out;
  base::write_json_value(out, reply);
  return out.take();
}

namespace {

/// `undo_last` once its change holds the write slot.
Outcome<UndoReply> undo_in(operations::RecordedChange& change, state::Backend& backend, runtime::ElasticPool& pool,
                           const operations::ApplyRenamePlan& rename_plan);

}  // namespace

Outcome<UndoReply> undo_last(state::Backend& backend, runtime::ElasticPool& pool,
                             operations::OperationHistory& history, const operations::ApplyRenamePlan& rename_plan,
                             std::stop_token cancel) {
  // An empty history is answered before a change is recorded: nothing was tried, so nothing failed. An undo
  // that empties it meanwhile is still answered the same inside the change.
  {
    runtime::FifoLock::Guard held = backend.undo.lock.lock();
    if (backend.undo.records.empty()) return tl::unexpected(failure::failure_from_message(std::string(kNothingToUndo)));
  }
  return run_change(
      backend, history, "Undoing",
      [&](operations::RecordedChange& change) { return undo_in(change, backend, pool, rename_plan); },
      std::move(cancel));
}

namespace {

Outcome<UndoReply> undo_in(operations::RecordedChange& change, state::Backend& backend, runtime::ElasticPool& pool,
                           const operations::ApplyRenamePlan& rename_plan) {
  UndoReply reply;
  std::vector<std::string> touched;
  std::vector<operations::UndoGroup> groups;
  {
    runtime::FifoLock::Guard history = backend.undo.lock.lock();
    auto& records = backend.undo.records;
    if (records.empty()) return tl::unexpected(failure::failure_from_message(std::string(kNothingToUndo)));
    operations::UndoRecord& record = records.back();
    reply.label = record.label;
    change.describe("Undoing " + record.label, "", {});
    touched = operations::undo_paths(record);
    // The record stays in its place with no entries while they are worked on, so that a push meanwhile
    // lands after it; no other record is ever without entries, and the write slot keeps a second undo out.
    groups = std::exchange(record.entries, {});
  }
  operations::UndoneGroups undone = operations::undo_groups(std::move(groups), backend.router, pool, rename_plan);
  operations::ItemErrors errors;
  for (base::Error& error : undone.errors) errors.push(std::move(error));
  groups = std::move(undone.left);
  std::optional<std::string> next_label;
  {
    runtime::FifoLock::Guard history = backend.undo.lock.lock();
    auto& records = backend.undo.records;
    auto held = std::find_if(records.rbegin(), records.rend(),
                             [](const operations::UndoRecord& kept) { return kept.entries.empty(); });
    // Gone only when pushes meanwhile made it the oldest past the limit: what is left goes with it.
    if (held != records.rend()) {
      if (groups.empty()) {
        records.erase(std::next(held).base());
      } else {
        held->entries = std::move(groups);
      }
    }
    if (!records.empty()) next_label = records.back().label;
  }
  state::set_undo_label(backend, std::move(next_label));
  change.finish(undone.done, errors);
  change.release();
  reply.errors = std::move(errors.messages);
  if (!reply.errors.empty()) reply.error_kinds = std::move(errors.kinds);
  auto outcome = refresh_after_change(touched, /*trash_changed=*/true, /*refresh_local=*/false, {}, {}, backend, pool);
  if (!outcome) return tl::unexpected(std::move(outcome.error()));
  reply.state = std::move(outcome->state);
  return reply;
}

}  // namespace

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
