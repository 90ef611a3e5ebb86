#include "workspaces/layout.h"

namespace workspaces {
namespace {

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
