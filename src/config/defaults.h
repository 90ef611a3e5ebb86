#pragma once
/// The texts built into the program: the default settings, the default key bindings and the setting class
/// table. Each is one JSON document; the parsed forms are in settings.h, keymaps.h and classes.h.

#include <string_view>

#include <nlohmann/json.hpp>

namespace config {

/// The default settings: "schemaVersion": 1 and every setting with its default value.
std::string_view default_settings_text();

/// The default key bindings: "schemaVersion": 1, "bindings" with every action id, "vim" with 23 actions.
std::string_view default_keymaps_text();

/// The setting class table: the lists "global", "theme", "layout", "overridable", "icons" and "colors".
std::string_view setting_classes_text();

/// Parses one of the texts above, `name` saying which. A text that does not parse is a defect of the build:
/// the process writes "built-in <name> does not parse: <error>" to standard error and aborts.
nlohmann::json parse_built_in(std::string_view text, std::string_view name);

}  // namespace config
