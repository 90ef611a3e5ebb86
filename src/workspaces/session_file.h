#pragma once
/// A window's session file: the two panes it showed, their tabs with histories and each tab's terminals.
/// A window without a workspace keeps it in "session.json" of the data folder, pretty-printed with the keys
/// of every object in ascending byte order; its layout settings stay in the settings file.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "workspaces/layout.h"

namespace workspaces {

/// The whole saved session of one window.
struct Live {
  std::uint32_t version = 1;           ///< always 1
  std::optional<Workspace> workspace;  ///< none until something was saved
  JsonMap view;                        ///< the window's own layout settings

  friend bool operator==(const Live&, const Live&) = default;
};

/// "<data folder>/session.json": the session of a window without a workspace.
std::string no_workspace_session_path(const std::string& data_folder);

/// "<workspaces folder>/state/<id>.json": the session of a window on that workspace.
std::string session_path(const std::string& workspaces_folder, std::string_view id);

/// A compact JSON text laid out with two spaces per level, ": " after keys, "{}" and "[]" when empty, the
/// members kept in the text's order, and one final line feed. `compact` must be valid JSON.
std::string pretty_in_order(const std::string& compact);

/// The generic JSON tree of a `Workspace`: every object's keys in ascending byte order, a tab without
/// terminals without "terminals", a terminal without scrollback without "scrollback".
nlohmann::json workspace_tree(const Workspace& workspace);

/// Reads a session file; every fault gives `fallback`, silently: a missing or unreadable file, a JSON fault
/// (a leading byte-order mark, text after the value, ill-formed UTF-8), a "version" other than the integer
/// 1, a record that does not decode, or a "view" (after the retired settings keys are rewritten) holding a
/// key that is not a layout setting or a value the settings check refuses.
Live read_session_file(const std::string& path, const Live& fallback);

/// Writes the session of a window without a workspace: {"version": 1, "workspace": tree or null}, pretty,
/// ending with a line feed, replaced atomically (mode 0600, the folder 0700). With `restore` false (the
/// window was started on a folder) nothing is written and the call succeeds. Ill-formed UTF-8 in a text is
/// written as U+FFFD, so the file always reads back. Fails with the atomic write's message.
[[nodiscard]] base::Status save_no_workspace_session(const std::string& data_folder, bool restore,
                                                     const Live& live);

/// Writes the session of a window on workspace `id`: {"version", "workspace" (null when none), "view"} in
/// this order, every record's keys in declaration order, pretty, replaced atomically (0600). Fails with the
/// atomic write's message.
[[nodiscard]] base::Status save_workspace_session(const std::string& workspaces_folder, std::string_view id,
                                                  const Live& live);

}  // namespace workspaces
