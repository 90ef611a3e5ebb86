#include "workspaces/layout.h"

#include <array>

namespace workspaces {
namespace {

using base::json_member;
using base::JsonForms;
using base::JsonMissing;

constexpr auto kSavedTerminalShape = base::json_record<SavedTerminal>(
    "SavedTerminal", JsonForms::object_or_array, json_member<&SavedTerminal::name>("name"),
    json_member<&SavedTerminal::named>("named", JsonMissing::defaulted),
    json_member<&SavedTerminal::folder>("folder"),
    json_member<&SavedTerminal::scrollback>("scrollback", JsonMissing::defaulted));

constexpr auto kSavedTerminalsShape = base::json_record<SavedTerminals>(
    "SavedTerminals", JsonForms::object_or_array, json_member<&SavedTerminals::terminals>("terminals"),
    json_member<&SavedTerminals::active>("active", JsonMissing::defaulted),
    json_member<&SavedTerminals::shown>("shown", JsonMissing::defaulted),
    json_member<&SavedTerminals::next_number>("next_number", JsonMissing::defaulted));

constexpr auto kSavedTabShape = base::json_record<SavedTab>(
    "SavedTab", JsonForms::object_or_array, json_member<&SavedTab::path>("path"),
    json_member<&SavedTab::back>("back", JsonMissing::defaulted),
    json_member<&SavedTab::forward>("forward", JsonMissing::defaulted),
    json_member<&SavedTab::terminals>("terminals", JsonMissing::defaulted));

constexpr auto kSavedPaneShape = base::json_record<SavedPane>("SavedPane", JsonForms::object_or_array,
                                                              json_member<&SavedPane::tabs>("tabs"),
                                                              json_member<&SavedPane::active>("active"));

constexpr auto kWorkspaceShape = base::json_record<Workspace>(
    "Workspace", JsonForms::object_or_array, json_member<&Workspace::left>("left"),
    json_member<&Workspace::right>("right"), json_member<&Workspace::active>("active"));

constexpr auto kLayoutShape = base::json_record<Layout>(
    "Layout", JsonForms::object_or_array, json_member<&Layout::panes>("panes", JsonMissing::defaulted),
    json_member<&Layout::view>("view", JsonMissing::defaulted));

constexpr auto kThemeShape =
    base::json_record<Theme>("Theme", JsonForms::object_or_array, json_member<&Theme::palette>("palette"),
                             json_member<&Theme::style>("style"));

constexpr std::array<std::string_view, 2> kPaneSideNames = {"left", "right"};
constexpr std::array<std::string_view, 2> kStartupNames = {"resume", "layout"};

void write_texts(base::JsonWriter& out, std::string_view name, const std::vector<std::string>& texts) {
  out.key(name).begin_array();
  for (const std::string& text : texts) out.value(text);
  out.end_array();
}

void write_saved_terminal(base::JsonWriter& out, const SavedTerminal& terminal) {
  out.begin_object();
  out.key("name").value(terminal.name);
  out.key("named").value(terminal.named);
  out.key("folder").value(terminal.folder);
  if (terminal.scrollback) out.key("scrollback").value(*terminal.scrollback);
  out.end_object();
}

void write_saved_tab(base::JsonWriter& out, const SavedTab& tab) {
  out.begin_object();
  out.key("path").value(tab.path);
  write_texts(out, "back", tab.back);
  write_texts(out, "forward", tab.forward);
  if (tab.terminals) {
    out.key("terminals");
    serialize_saved_terminals(out, *tab.terminals);
  }
  out.end_object();
}

}  // namespace

base::Status read_json_value(base::JsonCursor& cursor, PaneSide& side) {
  auto index = base::read_json_named_value(cursor, "PaneSide", kPaneSideNames);
  if (!index) return base::fail(std::move(index.error()));
  side = *index == 0 ? PaneSide::left : PaneSide::right;
  return {};
}

base::Status read_json_value(base::JsonCursor& cursor, Startup& startup) {
  auto index = base::read_json_named_value(cursor, "Startup", kStartupNames);
  if (!index) return base::fail(std::move(index.error()));
  startup = *index == 0 ? Startup::resume : Startup::layout;
  return {};
}

base::Status read_json_value(base::JsonCursor& cursor, SavedTerminal& terminal) {
  return base::read_json_record(cursor, terminal, kSavedTerminalShape);
}

base::Status read_json_value(base::JsonCursor& cursor, SavedTerminals& terminals) {
  return base::read_json_record(cursor, terminals, kSavedTerminalsShape);
}

base::Status read_json_value(base::JsonCursor& cursor, SavedTab& tab) {
  return base::read_json_record(cursor, tab, kSavedTabShape);
}

base::Status read_json_value(base::JsonCursor& cursor, SavedPane& pane) {
  return base::read_json_record(cursor, pane, kSavedPaneShape);
}

base::Status read_json_value(base::JsonCursor& cursor, Workspace& workspace) {
  return base::read_json_record(cursor, workspace, kWorkspaceShape);
}

base::Status read_json_value(base::JsonCursor& cursor, Layout& layout) {
  return base::read_json_record(cursor, layout, kLayoutShape);
}

base::Status read_json_value(base::JsonCursor& cursor, Theme& theme) {
  return base::read_json_record(cursor, theme, kThemeShape);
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

void serialize_saved_terminals(base::JsonWriter& out, const SavedTerminals& terminals) {
  out.begin_object();
  out.key("terminals").begin_array();
  for (const SavedTerminal& terminal : terminals.terminals) write_saved_terminal(out, terminal);
  out.end_array();
  out.key("active").value(terminals.active);
  out.key("shown").value(terminals.shown);
  out.key("next_number").value(terminals.next_number);
  out.end_object();
}

void serialize_saved_pane(base::JsonWriter& out, std::string_view name, const SavedPane& pane) {
  out.key(name).begin_object();
  out.key("tabs").begin_array();
  for (const SavedTab& tab : pane.tabs) write_saved_tab(out, tab);
  out.end_array();
  out.key("active").value(pane.active);
  out.end_object();
}

void serialize_pane_side(base::JsonWriter& out, std::string_view name, PaneSide side) {
  out.key(name).value(side == PaneSide::left ? "left" : "right");
}

void serialize_map_field(base::JsonWriter& out, std::string_view name, const JsonMap& map) {
  out.key(name).begin_object();
  for (const auto& [key, value] : map) serialize_value_field(out, key, value);
  out.end_object();
}

void serialize_value_field(base::JsonWriter& out, std::string_view name, const nlohmann::json& value) {
  out.key(name).value(value);
}

}  // namespace workspaces
