#include "commands/control.h"

#include "base/json_write.h"
#include "commands/arguments.h"

namespace commands {

void cancel_operation(const operations::ActiveOperations& operations, const std::string& op_id) {
  // The lookup copies the shared handle and releases the registry lock before the flag is set.
  if (auto control = operations.find(op_id)) control->cancel();
}

void pause_operation(const operations::ActiveOperations& operations, const std::string& op_id, bool paused) {
  if (auto control = operations.find(op_id)) control->set_paused(paused);
}

Outcome<JsonText> operation_history(const operations::OperationHistory& history) {
  auto records = history.newest_first();
  if (!records) return failure::reject(std::move(records.error()));
  return JsonText{serialize_history(*records)};
}

void stop_search(search::Searches& searches, const std::string& tab_id) {
  search::remove_tab_search(searches, tab_id);
}

std::string serialize_history(const std::vector<operations::OperationRecord>& records) {
  base::JsonWriter out;
  base::write_json_value(out, records);
  return out.take();
}

std::vector<CommandRow> control_commands() {
  // The registry, the history and the running searches belong to the back-end state, which the key
  // "backend" names; each is taken by its own type.
  using operations::ActiveOperations;
  using operations::OperationHistory;
  using search::Searches;
  std::vector<CommandRow> rows;
  rows.push_back({"cancel_operation", RunKind::at_once,
                  bind_command(&cancel_operation, state<ActiveOperations>(), text("opId"))});
  rows.push_back({"pause_operation", RunKind::at_once,
                  bind_command(&pause_operation, state<ActiveOperations>(), text("opId"),
                               flag("paused"))});
  rows.push_back({"operation_history", RunKind::at_once,
                  bind_command(&operation_history, state<OperationHistory>())});
  rows.push_back({"stop_search", RunKind::at_once,
                  bind_command(&stop_search, state<Searches>(), text("tabId"))});
  return rows;
}

}  // namespace commands
