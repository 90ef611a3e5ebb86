#pragma once
/// The incremental update of the navigation state that a refresh answers: whole tabs where much changed,
/// entry changes of tabs where little did, all stamped with one new revision.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/json_read.h"
#include "base/json_write.h"
#include "state/records.h"
#include "vfs/records_json.h"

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

/// {"tab","base_revision","upserted","removed"}.
constexpr auto json_shape(const TabDelta*) {
  using base::json_member;
  return base::json_record<TabDelta>("TabDelta", base::JsonForms::object, json_member<&TabDelta::tab>("tab"),
                                     json_member<&TabDelta::base_revision>("base_revision"),
                                     json_member<&TabDelta::upserted>("upserted"),
                                     json_member<&TabDelta::removed>("removed"));
}

struct StateDelta {
  std::uint64_t revision = 0;  ///< the state's revision after the change
  std::vector<TabState> tabs;  ///< whole records, with their entries
  std::vector<TabDelta> deltas;
  std::optional<ClipboardMark> clipboard;
  std::optional<std::string> undo_label;

  friend bool operator==(const StateDelta&, const StateDelta&) = default;
};

/// {"revision","tabs","deltas","clipboard","undo_label"}; null for an absent mark or label.
constexpr auto json_shape(const StateDelta*) {
  using base::json_member;
  return base::json_record<StateDelta>(
      "StateDelta", base::JsonForms::object, json_member<&StateDelta::revision>("revision"),
      json_member<&StateDelta::tabs>("tabs"), json_member<&StateDelta::deltas>("deltas"),
      json_member<&StateDelta::clipboard>("clipboard"), json_member<&StateDelta::undo_label>("undo_label"));
}

/// {"tab","base_revision","upserted","removed"}.
void serialize_tab_delta(base::JsonWriter& out, const TabDelta& delta);
/// {"revision","tabs","deltas","clipboard","undo_label"}; null for an absent mark or label.
void serialize_state_delta(base::JsonWriter& out, const StateDelta& delta);
std::string state_delta_reply(const StateDelta& delta);

}  // namespace state
