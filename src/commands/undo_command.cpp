#include "commands/undo_command.h"

#include <optional>
#include <utility>

#include "base/json_write.h"
#include "commands/arguments.h"
#include "commands/outcome.h"
#include "commands/workflow.h"
#include "router/router.h"
#include "state/undo_history.h"

namespace commands {

std::string undo_reply(const UndoReply& reply) {
  base::JsonWriter out;
  base::write_json_value(out, reply);
  return out.take();
}

Outcome<UndoReply> undo_last(state::Backend& backend, runtime::ElasticPool& pool,
                                   const operations::ApplyRenamePlan& rename_plan) {
  std::optional<workflow::WriteSlot> slot = workflow::wait_for_turn(backend, {});
  UndoReply reply;
  std::vector<std::string> touched;
  std::optional<std::string> next_label;
  {
    runtime::FifoLock::Guard history = backend.undo.lock.lock();
    auto& records = backend.undo.records;
    if (records.empty()) return tl::unexpected(failure::failure_from_message("nothing to undo"));
    operations::UndoRecord& record = records.back();
    reply.label = record.label;
    touched = operations::undo_paths(record);
    for (auto group = record.entries.rbegin(); group != record.entries.rend(); ++group) {
      while (!group->empty()) {
        auto undone = operations::undo_entry(group->front(), backend.router, pool, rename_plan);
        if (!undone) {
          reply.errors.push_back(std::move(undone.error().message));
          break;
        }
        group->pop_front();
      }
    }
    std::erase_if(record.entries, [](const operations::UndoGroup& group) { return group.empty(); });
    if (record.entries.empty()) records.pop_back();
    if (!records.empty()) next_label = records.back().label;
  }
  state::set_undo_label(backend, std::move(next_label));
  slot.reset();
  auto outcome = refresh_after_change(touched, /*trash_changed=*/true, /*refresh_local=*/false, {}, {}, backend, pool);
  if (!outcome) return tl::unexpected(std::move(outcome.error()));
  reply.state = std::move(outcome->state);
  return reply;
}

std::vector<CommandRow> undo_commands(runtime::ElasticPool& pool, RenamePlanFor rename_plan_for) {
  std::vector<CommandRow> rows;
  rows.push_back({"undo", RunKind::task,
                  bind_command([&pool, rename_plan_for = std::move(rename_plan_for)](
                                   state::Backend& backend) -> Outcome<JsonText> {
                    auto reply = undo_last(backend, pool, rename_plan_for(backend));
                    if (!reply) return tl::unexpected(std::move(reply.error()));
                    return JsonText{undo_reply(*reply)};
                  },
                  state<state::Backend>())});
  return rows;
}

}  // namespace commands
