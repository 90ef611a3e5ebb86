#pragma once
/// One workspace: its file workspaces/<id>.json and the same record, without white space, in the
/// interface's form.

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "base/result.h"
#include "workspaces/layout.h"

namespace workspaces {

/// A workspace. The members' order is the order of the keys in its file and in its interface form; `extra`
/// holds every other top-level key of the file, written back after "updated".
struct Definition {
  std::uint32_t schema_version = 1;
  std::string id;
  std::string name;
  std::string icon;
  std::string color;
  Theme theme;
  JsonMap settings;  ///< overrides of the user's settings
  Layout layout;
  Startup startup = Startup::resume;
  std::uint64_t created = 0;  ///< seconds since 1970
  std::uint64_t updated = 0;
  JsonMap extra;

  friend bool operator==(const Definition&, const Definition&) = default;
};

/// The message of a name that trims to nothing or to more than 60 characters.
inline constexpr const char* kNameMessage = "Use a name of 1 to 60 characters";

/// Reads a parsed value into a definition: no file access, no validation. The value must be an object;
/// "schemaVersion", "id", "name", "icon", "color", "theme" and "startup" are required (the first missing in
/// that order is named); "settings" and "view" must be objects, "theme" and "layout" may also be two-element
/// arrays, "created" and "updated" unsigned integers. Further members of "theme" and "layout" are dropped;
/// other top-level members go to `extra`. Errors are the strict reader's messages.
[[nodiscard]] base::Result<Definition> read_workspace(const nlohmann::json& value);

/// Replaces the member `key` of `definition` (a key of the file's own members, "schemaVersion" to
/// "updated") with `value`, read as `read_workspace` reads that member: the same errors, ending with
/// " at `<key>`" or a path below it, and what a "theme" or "layout" value leaves out takes its default.
/// Every other member is kept; no validation. Another key is refused ("unknown field `<key>`").
[[nodiscard]] base::Status read_workspace_member(Definition& definition, std::string_view key,
                                                 const nlohmann::json& value);

/// Whether `definition` may be stored; the first failing test, in this order, gives its message: the id
/// ("invalid workspace id"), the name (`check_name`), the schema ("unsupported workspace version"), the
/// icon ("unknown icon <icon>"), the colour ("unknown colour <colour>"), the theme's values, the overrides
/// (keys, then values) and the layout view (keys, then values). Changes nothing.
[[nodiscard]] base::Status validate_workspace(const Definition& definition);

/// True for 1 to 64 bytes, each 0-9, a-f or "-".
bool is_workspace_id(std::string_view id);

/// The name without white space at either end, when that holds 1 to 60 characters (scalar values);
/// otherwise `kNameMessage`.
[[nodiscard]] base::Result<std::string> check_name(std::string_view name);

/// "<workspaces folder>/<id>.json".
std::string workspace_path(const std::string& workspaces_folder, std::string_view id);

/// The file's text: the members in order, two spaces per level, ": " after keys, "{}" and "[]" when empty,
/// "panes" null when there are none, `extra` after "updated" in key order, one final line feed. A text that
/// is not valid UTF-8 is written with U+FFFD.
std::string workspace_file_text(const Definition& definition);

/// Writes the file of the definition's id atomically (0600). Does not validate. Fails with "cannot save
/// <path>: <system error text>".
[[nodiscard]] base::Status write_workspace(const std::string& workspaces_folder, const Definition& definition);

/// The interface form: the file's members, order and values without white space.
std::string serialize_workspace(const Definition& definition);

/// A fresh id: the first 16 bytes of SHA-256 over "<nanoseconds since 1970>:<process id>:<counter>" as 32
/// lower-case hexadecimal digits. The counter is process-wide, so two calls never give the same text.
std::string new_workspace_id();

}  // namespace workspaces
