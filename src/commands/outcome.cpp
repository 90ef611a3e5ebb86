#include "commands/outcome.h"

#include <string>
#include <utility>

#include "navigation/refresh.h"

namespace commands {

void serialize_operation_outcome(base::JsonWriter& out, const OperationOutcome& outcome) {
  out.begin_object().key("state");
  state::serialize_state_delta(out, outcome.state);
  base::write_json_member(out, "names", outcome.names);
  base::write_json_member(out, "errors", outcome.errors);
  if (!outcome.notes.empty()) {
    out.key("notes").begin_array();
    for (const OutcomeNote& note : outcome.notes) {
      out.begin_object();
      base::write_json_member(out, "kind", std::string(note.kind == NoteKind::cancelled ? "cancelled" : "merge_preserved"));
      base::write_json_member(out, "message", note.message);
      out.end_object();
    }
    out.end_array();
  }
  out.end_object();
}

void serialize_outcome_field(base::JsonWriter& out, const OperationOutcome& outcome) {
  out.key("outcome");
  serialize_operation_outcome(out, outcome);
}

std::string operation_outcome_reply(const OperationOutcome& outcome) {
  base::JsonWriter out;
  serialize_operation_outcome(out, outcome);
  return out.take();
}

CommandResult<OperationOutcome> refresh_after_change(const std::vector<std::string>& paths, bool trash_changed,
                                                     bool refresh_local, std::vector<std::string> names,
                                                     std::vector<std::string> errors, state::Backend& backend,
                                                     runtime::ElasticPool& pool) {
  auto delta = navigation::refresh_changed_folders(backend, pool, paths, trash_changed, refresh_local);
  if (!delta) return tl::unexpected(std::move(delta.error()));
  return OperationOutcome{std::move(*delta), std::move(names), std::move(errors), {}};
}

}  // namespace commands
