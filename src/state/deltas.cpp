/*
 * Writes navigation updates as JSON text through the record shapes declared beside the structs;
 * the reply runs `serialize_state_delta` on a fresh writer.
 */
#include "state/deltas.h"

namespace state {

void serialize_tab_delta(base::JsonWriter& out, const TabDelta& delta) { base::write_json_value(out, delta); }

void serialize_state_delta(base::JsonWriter& out, const StateDelta& delta) { base::write_json_value(out, delta); }

std::string state_delta_reply(const StateDelta& delta) {
  base::JsonWriter out;
  serialize_state_delta(out, delta);
  return out.take();
}

}  // namespace state
