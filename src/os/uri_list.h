#pragma once
/// The "text/uri-list" form (RFC 2483) that drops and the desktop clipboard carry, and the local paths of
/// its "file" URIs. One reader for both, so a list means the same wherever it arrives.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace os {

/// The URIs of a list, in order: one a line, lines ended by CR LF or LF, blanks and tabs around a URI
/// ignored, empty lines and lines beginning with "#" (comments) left out.
std::vector<std::string_view> uri_list_lines(std::string_view text);

/// The local path (percent-decoded bytes) of a "file" URI whose host is empty or "localhost" (scheme and
/// host in any case); none for any other URI, one without a path, or a bad percent escape. A query or
/// fragment is not part of the path.
std::optional<std::string> local_path_of_file_uri(std::string_view uri);

}  // namespace os
