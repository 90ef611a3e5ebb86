/*
 * Turns a window's session into JSON text and back. Without a workspace the session leaves through
 * a tree built by hand from panes, tabs and terminals; on a workspace it leaves through the record
 * shape of Live and is then indented. Reading takes either layout through one strict decoder,
 * where a single fault drops the whole file in favour of the caller's fallback.
 */
#include "workspaces/session_file.h"

#include <utility>

#include "config/classes.h"
#include "config/settings.h"
#include "store/atomic_file.h"

namespace workspaces {
namespace {

nlohmann::json terminals_tree(const SavedTerminals& saved) {
  nlohmann::json terminals = nlohmann::json::array();
  for (const SavedTerminal& terminal : saved.terminals) {
    nlohmann::json one = {{"name", terminal.name}, {"named", terminal.named}, {"folder", terminal.folder}};
    if (terminal.scrollback) one["scrollback"] = *terminal.scrollback;
    terminals.push_back(std::move(one));
  }
  return {{"terminals", std::move(terminals)},
          {"active", saved.active},
          {"shown", saved.shown},
          {"next_number", saved.next_number}};
}

nlohmann::json pane_tree(const SavedPane& pane) {
  nlohmann::json tabs = nlohmann::json::array();
  for (const SavedTab& tab : pane.tabs) {
    nlohmann::json one = {{"path", tab.path}, {"back", tab.back}, {"forward", tab.forward}};
    if (tab.terminals) one["terminals"] = terminals_tree(*tab.terminals);
    tabs.push_back(std::move(one));
  }
  return {{"tabs", std::move(tabs)}, {"active", pane.active}};
}

// The type is tested first because get throws on a string. The parser stores a non-negative
// integer as unsigned, so a 1 read from text passes, while a tree built in memory from the int 1
// would not.
bool is_version_one(const nlohmann::json& version) {
  // 1.0, "1" and -1 are other values.
  return version.is_number_unsigned() && version.get<std::uint64_t>() == 1;
}

// Every key a layout setting, every value one the settings check accepts.
bool passes_layout_check(const JsonMap& view) {
  const config::Classes& classes = config::setting_classes();
  for (const auto& [key, value] : view) {
    if (!config::is_member(classes.layout, key) || !config::is_valid_setting(key, value)) return false;
  }
  return true;
}

std::optional<Live> decode_live(const nlohmann::json& value) {
  if (!value.is_object()) return std::nullopt;
  auto version = value.find("version");
  if (version == value.end() || !is_version_one(*version)) return std::nullopt;
  Live live;
  // An absent key is no fault and leaves the panes empty; a key that is there has to decode, or
  // the whole file is refused.
  if (auto workspace = value.find("workspace"); workspace != value.end()) {
    auto panes = deserialize_workspace_panes(*workspace);
    if (!panes) return std::nullopt;
    live.workspace = std::move(*panes);
  }
  if (auto view = value.find("view"); view != value.end()) {
    if (!view->is_object()) return std::nullopt;
    nlohmann::json migrated = *view;
    // Has to run before the check below, which refuses the whole file for one unknown key: a
    // retired key would otherwise cost the window its panes too.
    store::migrate_legacy_settings(migrated);
    for (auto& [key, setting] : migrated.items()) live.view.emplace(key, std::move(setting));
    if (!passes_layout_check(live.view)) return std::nullopt;
  }
  return live;
}

}  // namespace

std::string no_workspace_session_path(const std::string& data_folder) { return data_folder + "/session.json"; }

std::string session_path(const std::string& workspaces_folder, std::string_view id) {
  return workspaces_folder + "/state/" + std::string(id) + ".json";
}

std::string pretty_in_order(const std::string& compact) {
  // Plain nlohmann::json sorts its keys; the ordered type keeps {"b":1,"a":2} with "b" first.
  return nlohmann::ordered_json::parse(compact).dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) +
         "\n";
}

nlohmann::json workspace_tree(const Workspace& workspace) {
  return {{"left", pane_tree(workspace.left)},
          {"right", pane_tree(workspace.right)},
          {"active", workspace.active == PaneSide::left ? "left" : "right"}};
}

Live read_session_file(const std::string& path, const Live& fallback) {
  auto read = store::read_json_file(path);
  if (!read || !read->has_value()) return fallback;
  // A file that decodes replaces the fallback as a whole: without a "view" key the view is empty,
  // not the fallback's.
  std::optional<Live> live = decode_live(**read);
  return live ? std::move(*live) : fallback;
}

base::Status save_no_workspace_session(const std::string& data_folder, bool restore, const Live& live) {
  if (!restore) return {};
  // The layout settings in live.view are not written here, so reading this file back gives an
  // empty view.
  nlohmann::json file = {{"version", 1}, {"workspace", nullptr}};
  if (live.workspace) file["workspace"] = workspace_tree(*live.workspace);
  return store::write_atomic(no_workspace_session_path(data_folder), store::pretty_json(file),
                             store::WriteMode::replace);
}

/// {"version","workspace","view"}, "workspace" null until something was saved.
constexpr auto json_shape(const Live*) {
  using base::json_member;
  return base::json_record<Live>("Live", base::JsonForms::object, json_member<&Live::version>("version"),
                                 json_member<&Live::workspace>("workspace"), json_member<&Live::view>("view"));
}

base::Status save_workspace_session(const std::string& workspaces_folder, std::string_view id, const Live& live) {
  base::JsonWriter out;
  // The members come out in the order json_shape lists them, which a sorted nlohmann tree would
  // lose; hence the text is indented by pretty_in_order.
  base::write_json_value(out, live);
  return store::write_atomic(session_path(workspaces_folder, id), pretty_in_order(out.take()),
                             store::WriteMode::replace);
}

}  // namespace workspaces
