#include "batch/records.h"

#include <atomic>

#include "os/unix_socket.h"

namespace batch {

void serialize_rename_preview(base::JsonWriter& out, const RenamePreview& preview) {
  base::write_json_value(out, preview);
}

std::uint64_t next_rename_number() {
  // Process-wide on purpose: preview ids must differ from those of every other preview in this process.
  static std::atomic<std::uint64_t> sequence{1};
  return sequence.fetch_add(1);
}

std::string new_preview_id() {
  return "rename-" + std::to_string(os::process_id()) + "-" + std::to_string(next_rename_number());
}

}  // namespace batch
