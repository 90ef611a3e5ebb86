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

/// Undoes the newest undo record, a change of one thing that counts the entries undone and keeps what
/// failed of them as its errors. The record is taken once the change holds the slot.
class UndoStep final : public ChangeStep {
 public:
  UndoStep(state::Backend& backend, runtime::ElasticPool& pool, const operations::ApplyRenamePlan& rename_plan)
      : backend_(backend), pool_(pool), rename_plan_(rename_plan) {}

  base::Result<std::vector<vfs::FileMeta>> plan(operations::RunningOperation& running,
                                                operations::OperationOutputs& outputs,
                                                const std::vector<vfs::FileMeta>& sources) override {
    runtime::FifoLock::Guard history = backend_.undo.lock.lock();
    auto& records = backend_.undo.records;
    if (records.empty()) return base::fail(refuse(base::Error{base::ErrorKind::not_found, std::string(kNothingToUndo)}));
    operations::UndoRecord& record = records.back();
    label = record.label;
    describe("Undoing " + record.label, "", {});
    touched = operations::undo_paths(record);
    // The record stays in its place with no entries while they are worked on, so that a push meanwhile
    // lands after it; no other record is ever without entries, and the write slot keeps a second undo out.
    groups_ = std::exchange(record.entries, {});
    return ChangeStep::plan(running, outputs, sources);
  }

  operations::ItemOutcome run_item(operations::RunningOperation& running, std::size_t,
                                   const vfs::FileMeta&) override {
    operations::UndoneGroups undone = operations::undo_groups(std::move(groups_), backend_.router, pool_, rename_plan_);
    std::optional<std::string> next_label;
    {
      runtime::FifoLock::Guard history = backend_.undo.lock.lock();
      auto& records = backend_.undo.records;
      auto held = std::find_if(records.rbegin(), records.rend(),
                               [](const operations::UndoRecord& kept) { return kept.entries.empty(); });
      // Gone only when pushes meanwhile made it the oldest past the limit: what is left goes with it.
      if (held != records.rend()) {
        if (undone.left.empty()) {
          records.erase(std::next(held).base());
        } else {
          held->entries = std::move(undone.left);
        }
      }
      if (!records.empty()) next_label = records.back().label;
    }
    state::set_undo_label(backend_, std::move(next_label));
    running.control().processed.store(undone.done);
    undone_count = undone.done;
    gone = operations::gone_summary(undone);
    return done_with_errors(std::move(undone.errors));
  }

  std::string label;                 ///< the undone record's label
  std::vector<std::string> touched;  ///< what the undone record changed
  std::uint64_t undone_count = 0;    ///< the entries taken back
  std::optional<std::string> gone;   ///< what was taken off as no longer there, in one sentence

 private:
  state::Backend& backend_;
  runtime::ElasticPool& pool_;
  const operations::ApplyRenamePlan& rename_plan_;
  std::vector<operations::UndoGroup> groups_;
};

}  // namespace

Outcome<UndoReply> undo_last(state::Backend& backend, runtime::ElasticPool& pool,
                             operations::OperationHistory& history, const operations::ApplyRenamePlan& rename_plan,
                             std::stop_token cancel) {
  // An empty history is answered before a change is recorded: nothing was tried, so nothing failed. An undo
  // that empties it meanwhile is still answered the same inside the change.
  {
    runtime::FifoLock::Guard held = backend.undo.lock.lock();
    if (backend.undo.records.empty()) return failure::reject(base::ErrorKind::not_found, std::string(kNothingToUndo));
  }
  UndoStep step(backend, pool, rename_plan);
  auto errors = change_errors(
      run_recorded_change(backend, pool, history, "Undoing", step, operations::ItemCounting::step, std::move(cancel)),
      step);
  if (!errors) return tl::unexpected(std::move(errors.error()));
  UndoReply reply;
  reply.label = std::move(step.label);
  reply.errors = std::move(errors->messages);
  if (!reply.errors.empty()) reply.error_kinds = std::move(errors->kinds);
  reply.gone = std::move(step.gone);
  reply.undone = step.undone_count;
  auto outcome =
      refresh_after_change(step.touched, /*trash_changed=*/true, /*refresh_local=*/false, {}, {}, backend, pool);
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
