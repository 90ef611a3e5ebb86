#pragma once
/// The paths of WebDAV locations.

#include <string>
#include <string_view>

#include "base/result.h"

namespace webdav {

/// The location path of a resource address path: split at "/", empty segments skipped, each segment
/// percent-decoded, the result "/" followed by the decoded segments joined with "/". A segment that does not
/// decode to UTF-8 gives "WebDAV: invalid UTF-8 in resource address"; one that decodes to ".", "..", or
/// text holding "/" or a control character gives "WebDAV: invalid resource address".
[[nodiscard]] base::Result<std::string> decode_resource_path(std::string_view path);

}  // namespace webdav
