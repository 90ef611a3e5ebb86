#include "batch/records.h"

#include <atomic>

#include "os/unix_socket.h"

namespace batch {

void serialize_rename_preview(base::JsonWriter& out, const RenamePreview& preview) {
  out.begin_object();
  out.key("id").value(preview.id);
  out.key("rows").begin_array();
  for (const RenameRow& row : preview.rows) {
    out.begin_object();
    out.key("file");
    vfs::serialize_file_meta(out, row.file);
    out.key("new_name").value(row.new_name);
    out.key("target").value(row.target);
    out.key("error").value(row.error);
    out.end_object();
  }
  out.end_array();
  out.end_object();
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
