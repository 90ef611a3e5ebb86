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

#include "base/json_write.h"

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

// Compact writers. Each member writer writes its key and value into the object being written.

/// {"terminals":[{"name","named","folder"[,"scrollback"]}...],"active","shown","next_number"}; a terminal
/// without scrollback has no "scrollback" member.
void serialize_saved_terminals(base::JsonWriter& out, const SavedTerminals& terminals);

/// `name` and {"tabs":[{"path","back","forward"[,"terminals"]}...],"active":n}; a tab without terminals has
/// no "terminals" member.
void serialize_saved_pane(base::JsonWriter& out, std::string_view name, const SavedPane& pane);

/// `name` and "left" or "right".
void serialize_pane_side(base::JsonWriter& out, std::string_view name, PaneSide side);

/// `name` and an object of the map's members in ascending byte order of their keys.
void serialize_map_field(base::JsonWriter& out, std::string_view name, const JsonMap& map);

/// `name` and the value as compact JSON.
void serialize_value_field(base::JsonWriter& out, std::string_view name, const nlohmann::json& value);

}  // namespace workspaces
