#include "config/settings.h"

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "base/json_read.h"
#include "base/unicode.h"
#include "config/classes.h"
#include "config/defaults.h"
#include "location/location.h"

namespace config {
namespace {

using base::json_member;
using base::JsonMissing;

// --- the records --------------------------------------------------------------------------------------------
//
// The shapes of the settings that are records, as far as the check needs them. Each reads an object only;
// members a shape does not declare are passed over, since the file may carry members the check does not know.
// Whole numbers are unsigned integers (never a fraction or an exponent, not even 2.0); a text or list member
// may not be null, except the optional texts of a saved server.

struct SchemaHeader {
  std::uint64_t schema_version = 0;
};

constexpr auto json_shape(const SchemaHeader*) {
  return base::json_record<SchemaHeader>("SchemaHeader", base::JsonForms::object,
                                         json_member<&SchemaHeader::schema_version>("schemaVersion"));
}

struct PaneView {
  std::string view_mode;
  std::uint64_t zoom = 0;
};

constexpr auto json_shape(const PaneView*) {
  return base::json_record<PaneView>("PaneView", base::JsonForms::object,
                                     json_member<&PaneView::view_mode>("viewMode"),
                                     json_member<&PaneView::zoom>("zoom"));
}

struct PaneSort {
  std::string sort_key;
  bool sort_desc = false;
  bool folders_first = false;
};

constexpr auto json_shape(const PaneSort*) {
  return base::json_record<PaneSort>("PaneSort", base::JsonForms::object, json_member<&PaneSort::sort_key>("sortKey"),
                                     json_member<&PaneSort::sort_desc>("sortDesc"),
                                     json_member<&PaneSort::folders_first>("foldersFirst"));
}

/// Widths by column name; every member counts, so an unknown column is seen and refused.
using ColumnWidths = std::map<std::string, std::uint64_t>;

struct SavedServer {
  std::string target;
  std::string name;
  std::string kind;
  std::optional<std::string> color;  ///< absent and null alike: none
  std::optional<std::string> icon;
  std::string start_path;
};

constexpr auto json_shape(const SavedServer*) {
  return base::json_record<SavedServer>(
      "SavedServer", base::JsonForms::object, json_member<&SavedServer::target>("target"),
      json_member<&SavedServer::name>("name"), json_member<&SavedServer::kind>("kind"),
      json_member<&SavedServer::color>("color", JsonMissing::defaulted),
      json_member<&SavedServer::icon>("icon", JsonMissing::defaulted),
      json_member<&SavedServer::start_path>("startPath"));
}

struct RecentServer {
  std::string target;
  std::string path;
};

constexpr auto json_shape(const RecentServer*) {
  return base::json_record<RecentServer>("RecentServer", base::JsonForms::object,
                                         json_member<&RecentServer::target>("target"),
                                         json_member<&RecentServer::path>("path"));
}

struct Servers {
  std::vector<SavedServer> saved;
  std::vector<RecentServer> recent;
};

constexpr auto json_shape(const Servers*) {
  return base::json_record<Servers>("Servers", base::JsonForms::object, json_member<&Servers::saved>("saved"),
                                    json_member<&Servers::recent>("recent"));
}

struct PlaceFolder {
  std::string path;
  std::string name;
};

constexpr auto json_shape(const PlaceFolder*) {
  return base::json_record<PlaceFolder>("PlaceFolder", base::JsonForms::object,
                                        json_member<&PlaceFolder::path>("path"),
                                        json_member<&PlaceFolder::name>("name"));
}

/// A place's "icon" and "color"; every member counts, so an unknown one is seen and refused.
using PlaceStyle = std::map<std::string, std::string>;

struct SidebarPlaces {
  std::vector<std::string> order;
  std::vector<std::string> hidden;
  std::vector<PlaceFolder> folders;
  std::map<std::string, std::string> names;
  std::map<std::string, PlaceStyle> styles;  ///< absent: none; null is refused as for every record
};

constexpr auto json_shape(const SidebarPlaces*) {
  return base::json_record<SidebarPlaces>(
      "SidebarPlaces", base::JsonForms::object, json_member<&SidebarPlaces::order>("order"),
      json_member<&SidebarPlaces::hidden>("hidden"), json_member<&SidebarPlaces::folders>("folders"),
      json_member<&SidebarPlaces::names>("names"),
      json_member<&SidebarPlaces::styles>("styles", JsonMissing::defaulted));
}

// --- text rules ---------------------------------------------------------------------------------------------

bool is_one_of(std::string_view text, std::initializer_list<std::string_view> allowed) {
  for (const auto choice : allowed) {
    if (text == choice) return true;
  }
  return false;
}

bool is_blank(std::string_view text) { return base::trim_white_space(text).empty(); }

bool has_nul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

// Every text rule below decodes UTF-8; a value built in memory with broken UTF-8 is simply refused.

// Not blank after trimming white space, and no NUL: the rule of the sidebar places record, for its texts and
// its keys alike.
bool is_place_text(std::string_view text) { return base::is_valid_utf8(text) && !is_blank(text) && !has_nul(text); }

// Not blank and no control character: the rule of a saved server's name, colour and icon.
bool is_label_text(std::string_view text) {
  return base::is_valid_utf8(text) && !is_blank(text) && !base::has_control(text);
}

bool is_lower_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

bool is_lower_hex_text(std::string_view text) {
  for (const char c : text) {
    if (!is_lower_hex(c)) return false;
  }
  return true;
}

// --- the per-pane records -----------------------------------------------------------------------------------

const std::initializer_list<std::string_view> kViewModes = {"grid", "list", "compact", "columns"};
const std::initializer_list<std::string_view> kSortKeys = {"name", "size", "type", "modified"};
const std::initializer_list<std::string_view> kColumns = {"size", "type", "modified", "permissions"};
const std::initializer_list<std::string_view> kWidthColumns = {"name", "size", "type", "modified", "permissions"};

// "left" and "right", either absent, each a side that `side_ok` accepts.
template <class Side, class SideOk>
bool is_per_pane(const std::map<std::string, Side>& sides, SideOk side_ok) {
  for (const auto& [name, side] : sides) {
    if ((name != "left" && name != "right") || !side_ok(side)) return false;
  }
  return true;
}

bool is_pane_view(const PaneView& view) { return is_one_of(view.view_mode, kViewModes) && view.zoom <= 5; }

bool is_pane_sort(const PaneSort& sort) { return is_one_of(sort.sort_key, kSortKeys); }

bool is_column_widths(const ColumnWidths& widths) {
  for (const auto& [column, width] : widths) {
    if (!is_one_of(column, kWidthColumns) || width < 80 || width > 1600) return false;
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

bool is_start_path(std::string_view text, std::string_view kind) {
  if (!base::is_valid_utf8(text) || base::has_control(text)) return false;
  if (text.empty() || starts_with(text, "/")) return true;
  const bool connection_kind = kind == "ftp" || kind == "webdav" || kind == "s3";
  return !connection_kind && (text == "~" || starts_with(text, "~/"));
}

bool is_saved_server(const SavedServer& server) {
  if (!is_server_target(server.target) || !is_label_text(server.name)) return false;
  if (!is_one_of(server.kind, {"ssh", "ftp", "s3", "webdav", "gdrive"})) return false;
  if (!kind_matches_target(server.kind, server.target)) return false;
  for (const auto* optional : {&server.color, &server.icon}) {
    if (*optional && !is_label_text(**optional)) return false;
  }
  return is_start_path(server.start_path, server.kind);
}

// The location root that a recent server's path must begin with.
std::string location_root(std::string_view target) {
  if (const auto* prefix = connection_prefix(target)) {
    return std::string(prefix->kind) + "://" + std::string(target.substr(prefix->target_prefix.size())) + "/";
  }
  if (is_gdrive_target(target)) return "gdrive://" + std::string(target.substr(7)) + "/";
  return "ssh://" + std::string(target) + "/";
}

bool is_recent_server(const RecentServer& server) {
  return is_server_target(server.target) && !has_nul(server.path) &&
         starts_with(server.path, location_root(server.target));
}

// Every element passes `element_ok` and has a distinct `key(element)`.
template <class Element, class ElementOk, class Key>
bool is_unique_list(const std::vector<Element>& list, ElementOk element_ok, Key key) {
  std::set<std::string_view> seen;
  for (const auto& element : list) {
    if (!element_ok(element) || !seen.insert(key(element)).second) return false;
  }
  return true;
}

constexpr std::size_t kMaxRecentServers = 20;

bool is_servers(const Servers& servers) {
  const auto target = [](const auto& server) -> std::string_view { return server.target; };
  return is_unique_list(servers.saved, is_saved_server, target) &&
         is_unique_list(servers.recent, is_recent_server, target) && servers.recent.size() <= kMaxRecentServers;
}

// --- the sidebar places record ------------------------------------------------------------------------------

bool is_distinct_place_list(const std::vector<std::string>& list) {
  return is_unique_list(list, is_place_text, [](const std::string& text) -> std::string_view { return text; });
}

bool is_place_style(const PlaceStyle& style) {
  const auto& classes = setting_classes();
  for (const auto& [member, name] : style) {
    const bool known = member == "icon" ? is_member(classes.icons, name)
                                        : member == "color" && is_member(classes.colors, name);
    if (!known) return false;
  }
  return true;
}

bool is_sidebar_places(const SidebarPlaces& places) {
  if (!is_distinct_place_list(places.order) || !is_distinct_place_list(places.hidden)) return false;
  const auto folder_ok = [](const PlaceFolder& folder) {
    return is_place_text(folder.path) && is_place_text(folder.name);
  };
  const auto path = [](const PlaceFolder& folder) -> std::string_view { return folder.path; };
  if (!is_unique_list(places.folders, folder_ok, path)) return false;
  for (const auto& [key, name] : places.names) {
    if (!is_place_text(key) || !is_place_text(name)) return false;
  }
  for (const auto& [key, style] : places.styles) {
    if (!is_place_text(key) || !is_place_style(style)) return false;
  }
  return true;
}

// --- the rule table -----------------------------------------------------------------------------------------

/// Reads one setting's value at the cursor and tells whether the setting's rule accepts it. A value of
/// another shape is refused as one that breaks the rule; the reader's own message is not shown, since the
/// file's messages name the setting only.
using Rule = std::function<bool(base::JsonCursor&)>;

template <class T, class Check>
Rule rule_of(Check check) {
  return [check](base::JsonCursor& cursor) {
    T value{};
    return base::read_json_value(cursor, value).has_value() && check(value);
  };
}

Rule one_of(std::initializer_list<std::string_view> allowed) {
  std::vector<std::string> choices(allowed.begin(), allowed.end());
  return rule_of<std::string>([choices = std::move(choices)](const std::string& text) {
    for (const auto& choice : choices) {
      if (text == choice) return true;
    }
    return false;
  });
}

// Any number, whole or not, within [low, high].
Rule number_in(double low, double high) {
  return rule_of<double>([low, high](double number) { return number >= low && number <= high; });
}

Rule whole_number_in(std::uint64_t low, std::uint64_t high) {
  return rule_of<std::uint64_t>([low, high](std::uint64_t number) { return number >= low && number <= high; });
}

// The empty text, or one that `text_ok` accepts.
Rule text_rule(bool (*text_ok)(std::string_view)) {
  return rule_of<std::string>(
      [text_ok](const std::string& text) { return base::is_valid_utf8(text) && (text.empty() || text_ok(text)); });
}

template <class Side>
Rule per_pane(bool (*side_ok)(const Side&)) {
  return rule_of<std::map<std::string, Side>>(
      [side_ok](const std::map<std::string, Side>& sides) { return is_per_pane(sides, side_ok); });
}

bool is_update_address(std::string_view text) { return update_endpoint_origin(text).has_value(); }

// The rule of every setting the defaults hold, by key.
const std::map<std::string, Rule, std::less<>>& rules() {
  static const std::map<std::string, Rule, std::less<>> table = [] {
    const std::map<std::string, Rule, std::less<>> own = {
        {"uiScale", rule_of<std::uint64_t>([](std::uint64_t v) { return v >= 80 && v <= 200 && v % 10 == 0; })},
        {"viewMode", one_of(kViewModes)},
        {"zoom", whole_number_in(0, 5)},
        {"paneViews", per_pane<PaneView>(is_pane_view)},
        {"sortKey", one_of(kSortKeys)},
        {"sidebarWidth", number_in(140, 600)},
        {"millerWidth", number_in(160, 480)},
        {"sidebarPlacesHeight", number_in(80, 4000)},
        {"servers", rule_of<Servers>(is_servers)},
        {"serverTabLabel", one_of({"tile", "name"})},
        {"serverReopen", one_of({"last", "start"})},
        {"workspaceSwitcher", one_of({"icon", "name"})},
        {"sidebarPlaces", rule_of<SidebarPlaces>(is_sidebar_places)},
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
        {"updateEndpoint", text_rule(is_update_address)},
        // The download page follows the update service's rule: the window opens it in a browser.
        {"downloadPage", text_rule(is_update_address)},
        {"columns", rule_of<std::vector<std::string>>([](const std::vector<std::string>& columns) {
           for (const auto& column : columns) {
             if (!is_one_of(column, kColumns)) return false;
           }
           return true;
         })},
        {"columnWidths", per_pane<ColumnWidths>(is_column_widths)},
        {"paneSorts", per_pane<PaneSort>(is_pane_sort)},
        {"collapsed", rule_of<std::vector<std::string>>([](const std::vector<std::string>&) { return true; })},
        {"previewPlace", one_of({"sidebar", "panel"})},
        {"previewWidth", number_in(240, 640)},
    };
    // The settings are the members of the defaults. One without a rule of its own is a bool like its
    // default; with another default it accepts nothing, so a setting added without its rule cannot pass.
    std::map<std::string, Rule, std::less<>> table;
    for (const auto& [key, value] : default_settings().items()) {
      if (key == "schemaVersion") continue;
      if (const auto found = own.find(key); found != own.end()) {
        table.emplace(key, found->second);
      } else if (value.is_boolean()) {
        table.emplace(key, rule_of<bool>([](bool) { return true; }));
      } else {
        table.emplace(key, [](base::JsonCursor&) { return false; });
      }
    }
    return table;
  }();
  return table;
}

const char kSchemaMessage[] = "configuration must be an object with schemaVersion: 1";

// The schema check over the tokens of the whole value. Reading the header takes no text out of the tokens.
base::Status check_schema_tokens(std::span<base::JsonToken> tokens) {
  base::JsonCursor cursor(tokens);
  SchemaHeader header;
  if (base::read_json_value(cursor, header) && header.schema_version == 1) return {};
  return base::fail(base::ErrorKind::invalid_input, kSchemaMessage);
}

}  // namespace

const nlohmann::json& default_settings() {
  static const nlohmann::json defaults = parse_built_in(default_settings_text(), "default settings");
  return defaults;
}

base::Status check_schema(const nlohmann::json& value) {
  auto tokens = base::tokenize_parsed_json(value);
  return check_schema_tokens(tokens);
}

bool is_valid_setting(std::string_view key, const nlohmann::json& value) {
  const auto& table = rules();
  const auto rule = table.find(key);
  if (rule == table.end()) return false;
  auto tokens = base::tokenize_parsed_json(value);
  base::JsonCursor cursor(tokens);
  return rule->second(cursor);
}

base::Status normalize_settings(const nlohmann::json& value) {
  auto tokens = base::tokenize_parsed_json(value);
  if (auto schema = check_schema_tokens(tokens); !schema) {
    return base::fail(schema.error().kind, "settings.json: " + schema.error().message);
  }
  const auto& table = rules();
  base::JsonCursor cursor(tokens);
  cursor.take();  // the object's start, which the schema check has seen
  // The members come in ascending byte order of their keys, so the first refused key is the one the message
  // must name.
  while (cursor.peek_kind() != base::JsonTokenKind::end_object) {
    const std::string key = cursor.take().text;
    const auto rule = table.find(key);
    if (rule == table.end()) {
      cursor.skip_value();  // "schemaVersion", and keys the defaults lack
      continue;
    }
    if (!rule->second(cursor)) {
      return base::fail(base::ErrorKind::invalid_input, "settings.json: invalid value for " + key);
    }
  }
  return {};
}

bool is_server_target(std::string_view text) {
  // One host rule with SSH locations, so a saved target can never become an ssh option either.
  if (text.find('/') != std::string_view::npos || !location::is_safe_server_target_host(text)) return false;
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
