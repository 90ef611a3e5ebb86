/*
 * Builds a failed history record from an upload's journal entry, listing the source as failed and
 * attaching a transfer step as the retry.
 */
#include "operations/interrupted_upload.h"

#include <utility>
#include <vector>

#include "location/location.h"
#include "operations/run.h"

namespace operations {

OperationRecord interrupted_upload_record(const transfer::UploadRecord& upload, vfs::Vfs& locations, std::string id) {
  OperationRecord record;
  record.id = std::move(id);
  // "a/b.txt" gives "b.txt". Without a slash the search returns `npos`, and adding 1 wraps to 0,
  // so the whole target is the name.
  const std::string name = upload.target.substr(upload.target.find_last_of('/') + 1);
  record.label = operation_label("Copying", std::vector<std::string>{name}, "items");
  record.status = OperationStatus::failed;
  record.destination = upload.folder;
  if (auto parent = locations.breadcrumb_parent(upload.source)) record.source_locations = {std::move(*parent)};
  record.failed = {upload.source};
  record.errors = {
      transfer::incomplete_upload_message(upload.target, "its upload was interrupted when the program ended")};
  record.error_kinds = {base::ErrorKind::other};
  record.error_kind = base::ErrorKind::other;
  const auto source_path = location::local_path_of(upload.source);
  if (source_path && location::is_absolute_local_path(*source_path)) {
    // A failed stat leaves `sources_at_start` unset here and the record is still returned.
    if (auto meta = locations.stat(upload.source)) record.sources_at_start = {std::move(*meta)};
  }
  record.retry = TransferStep{};
  // Both times are the moment this record is made, not those of the upload.
  record.started = unix_time_millis();
  record.finished = record.started;
  return record;
}

}  // namespace operations
