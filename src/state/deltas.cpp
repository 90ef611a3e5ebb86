#include "state/deltas.h"

namespace state {

void serialize_tab_delta(base::JsonWriter& out, const TabDelta& delta) {
  out.begin_object();
  serialize_tab_field(out, delta.tab);
  out.key("base_revision").value(delta.base_revision);
  vfs::serialize_file_meta_list(out, "upserted", delta.upserted);
  base::write_json_member(out, "removed", delta.removed);
  out.end_object();
}

void serialize_state_delta(base::JsonWriter& out, const StateDelta& delta) {
  out.begin_object().key("revision").value(delta.revision);
  serialize_tabs_field(out, delta.tabs);
  out.key("deltas").begin_array();
  for (const TabDelta& tab_delta : delta.deltas) serialize_tab_delta(out, tab_delta);
  out.end_array();
  serialize_clipboard_field(out, delta.clipboard);
  out.key("undo_label").value(delta.undo_label);
  out.end_object();
}

std::string state_delta_reply(const StateDelta& delta) {
  base::JsonWriter out;
  serialize_state_delta(out, delta);
  return out.take();
}

}  // namespace state
