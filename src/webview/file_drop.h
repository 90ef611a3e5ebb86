#pragma once
/// Drops of files from other programs: the "text/uri-list" they carry and the event the page receives.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace webview {

/// Why a drop gave the page no path.
enum class DropRefusalKind {
  no_local_file,    ///< no URI named a file on this computer: "no local file"
  not_only_local,   ///< some URIs named files on this computer, others did not: "not only local files"
  unreadable_path,  ///< a local file's path could not be named back exactly: "unreadable path"
};

/// What a drop gives the page: its paths, or when none is left, why.
struct DroppedPaths {
  std::vector<std::string> paths;
  std::optional<DropRefusalKind> refusal;  ///< set exactly when `paths` is empty
};

/// The local paths of a "text/uri-list" text (RFC 2483: one URI a line, CR LF or LF, "#" comment lines):
/// "file:" URIs with an empty host or "localhost", percent-decoded. URIs of other schemes or hosts are left
/// out; so are paths that hold NUL, are not valid UTF-8, do not begin with "/" or are refused by
/// `os::check_shown_names` (which reads a folder only for a name holding U+FFFD): the page could not name
/// such a file back exactly. Any URI left out refuses the whole drop (no path is given): "unreadable path"
/// when a local file's path was left out, else "not only local files" when other URIs were local files'
/// and "no local file" when none was. Comment lines and empty lines are not URIs.
DroppedPaths paths_from_uri_list(std::string_view text);

/// The payload of the file-drop event: {"paths": [...], "position": {"x": .., "y": ..}}, the position in
/// the page's CSS pixels from the web view's top-left corner, and, for a drop without paths, "reason":
/// "no local file", "not only local files" or "unreadable path".
std::string file_drop_payload(const DroppedPaths& drop, double x, double y);

}  // namespace webview
