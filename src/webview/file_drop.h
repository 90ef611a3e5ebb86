#pragma once
/// Drops of files from other programs: the "text/uri-list" they carry and the event the page receives.

#include <string>
#include <string_view>
#include <vector>

namespace webview {

/// The local paths of a "text/uri-list" text (RFC 2483: one URI a line, CR LF or LF, "#" comment lines):
/// "file:" URIs with an empty host or "localhost", percent-decoded. URIs of other schemes or hosts, and
/// paths that hold NUL, are not valid UTF-8 or do not begin with "/", are left out: the page could not name
/// such a file back exactly.
std::vector<std::string> paths_from_uri_list(std::string_view text);

/// The payload of the file-drop event: {"paths": [...], "position": {"x": .., "y": ..}}, the position in
/// the page's CSS pixels from the web view's top-left corner.
std::string file_drop_payload(const std::vector<std::string>& paths, double x, double y);

}  // namespace webview
