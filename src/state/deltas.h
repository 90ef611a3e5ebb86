#pragma once
/// The incremental update of the navigation state that a refresh answers: whole tabs where much changed,
/// entry changes of tabs where little did, all stamped with one new revision.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/json_write.h"
#include "state/records.h"
#include "vfs/records.h"

namespace state {

/// The entry changes of one tab. A receiver holding the tab at `base_revision` drops the entries whose path is
/// in `removed` and replaces or adds the entries of `upserted` by path; any other copy reloads the tab.
struct TabDelta {
  TabState tab;  ///< the tab after the change, its files left empty
  std::uint64_t base_revision = 0;
  std::vector<vfs::FileMeta> upserted;
  std::vector<std::string> removed;

  friend bool operator==(const TabDelta&, const TabDelta&) = default;
};

struct StateDelta {
  std::uint64_t revision = 0;  ///< the state's revision after the change
  std::vector<TabState> tabs;  ///< whole records, with their entries
  std::vector<TabDelta> deltas;
  std::optional<ClipboardMark> clipboard;
  std::optional<std::string> undo_label;

  friend bool operator==(const StateDelta&, const StateDelta&) = default;
};

/// {"tab","base_revision","upserted","removed"}.
void serialize_tab_delta(base::JsonWriter& out, const TabDelta& delta);
/// {"revision","tabs","deltas","clipboard","undo_label"}; null for an absent mark or label.
void serialize_state_delta(base::JsonWriter& out, const StateDelta& delta);
std::string state_delta_reply(const StateDelta& delta);

}  // namespace state
