/*
 * Writes handed folders as JSON and steers each one to the waiting queue or to the interface.
 * Whether `queue_` holds a vector, even an empty one, is the switch, read and changed under one
 * mutex.
 */
#include "handoff/inbox.h"

#include <utility>

namespace handoff {

void write_json(base::JsonWriter& json, const OpenedFolder& folder) { base::write_json_value(json, folder); }

std::string opened_folder_json(const OpenedFolder& folder) {
  base::JsonWriter json;
  write_json(json, folder);
  return json.take();
}

std::string opened_folders_json(const std::vector<OpenedFolder>& folders) {
  base::JsonWriter json;
  json.begin_array();
  for (const OpenedFolder& folder : folders) write_json(json, folder);
  json.end_array();
  return json.take();
}

bool Inbox::deliver(OpenedFolder folder, const Emit& emit) {
  std::lock_guard lock(mutex_);
  if (queue_) {
    queue_->push_back(std::move(folder));
    return true;
  }
  return emit(folder);
}

std::vector<OpenedFolder> Inbox::take_opened_folders() {
  std::lock_guard lock(mutex_);
  std::vector<OpenedFolder> taken = queue_ ? std::move(*queue_) : std::vector<OpenedFolder>{};
  // Moving the vector out leaves the optional engaged; without this reset `deliver` would go on
  // queueing.
  queue_.reset();
  return taken;
}

}  // namespace handoff
