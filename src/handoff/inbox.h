#pragma once
/// Folders handed to this window, and where they wait until the interface is ready for them.

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json_read.h"
#include "base/json_write.h"

namespace handoff {

/// The event that brings a handed folder to an interface that has already taken its inbox.
inline constexpr std::string_view kOpenFolderEvent = "open-folder";

/// One folder handed to this window. JSON {"path": ..., "select": [...]}.
struct OpenedFolder {
  std::string path;                 ///< the folder's location string
  std::vector<std::string> select;  ///< names to select in it; empty for a hand-off

  friend bool operator==(const OpenedFolder&, const OpenedFolder&) = default;
};

/// {"path","select"}.
constexpr auto json_shape(const OpenedFolder*) {
  using base::json_member;
  return base::json_record<OpenedFolder>("OpenedFolder", base::JsonForms::object,
                                         json_member<&OpenedFolder::path>("path"),
                                         json_member<&OpenedFolder::select>("select"));
}

void write_json(base::JsonWriter& json, const OpenedFolder& folder);
std::string opened_folder_json(const OpenedFolder& folder);
/// A JSON array of records.
std::string opened_folders_json(const std::vector<OpenedFolder>& folders);

/// Holds handed folders until the interface takes them once at its start; from then on they go straight to
/// the interface as events. Any thread may use it.
class Inbox {
 public:
  /// Emits one folder to the interface; false when it could not be sent. Runs under the inbox lock, so it
  /// must only post the event and never wait for the main thread.
  using Emit = std::function<bool(const OpenedFolder&)>;

  /// While the queue is there, appends `folder` to it (true); once it was taken, gives `folder` to `emit`
  /// and answers its result. The check and the append or emit are one step, so no folder can fall between
  /// the queue being taken and the events taking over.
  bool deliver(OpenedFolder folder, const Emit& emit);

  /// The queued folders in arrival order, leaving no queue: empty when it was taken before.
  std::vector<OpenedFolder> take_opened_folders();

 private:
  std::mutex mutex_;
  std::optional<std::vector<OpenedFolder>> queue_ = std::vector<OpenedFolder>{};
};

}  // namespace handoff
