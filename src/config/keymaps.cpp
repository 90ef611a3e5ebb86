/*
 * Checks, migrates and completes the user's key bindings against the built-in defaults, which also
 * define the set of known action ids. A shortcut is split at its plus signs, then its last part is
 * judged as the key name and the earlier ones as modifiers. Checking reports the first problem
 * found and leaves the value alone, while migration edits it in place. The merge does no checking
 * of its own, so the check has to come before it, and migration before the check when a file may
 * still hold an id that the defaults lack.
 */
#include "config/keymaps.h"

#include <string>
#include <vector>

#include "base/unicode.h"
#include "config/defaults.h"
#include "config/settings.h"

namespace config {
namespace {

using nlohmann::json;

constexpr std::string_view kModifiers[] = {"Mod", "Ctrl", "Meta", "Alt", "Shift"};
constexpr std::string_view kReservedKeyNames[] = {"Mod",     "Ctrl",     "Meta", "Alt",     "Shift",
                                                  "Control", "AltGraph", "Fn",   "Hyper",   "Super",
                                                  "Symbol",  "OS",       "Dead", "Process", "Unidentified"};
constexpr const char* kGroups[] = {"bindings", "vim"};

template <std::size_t N>
bool contains(const std::string_view (&list)[N], std::string_view text) {
  for (const auto entry : list) {
    if (entry == text) return true;
  }
  return false;
}

// Every "+" separates, so "Mod++" is "Mod", "", "" and is refused for its empty key name.
std::vector<std::string_view> split_parts(std::string_view text) {
  std::vector<std::string_view> parts;
  for (std::size_t start = 0;;) {
    const auto plus = text.find('+', start);
    if (plus == std::string_view::npos) {
      parts.push_back(text.substr(start));
      return parts;
    }
    parts.push_back(text.substr(start, plus - start));
    start = plus + 1;
  }
}

// A lone modifier such as "Shift" fails here, because it is then the last part and its name is
// reserved.
bool is_valid_key_name(std::string_view key) {
  if (key.empty() || !base::is_valid_utf8(key)) return false;
  // The space key trims to nothing, so without its exception it would be refused as having outer
  // white space.
  if (key != " " && base::trim_white_space(key) != key) return false;
  return !base::has_control(key) && !contains(kReservedKeyNames, key);
}

// An empty array passes, which lets a file leave an action without shortcuts.
bool is_shortcut_list(const json& value) {
  if (!value.is_array()) return false;
  for (const auto& shortcut : value) {
    if (!shortcut.is_string() || !is_valid_shortcut(shortcut.get_ref<const std::string&>())) return false;
  }
  return true;
}

base::Status invalid(std::string message) { return base::fail(base::ErrorKind::invalid_input, std::move(message)); }

}  // namespace

const nlohmann::json& default_keymaps() {
  static const json defaults = parse_built_in(default_keymaps_text(), "default key bindings");
  return defaults;
}

bool is_action_id(std::string_view id) { return default_keymaps()["bindings"].contains(id); }

bool is_valid_shortcut(std::string_view shortcut) {
  const auto parts = split_parts(shortcut);
  // The split yields at least one part even for empty text, so there is a last element to read.
  if (!is_valid_key_name(parts.back())) return false;
  bool has_mod = false;
  bool has_ctrl_or_meta = false;
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    if (!contains(kModifiers, parts[i])) return false;
    for (std::size_t earlier = 0; earlier < i; ++earlier) {
      if (parts[earlier] == parts[i]) return false;
    }
    has_mod = has_mod || parts[i] == "Mod";
    has_ctrl_or_meta = has_ctrl_or_meta || parts[i] == "Ctrl" || parts[i] == "Meta";
  }
  // Order does not matter: "Ctrl+Mod+K" and "Mod+Ctrl+K" both set the two flags and are refused,
  // while "Mod+Shift+K" passes.
  return !(has_mod && has_ctrl_or_meta);
}

base::Status normalize_keymaps(const nlohmann::json& value) {
  if (auto schema = check_schema(value); !schema) return invalid("keymaps.json: " + schema.error().message);
  for (const auto& [key, member] : value.items()) {
    if (key != "schemaVersion" && key != "bindings" && key != "vim") {
      return invalid("keymaps.json: unknown group " + base::excerpt(key));
    }
  }
  for (const char* group : kGroups) {
    const auto found = value.find(group);
    if (found == value.end()) continue;
    if (!found->is_object()) return invalid(std::string("keymaps.json: ") + group + " must be an object");
    for (const auto& [action, shortcuts] : found->items()) {
      // Entries under "vim" are also looked up among the default "bindings" ids, not among the
      // default "vim" ones.
      if (!is_action_id(action)) return invalid("keymaps.json: unknown action " + base::excerpt(action));
      if (!is_shortcut_list(shortcuts)) return invalid("keymaps.json: " + action + " must be an array of shortcuts");
    }
  }
  return {};
}

bool migrate_keymaps(nlohmann::json& value) {
  if (!value.is_object()) return false;
  bool changed = false;
  for (const char* group_name : kGroups) {
    const auto group = value.find(group_name);
    if (group == value.end() || !group->is_object()) continue;
    const auto retired = group->find("spaceReport");
    if (retired == group->end()) continue;
    // The list is moved out before the erase, which destroys the element and invalidates its
    // iterator.
    json shortcuts = std::move(*retired);
    group->erase(retired);
    if (!group->contains("cleanFolder")) (*group)["cleanFolder"] = std::move(shortcuts);
    changed = true;
  }
  return changed;
}

nlohmann::json effective_keymaps(const nlohmann::json& file) {
  json effective = default_keymaps();
  for (const char* group : kGroups) {
    const auto found = file.find(group);
    if (found == file.end() || !found->is_object()) continue;
    // The file's list replaces the default one whole: ["F2"] over ["F3", "F4"] leaves just ["F2"].
    for (const auto& [action, shortcuts] : found->items()) effective[group][action] = shortcuts;
  }
  return effective;
}

}  // namespace config
