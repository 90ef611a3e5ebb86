/*
 * Reads and writes the JSON forms of a window's layout, a theme and the start-up choice. The two
 * enums have hand-written readers here, while the records go through the shapes in the header. The
 * `deserialize_` functions each fix the type for `base::read_parsed_json`, and the `serialize_`
 * functions add one key and its value to an object the caller has already begun.
 */
#include "workspaces/layout.h"

#include <array>

namespace workspaces {
namespace {

// The position ties a name to its enumerator: the readers below take 0 as the first and anything
// else as the second, so a further name needs its own case there.
constexpr std::array<std::string_view, 2> kPaneSideNames = {"left", "right"};
constexpr std::array<std::string_view, 2> kStartupNames = {"resume", "layout"};

}  // namespace

base::Status read_json_value(base::JsonCursor& cursor, PaneSide& side) {
  auto index = base::read_json_named_value(cursor, "PaneSide", kPaneSideNames);
  if (!index) return base::fail(std::move(index.error()));
  // Reached only after a successful read, so a failure leaves `side` as it was.
  side = *index == 0 ? PaneSide::left : PaneSide::right;
  return {};
}

void write_json_value(base::JsonWriter& out, PaneSide side) {
  out.value(kPaneSideNames[side == PaneSide::left ? 0 : 1]);
}

// The start-up choice has no writer beside it: the definition's writer spells "resume" and
// "layout" itself, and has to match `kStartupNames`.
base::Status read_json_value(base::JsonCursor& cursor, Startup& startup) {
  auto index = base::read_json_named_value(cursor, "Startup", kStartupNames);
  if (!index) return base::fail(std::move(index.error()));
  startup = *index == 0 ? Startup::resume : Startup::layout;
  return {};
}

base::Result<Layout> deserialize_workspace_layout(const nlohmann::json& value) {
  return base::read_parsed_json<Layout>(value);
}

base::Result<std::optional<Workspace>> deserialize_workspace_panes(const nlohmann::json& value) {
  return base::read_parsed_json<std::optional<Workspace>>(value);
}

base::Result<SavedPane> deserialize_saved_pane(const nlohmann::json& value) {
  return base::read_parsed_json<SavedPane>(value);
}

base::Result<std::vector<SavedTab>> deserialize_saved_tab(const nlohmann::json& value) {
  return base::read_parsed_json<std::vector<SavedTab>>(value);
}

base::Result<SavedTerminals> deserialize_saved_terminals(const nlohmann::json& value) {
  return base::read_parsed_json<SavedTerminals>(value);
}

base::Result<std::vector<SavedTerminal>> deserialize_saved_terminal_list(const nlohmann::json& value) {
  return base::read_parsed_json<std::vector<SavedTerminal>>(value);
}

base::Result<Theme> deserialize_theme(const nlohmann::json& value) {
  return base::read_parsed_json<Theme>(value);
}

base::Result<Startup> deserialize_startup(const nlohmann::json& value) {
  return base::read_parsed_json<Startup>(value);
}

void serialize_saved_pane(base::JsonWriter& out, std::string_view name, const SavedPane& pane) {
  out.key(name);
  base::write_json_value(out, pane);
}

void serialize_pane_side(base::JsonWriter& out, std::string_view name, PaneSide side) {
  out.key(name);
  write_json_value(out, side);
}

// The ascending key order comes from the map itself; nothing is sorted here.
void serialize_map_field(base::JsonWriter& out, std::string_view name, const JsonMap& map) {
  out.key(name);
  base::write_json_value(out, map);
}

void serialize_value_field(base::JsonWriter& out, std::string_view name, const nlohmann::json& value) {
  out.key(name).value(value);
}

}  // namespace workspaces
