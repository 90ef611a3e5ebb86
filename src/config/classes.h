#pragma once
/// The setting class table: which home each setting has (the settings file, a workspace's theme, its layout,
/// or its overrides), and the only icon and colour names a workspace or a sidebar place may bear.

#include <string>
#include <string_view>
#include <vector>

namespace config {

/// The parsed table; every list keeps the order of the built-in JSON text.
struct Classes {
  std::vector<std::string> global;
  std::vector<std::string> theme;
  std::vector<std::string> layout;
  std::vector<std::string> overridable;
  std::vector<std::string> icons;
  std::vector<std::string> colors;
};

/// The process-wide table, parsed on first use (safe for concurrent first callers). Never fails: the text
/// is part of the program, and a parse failure stops the program naming "workspace.json".
const Classes& setting_classes();

/// True when `text` equals an entry of `list` exactly (same bytes; no trimming, no case folding).
bool is_member(const std::vector<std::string>& list, std::string_view text);

}  // namespace config
