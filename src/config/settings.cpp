#include "config/settings.h"

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>
#include <optional>
#include <set>
#include <string>

#include "base/unicode.h"
#include "config/classes.h"
#include "config/defaults.h"
#include "location/location.h"

namespace config {
namespace {

using nlohmann::json;

// --- value shapes -------------------------------------------------------------------------------------------

// A non-negative whole number as the reader gives it: the unsigned kind, or the signed kind at or above zero.
// Floating-point numbers are never whole here, not even 2.0.
std::optional<std::uint64_t> unsigned_value(const json& value) {
  if (value.is_number_unsigned()) return value.get<std::uint64_t>();
  if (value.is_number_integer() && value.get<std::int64_t>() >= 0) {
    return static_cast<std::uint64_t>(value.get<std::int64_t>());
  }
  return std::nullopt;
}

bool is_unsigned_in(const json& value, std::uint64_t low, std::uint64_t high) {
  const auto number = unsigned_value(value);
  return number && *number >= low && *number <= high;
}

bool is_number_in(const json& value, double low, double high) {
  if (!value.is_number()) return false;
  const double number = value.get<double>();
  return number >= low && number <= high;
}

bool is_one_of(const json& value, std::initializer_list<std::string_view> allowed) {
  if (!value.is_string()) return false;
  const auto& text = value.get_ref<const std::string&>();
  for (const auto choice : allowed) {
    if (text == choice) return true;
  }
  return false;
}

// Every text check below decodes UTF-8; a value built in memory with broken UTF-8 is simply refused.
const std::string* text_of(const json& value) {
  if (!value.is_string()) return nullptr;
  const auto& text = value.get_ref<const std::string&>();
  return base::is_valid_utf8(text) ? &text : nullptr;
}

bool is_blank(std::string_view text) { return base::trim_white_space(text).empty(); }

bool has_nul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

// Not blank after trimming white space, and no NUL: the rule of the sidebar places record.
bool is_place_text(const json& value) {
  const auto* text = text_of(value);
  return text && !is_blank(*text) && !has_nul(*text);
}

// Not blank and no control character: the rule of a saved server's name, colour and icon.
bool is_label_text(const json& value) {
  const auto* text = text_of(value);
  return text && !is_blank(*text) && !base::has_control(*text);
}

bool is_lower_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

bool is_lower_hex_text(std::string_view text) {
  for (const char c : text) {
    if (!is_lower_hex(c)) return false;
  }
  return true;
}

// An object whose keys all belong to `allowed`.
bool has_only_keys(const json& object, std::initializer_list<std::string_view> allowed) {
  for (const auto& [key, member] : object.items()) {
    bool known = false;
    for (const auto name : allowed) known = known || key == name;
    if (!known) return false;
  }
  return true;
}

// --- the per-pane records -----------------------------------------------------------------------------------

const std::initializer_list<std::string_view> kViewModes = {"grid", "list", "compact", "columns"};
const std::initializer_list<std::string_view> kSortKeys = {"name", "size", "type", "modified"};
const std::initializer_list<std::string_view> kColumns = {"size", "type", "modified", "permissions"};
const std::initializer_list<std::string_view> kWidthColumns = {"name", "size", "type", "modified", "permissions"};

// "left" and "right", either absent, each an object that `side_ok` accepts.
bool is_per_pane(const json& value, const std::function<bool(const json&)>& side_ok) {
  if (!value.is_object() || !has_only_keys(value, {"left", "right"})) return false;
  for (const auto& [key, side] : value.items()) {
    if (!side.is_object() || !side_ok(side)) return false;
  }
  return true;
}

bool is_pane_view(const json& side) {
  return side.contains("viewMode") && is_one_of(side["viewMode"], kViewModes) && side.contains("zoom") &&
         is_unsigned_in(side["zoom"], 0, 5);
}

bool is_pane_sort(const json& side) {
  return side.contains("sortKey") && is_one_of(side["sortKey"], kSortKeys) && side.contains("sortDesc") &&
         side["sortDesc"].is_boolean() && side.contains("foldersFirst") && side["foldersFirst"].is_boolean();
}

bool is_column_widths(const json& side) {
  if (!has_only_keys(side, kWidthColumns)) return false;
  for (const auto& [key, width] : side.items()) {
    if (!is_unsigned_in(width, 80, 1600)) return false;
  }
  return true;
}

bool is_column_list(const json& value) {
  if (!value.is_array()) return false;
  for (const auto& column : value) {
    if (!is_one_of(column, kColumns)) return false;
  }
  return true;
}

bool is_string_list(const json& value) {
  if (!value.is_array()) return false;
  for (const auto& entry : value) {
    if (!entry.is_string()) return false;
  }
  return true;
}

// --- the servers record -------------------------------------------------------------------------------------

bool starts_with(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

// The kinds of target that name a saved connection by its 64-digit id.
struct ConnectionPrefix {
  std::string_view target_prefix;  // "ftp:"
  std::string_view kind;           // "ftp"
};
constexpr ConnectionPrefix kConnectionPrefixes[] = {{"ftp:", "ftp"}, {"s3:", "s3"}, {"webdav:", "webdav"}};

const ConnectionPrefix* connection_prefix(std::string_view target) {
  for (const auto& prefix : kConnectionPrefixes) {
    if (starts_with(target, prefix.target_prefix)) return &prefix;
  }
  return nullptr;
}

bool is_gdrive_target(std::string_view target) { return starts_with(target, "gdrive:") && target.size() > 7; }

bool kind_matches_target(std::string_view kind, std::string_view target) {
  const auto* prefix = connection_prefix(target);
  if (kind == "ssh") return prefix == nullptr && !is_gdrive_target(target);
  if (kind == "gdrive") return is_gdrive_target(target);
  // The target has passed `is_server_target`, so a connection prefix implies the 64 digits.
  return prefix != nullptr && prefix->kind == kind;
}

bool is_start_path(const json& value, std::string_view kind) {
  const auto* text = text_of(value);
  if (!text || base::has_control(*text)) return false;
  if (text->empty() || starts_with(*text, "/")) return true;
  const bool connection_kind = kind == "ftp" || kind == "webdav" || kind == "s3";
  return !connection_kind && (*text == "~" || starts_with(*text, "~/"));
}

bool is_saved_server(const json& server) {
  if (!server.is_object()) return false;
  if (!server.contains("target") || !server["target"].is_string()) return false;
  const auto& target = server["target"].get_ref<const std::string&>();
  if (!is_server_target(target)) return false;
  if (!server.contains("name") || !is_label_text(server["name"])) return false;
  if (!server.contains("kind") || !is_one_of(server["kind"], {"ssh", "ftp", "s3", "webdav", "gdrive"})) return false;
  const auto& kind = server["kind"].get_ref<const std::string&>();
  if (!kind_matches_target(kind, target)) return false;
  for (const char* optional : {"color", "icon"}) {
    if (server.contains(optional) && !server[optional].is_null() && !is_label_text(server[optional])) return false;
  }
  return server.contains("startPath") && is_start_path(server["startPath"], kind);
}

// The location root that a recent server's path must begin with.
std::string location_root(std::string_view target) {
  if (const auto* prefix = connection_prefix(target)) {
    return std::string(prefix->kind) + "://" + std::string(target.substr(prefix->target_prefix.size())) + "/";
  }
  if (is_gdrive_target(target)) return "gdrive://" + std::string(target.substr(7)) + "/";
  return "ssh://" + std::string(target) + "/";
}

bool is_recent_server(const json& server) {
  if (!server.is_object()) return false;
  if (!server.contains("target") || !server["target"].is_string()) return false;
  const auto& target = server["target"].get_ref<const std::string&>();
  if (!is_server_target(target)) return false;
  if (!server.contains("path") || !server["path"].is_string()) return false;
  const auto& path = server["path"].get_ref<const std::string&>();
  return !has_nul(path) && starts_with(path, location_root(target));
}

// Every element passes `element_ok` and has a distinct string member `key`.
bool is_unique_list(const json& list, const char* key, bool (*element_ok)(const json&)) {
  if (!list.is_array()) return false;
  std::set<std::string> seen;
  for (const auto& element : list) {
    if (!element_ok(element)) return false;
    if (!seen.insert(element[key].get<std::string>()).second) return false;
  }
  return true;
}

constexpr std::size_t kMaxRecentServers = 20;

bool is_servers(const json& value) {
  if (!value.is_object() || !value.contains("saved") || !value.contains("recent")) return false;
  if (!is_unique_list(value["saved"], "target", is_saved_server)) return false;
  return is_unique_list(value["recent"], "target", is_recent_server) && value["recent"].size() <= kMaxRecentServers;
}

// --- the sidebar places record ------------------------------------------------------------------------------

bool is_distinct_place_list(const json& value) {
  if (!value.is_array()) return false;
  std::set<std::string> seen;
  for (const auto& entry : value) {
    if (!is_place_text(entry) || !seen.insert(entry.get<std::string>()).second) return false;
  }
  return true;
}

bool is_folder(const json& folder) {
  return folder.is_object() && folder.contains("path") && is_place_text(folder["path"]) && folder.contains("name") &&
         is_place_text(folder["name"]);
}

bool is_place_key(const std::string& key) { return base::is_valid_utf8(key) && !is_blank(key) && !has_nul(key); }

bool is_place_names(const json& value) {
  if (!value.is_object()) return false;
  for (const auto& [key, name] : value.items()) {
    if (!is_place_key(key) || !is_place_text(name)) return false;
  }
  return true;
}

bool is_place_style(const json& style) {
  if (!style.is_object() || !has_only_keys(style, {"icon", "color"})) return false;
  const auto& classes = setting_classes();
  if (style.contains("icon") &&
      !(style["icon"].is_string() && is_member(classes.icons, style["icon"].get<std::string>()))) {
    return false;
  }
  return !style.contains("color") ||
         (style["color"].is_string() && is_member(classes.colors, style["color"].get<std::string>()));
}

bool is_place_styles(const json& value) {
  if (!value.is_object()) return false;
  for (const auto& [key, style] : value.items()) {
    if (!is_place_key(key) || !is_place_style(style)) return false;
  }
  return true;
}

bool is_sidebar_places(const json& value) {
  if (!value.is_object()) return false;
  for (const char* required : {"order", "hidden", "folders", "names"}) {
    if (!value.contains(required)) return false;
  }
  if (!is_distinct_place_list(value["order"]) || !is_distinct_place_list(value["hidden"])) return false;
  if (!is_unique_list(value["folders"], "path", is_folder)) return false;
  if (!is_place_names(value["names"])) return false;
  return !value.contains("styles") || is_place_styles(value["styles"]);
}

// --- the rule table -----------------------------------------------------------------------------------------

using Rule = std::function<bool(const json&)>;

Rule one_of(std::initializer_list<std::string_view> allowed) {
  std::vector<std::string> choices(allowed.begin(), allowed.end());
  return [choices](const json& value) {
    if (!value.is_string()) return false;
    for (const auto& choice : choices) {
      if (value.get_ref<const std::string&>() == choice) return true;
    }
    return false;
  };
}

Rule number_in(double low, double high) {
  return [low, high](const json& value) { return is_number_in(value, low, high); };
}

Rule text_rule(bool (*text_ok)(std::string_view)) {
  return [text_ok](const json& value) {
    const auto* text = text_of(value);
    return text && (text->empty() || text_ok(*text));
  };
}

// The settings whose rule is more than "a bool, like its default".
const std::map<std::string, Rule, std::less<>>& rules() {
  static const std::map<std::string, Rule, std::less<>> table = {
      {"uiScale", [](const json& v) { return is_unsigned_in(v, 80, 200) && unsigned_value(v).value() % 10 == 0; }},
      {"viewMode", one_of(kViewModes)},
      {"zoom", [](const json& v) { return is_unsigned_in(v, 0, 5); }},
      {"paneViews", [](const json& v) { return is_per_pane(v, is_pane_view); }},
      {"sortKey", one_of(kSortKeys)},
      {"sidebarWidth", number_in(140, 600)},
      {"millerWidth", number_in(160, 480)},
      {"sidebarPlacesHeight", number_in(80, 4000)},
      {"servers", is_servers},
      {"serverTabLabel", one_of({"tile", "name"})},
      {"serverReopen", one_of({"last", "start"})},
      {"workspaceSwitcher", one_of({"icon", "name"})},
      {"sidebarPlaces", is_sidebar_places},
      {"tabDisplay", one_of({"scrollable", "compact"})},
      {"searchLayout", one_of({"tree", "grouped", "flat"})},
      {"splitRatio", number_in(0.1, 0.9)},
      {"commandBar", one_of({"top", "bottom", "hidden"})},
      {"terminalHeight", number_in(120, 4000)},
      {"terminalListWidth", number_in(120, 480)},
      {"terminalPlacement", one_of({"pane", "full"})},
      {"theme", one_of({"auto", "light", "dark"})},
      {"palette", one_of({"plovik", "fjord", "midnight", "aurora", "moss", "dune", "ember", "blossom", "porcelain",
                          "lagoon", "solstice", "inkstone"})},
      {"keyMode", one_of({"standard", "vim"})},
      {"openFolders", one_of({"tab", "window"})},
      {"skippedUpdate", text_rule(is_version_text)},
      {"installId", text_rule(is_install_id)},
      {"updateEndpoint", text_rule([](std::string_view text) { return update_endpoint_origin(text).has_value(); })},
      // The download page follows the update service's rule: the window opens it in a browser.
      {"downloadPage", text_rule([](std::string_view text) { return update_endpoint_origin(text).has_value(); })},
      {"columns", is_column_list},
      {"columnWidths", [](const json& v) { return is_per_pane(v, is_column_widths); }},
      {"paneSorts", [](const json& v) { return is_per_pane(v, is_pane_sort); }},
      {"collapsed", is_string_list},
      {"previewPlace", one_of({"sidebar", "panel"})},
      {"previewWidth", number_in(240, 640)},
  };
  return table;
}

}  // namespace

const nlohmann::json& default_settings() {
  static const json defaults = parse_built_in(default_settings_text(), "default settings");
  return defaults;
}

base::Status check_schema(const nlohmann::json& value) {
  if (value.is_object()) {
    const auto found = value.find("schemaVersion");
    if (found != value.end()) {
      const auto version = unsigned_value(*found);
      if (version && *version == 1) return {};
    }
  }
  return base::fail(base::ErrorKind::invalid_input, "configuration must be an object with schemaVersion: 1");
}

bool is_valid_setting(std::string_view key, const nlohmann::json& value) {
  const auto& defaults = default_settings();
  const auto found = defaults.find(std::string(key));
  if (found == defaults.end() || key == "schemaVersion") return false;
  const auto& table = rules();
  if (const auto rule = table.find(key); rule != table.end()) return rule->second(value);
  return found->is_boolean() && value.is_boolean();
}

base::Status normalize_settings(const nlohmann::json& value) {
  if (auto schema = check_schema(value); !schema) return schema;
  const auto& defaults = default_settings();
  // The object keeps its members in byte order, so the first refused key is the one the message must name.
  for (const auto& [key, member] : value.items()) {
    if (key == "schemaVersion" || !defaults.contains(key)) continue;
    if (!is_valid_setting(key, member)) {
      return base::fail(base::ErrorKind::invalid_input, "settings.json: invalid value for " + key);
    }
  }
  return {};
}

bool is_server_target(std::string_view text) {
  // One host rule with SSH locations, so a saved target can never become an ssh option either.
  if (text.find('/') != std::string_view::npos || !router::is_safe_server_target_host(text)) return false;
  if (const auto* prefix = connection_prefix(text)) {
    const auto id = text.substr(prefix->target_prefix.size());
    return id.size() == 64 && is_lower_hex_text(id);
  }
  return true;
}

bool is_version_text(std::string_view text) {
  if (text.size() > 32) return false;
  int groups = 0;
  std::size_t digits = 0;
  for (const char c : text) {
    if (c == '.') {
      if (digits == 0) return false;
      ++groups;
      digits = 0;
    } else if (c >= '0' && c <= '9') {
      ++digits;
    } else {
      return false;
    }
  }
  return digits > 0 && groups == 2;
}

bool is_install_id(std::string_view text) {
  if (text.size() != 36) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const bool dash_position = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash_position ? text[i] != '-' : !is_lower_hex(text[i])) return false;
  }
  return true;
}

namespace {

bool is_ascii_alnum(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Characters of a URL that may stand in the policy header and in a script literal unchanged: no white
// space or control character, nothing outside ASCII, no quote, backslash, separator of header values or
// directives.
bool is_plain_url_character(char c) {
  const auto byte = static_cast<unsigned char>(c);
  if (byte <= 0x20 || byte >= 0x7f) return false;
  return std::string_view("\"'\\;,<>`{}|^").find(c) == std::string_view::npos;
}

bool is_port(std::string_view text) {
  if (text.empty() || text.size() > 5) return false;
  unsigned value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  return value >= 1 && value <= 65535;
}

}  // namespace

std::optional<std::string> update_endpoint_origin(std::string_view text) {
  if (text.size() > 2048) return std::nullopt;
  for (const char c : text) {
    if (!is_plain_url_character(c)) return std::nullopt;
  }
  std::string_view scheme;
  if (text.starts_with("https://")) {
    scheme = "https";
  } else if (text.starts_with("http://")) {
    scheme = "http";
  } else {
    return std::nullopt;
  }
  const auto rest = text.substr(scheme.size() + 3);
  const auto authority = rest.substr(0, rest.find_first_of("/?#"));
  std::string_view host = authority;
  std::string_view port;
  if (authority.starts_with('[')) {
    const auto close = authority.find(']');
    if (close == std::string_view::npos || close < 3) return std::nullopt;
    host = authority.substr(0, close + 1);
    for (const char c : host.substr(1, host.size() - 2)) {
      if (!is_lower_hex(ascii_lower(c)) && c != ':' && c != '.') return std::nullopt;
    }
    const auto after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return std::nullopt;
      port = after.substr(1);
      if (!is_port(port)) return std::nullopt;
    }
  } else {
    const auto colon = authority.find(':');
    if (colon != std::string_view::npos) {
      host = authority.substr(0, colon);
      port = authority.substr(colon + 1);
      if (!is_port(port)) return std::nullopt;
    }
    if (host.empty() || host.front() == '.' || host.front() == '-') return std::nullopt;
    for (const char c : host) {
      if (!is_ascii_alnum(c) && c != '-' && c != '.') return std::nullopt;
    }
  }
  std::string origin(scheme);
  origin += "://";
  for (const char c : authority) origin += ascii_lower(c);
  // Plain HTTP carries the check in the clear: only a service on this machine, for tests, may use it.
  if (scheme == "http") {
    std::string lowered_host;
    for (const char c : host) lowered_host += ascii_lower(c);
    if (lowered_host != "127.0.0.1" && lowered_host != "[::1]" && lowered_host != "localhost") return std::nullopt;
  }
  return origin;
}

}  // namespace config
