#pragma once
/// Shortcuts as the Linux desktop knows them: a freedesktop.org Desktop Entry file of type Link, which
/// desktops open as its target. The file holds exactly "[Desktop Entry]", "Type=Link", "Name=" and "URL="
/// the target's "file" URI; it is never executable and names no program.

#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace os {

/// The file name ending of a shortcut.
inline constexpr std::string_view kShortcutSuffix = ".desktop";
/// How the temporary file of a shortcut being written begins.
inline constexpr std::string_view kShortcutTemporaryPrefix = ".plovik-shortcut-";
inline constexpr std::string_view kShortcutNoParent = "Shortcut has no parent folder";
inline constexpr std::string_view kShortcutPersistFailed = "failed to persist temporary file: ";

/// The text of a Link entry named `name` (bytes that are not UTF-8 shown as U+FFFD) whose URL is the
/// "file" URI of the absolute path `target` (every byte that needs it percent-encoded, so any path round-
/// trips), written through GLib's key file writer (which escapes line feeds, tabs and a leading space).
/// Fails when `target` is not absolute.
base::Result<std::string> link_entry_text(std::string_view name, const std::string& target);

/// Writes the Link entry of `target` at `shortcut` (absolute paths as shown to the user, each passed
/// through `system_path`, whose refusal is the failure), named after the shortcut's file name
/// without ".desktop". The text goes to a new file ".plovik-shortcut-" + six random letters or digits +
/// ".desktop" in the shortcut's folder (created exclusively, not following a link, mode 0666 less the
/// umask), is flushed to disk, and is then renamed to the shortcut without replacing anything. Every
/// failure removes the temporary file and gives a text: "Shortcut has no parent folder", the system text of
/// the temporary file's creation or write, or "failed to persist temporary file: " + the system text of the
/// rename (an existing shortcut, say).
base::Status write_link_shortcut(const std::string& target, const std::string& shortcut);

/// True when the last component of `path` has the extension "desktop" in any ASCII letter case: the text
/// after its last ".", where a component whose only "." is its first character has no extension.
bool has_shortcut_extension(std::string_view path);

/// The target of the shortcut file at `path`: the decoded path (raw bytes) of its "URL" when the file is a
/// regular file of at most 64 KiB (links followed) whose "Desktop Entry" group says "Type=Link" and whose
/// URL is a "file" URI with an empty or "localhost" host. Anything else, and a file that cannot be read or
/// parsed, gives none. No other key is read: an "Exec" line is never looked at, so nothing is ever run.
std::optional<std::string> read_link_target(const std::string& path);

}  // namespace os
