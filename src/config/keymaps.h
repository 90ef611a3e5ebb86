#pragma once
/// The key-binding file "keymaps.json": the default bindings of every action, the shortcut grammar, the
/// check of a whole file, and the move of the retired action "spaceReport" to "cleanFolder".

#include <nlohmann/json.hpp>
#include <string_view>

#include "base/result.h"

namespace config {

/// The parsed default key bindings (parsed once).
const nlohmann::json& default_keymaps();

/// True when `id` names an action: a member of the default "bindings" group (exact, case-sensitive).
bool is_action_id(std::string_view id);

/// One shortcut: parts separated by "+" (empty parts kept), zero or more distinct modifier words ("Mod",
/// "Ctrl", "Meta", "Alt", "Shift"; "Mod" never with "Ctrl" or "Meta"), then one key name that is not empty,
/// has no white space at its ends (the key name " " excepted), no control character, and is no reserved name.
bool is_valid_shortcut(std::string_view shortcut);

/// Checks a whole key-binding object and changes nothing. Fails with "keymaps.json: " and the `check_schema`
/// message, then
/// "keymaps.json: unknown group <key>" for a top-level member other than "schemaVersion", "bindings", "vim",
/// then, group "bindings" before "vim" and members in byte order, "keymaps.json: <group> must be an object",
/// "keymaps.json: unknown action <key>" or "keymaps.json: <key> must be an array of shortcuts".
base::Status normalize_keymaps(const nlohmann::json& value);

/// Moves the entries of the retired action "spaceReport" to "cleanFolder" in each group; an existing
/// "cleanFolder" entry wins and the retired list is dropped. True when anything changed.
bool migrate_keymaps(nlohmann::json& value);

/// The default bindings with every entry of `file`'s groups put in place of the default entry of the same
/// action (or added): always "schemaVersion": 1 and both groups. `file` must have passed `normalize_keymaps`.
nlohmann::json effective_keymaps(const nlohmann::json& file);

}  // namespace config
