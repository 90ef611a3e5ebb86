#pragma once
/// The saved layout of a window: its two panes, each pane's tabs with their histories and each tab's
/// terminals, as the interface sends them and as workspace and session files keep them; and a workspace's
/// theme and start-up choice. Plain values, copied wherever they are handed on.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/json_read.h"
#include "base/json_write.h"
#include "base/result.h"

namespace workspaces {

/// Text keys to any JSON values, held (and written) in ascending byte order of the keys.
using JsonMap = std::map<std::string, nlohmann::json>;

enum class PaneSide { left, right };

/// What a window that opens a workspace starts from: its last session or its saved layout.
enum class Startup { resume, layout };

struct SavedTerminal {
  std::string name;
  bool named = false;  ///< the user gave the name
  std::string folder;  ///< the terminal's working folder
  std::optional<std::string> scrollback;

  friend bool operator==(const SavedTerminal&, const SavedTerminal&) = default;
};

struct SavedTerminals {
  std::vector<SavedTerminal> terminals;
  std::uint64_t active = 0;  ///< index of the active terminal; not checked against the list
  bool shown = false;        ///< the terminal panel was showing
  std::uint32_t next_number = 0;

  friend bool operator==(const SavedTerminals&, const SavedTerminals&) = default;
};

struct SavedTab {
  std::string path;  ///< the tab's location string
  std::vector<std::string> back;
  std::vector<std::string> forward;
  std::optional<SavedTerminals> terminals;

  friend bool operator==(const SavedTab&, const SavedTab&) = default;
};

struct SavedPane {
  std::vector<SavedTab> tabs;
  std::uint64_t active = 0;  ///< index of the active tab; not checked against the list

  friend bool operator==(const SavedPane&, const SavedPane&) = default;
};

/// The two panes of a window.
struct Workspace {
  SavedPane left;
  SavedPane right;
  PaneSide active = PaneSide::left;

  friend bool operator==(const Workspace&, const Workspace&) = default;
};

struct Layout {
  std::optional<Workspace> panes;
  JsonMap view;

  friend bool operator==(const Layout&, const Layout&) = default;
};

struct Theme {
  std::string palette;
  std::string style;

  friend bool operator==(const Theme&, const Theme&) = default;
};

// JSON forms. A record is written as an object of its members in declaration order, an absent optional
// member left out, and read from an object (members in any order, each key at most once, other keys
// skipped) or from an array of its members in declaration order, which may stop early only where every
// remaining member has a default. Required members: `Workspace` all three, `SavedPane` both, `SavedTab`
// "path", `SavedTerminals` "terminals", `SavedTerminal` "name" and "folder", `Theme` both; every other member
// takes the default of its field when missing, and "panes", "terminals" of a tab and "scrollback" also when
// null. Lists must be arrays and "view" an object (null is refused for them); indexes and counters must be
// integers within their width. Errors are the strict reader's, of kind `invalid_input`.

/// "left" or "right"; read also as an object with one such key whose value is null ({"left": null}).
[[nodiscard]] base::Status read_json_value(base::JsonCursor& cursor, PaneSide& side);
void write_json_value(base::JsonWriter& out, PaneSide side);
/// "resume" or "layout", read in the same two forms as a pane side.
[[nodiscard]] base::Status read_json_value(base::JsonCursor& cursor, Startup& startup);

constexpr auto json_shape(const SavedTerminal*) {
  using base::json_member;
  return base::json_record<SavedTerminal>(
      "SavedTerminal", base::JsonForms::object_or_array, json_member<&SavedTerminal::name>("name"),
      json_member<&SavedTerminal::named>("named", base::JsonMissing::defaulted),
      json_member<&SavedTerminal::folder>("folder"),
      json_member<&SavedTerminal::scrollback>("scrollback", base::JsonMissing::defaulted));
}

constexpr auto json_shape(const SavedTerminals*) {
  using base::json_member;
  return base::json_record<SavedTerminals>(
      "SavedTerminals", base::JsonForms::object_or_array, json_member<&SavedTerminals::terminals>("terminals"),
      json_member<&SavedTerminals::active>("active", base::JsonMissing::defaulted),
      json_member<&SavedTerminals::shown>("shown", base::JsonMissing::defaulted),
      json_member<&SavedTerminals::next_number>("next_number", base::JsonMissing::defaulted));
}

constexpr auto json_shape(const SavedTab*) {
  using base::json_member;
  return base::json_record<SavedTab>(
      "SavedTab", base::JsonForms::object_or_array, json_member<&SavedTab::path>("path"),
      json_member<&SavedTab::back>("back", base::JsonMissing::defaulted),
      json_member<&SavedTab::forward>("forward", base::JsonMissing::defaulted),
      json_member<&SavedTab::terminals>("terminals", base::JsonMissing::defaulted));
}

constexpr auto json_shape(const SavedPane*) {
  using base::json_member;
  return base::json_record<SavedPane>("SavedPane", base::JsonForms::object_or_array,
                                      json_member<&SavedPane::tabs>("tabs"), json_member<&SavedPane::active>("active"));
}

constexpr auto json_shape(const Workspace*) {
  using base::json_member;
  return base::json_record<Workspace>("Workspace", base::JsonForms::object_or_array,
                                      json_member<&Workspace::left>("left"), json_member<&Workspace::right>("right"),
                                      json_member<&Workspace::active>("active"));
}

constexpr auto json_shape(const Layout*) {
  using base::json_member;
  return base::json_record<Layout>("Layout", base::JsonForms::object_or_array,
                                   json_member<&Layout::panes>("panes", base::JsonMissing::defaulted),
                                   json_member<&Layout::view>("view", base::JsonMissing::defaulted));
}

constexpr auto json_shape(const Theme*) {
  using base::json_member;
  return base::json_record<Theme>("Theme", base::JsonForms::object_or_array, json_member<&Theme::palette>("palette"),
                                  json_member<&Theme::style>("style"));
}

// Compact writers. Each member writer writes its key and value into the object being written.

/// `name` and the pane's JSON form: {"tabs":[{"path","back","forward"[,"terminals"]}...],"active":n}.
void serialize_saved_pane(base::JsonWriter& out, std::string_view name, const SavedPane& pane);

/// `name` and "left" or "right".
void serialize_pane_side(base::JsonWriter& out, std::string_view name, PaneSide side);

/// `name` and an object of the map's members in ascending byte order of their keys.
void serialize_map_field(base::JsonWriter& out, std::string_view name, const JsonMap& map);

/// `name` and the value as compact JSON.
void serialize_value_field(base::JsonWriter& out, std::string_view name, const nlohmann::json& value);

// Readers of one parsed value. A parsed value can no longer show a key that the text repeated; to refuse
// those, read the text itself with `base::read_json<T>`, which uses the same shapes.

[[nodiscard]] base::Result<Layout> deserialize_workspace_layout(const nlohmann::json& value);
/// null gives none.
[[nodiscard]] base::Result<std::optional<Workspace>> deserialize_workspace_panes(const nlohmann::json& value);
[[nodiscard]] base::Result<SavedPane> deserialize_saved_pane(const nlohmann::json& value);
/// A list of tabs.
[[nodiscard]] base::Result<std::vector<SavedTab>> deserialize_saved_tab(const nlohmann::json& value);
[[nodiscard]] base::Result<SavedTerminals> deserialize_saved_terminals(const nlohmann::json& value);
[[nodiscard]] base::Result<std::vector<SavedTerminal>> deserialize_saved_terminal_list(
    const nlohmann::json& value);
[[nodiscard]] base::Result<Theme> deserialize_theme(const nlohmann::json& value);
[[nodiscard]] base::Result<Startup> deserialize_startup(const nlohmann::json& value);

}  // namespace workspaces
