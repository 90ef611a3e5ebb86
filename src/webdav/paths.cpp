/*
 * Turns the percent-encoded path of an address into a decoded, slash-separated path, so that
 * differently encoded spellings of one resource compare equal.
 */
#include "webdav/paths.h"

#include "base/path_segments.h"
#include "base/percent_encoding.h"
#include "base/unicode.h"
#include "remote/url.h"

namespace webdav {

base::Result<std::string> decode_resource_path(std::string_view path) {
  std::string out;
  // Dot segments are judged after decoding, so "%2e%2e" is refused as ".." is.
  const auto segments = base::split_path(path, base::DotSegments::keep);
  for (const std::string_view segment : *segments) {
    const std::string decoded = *base::percent_decode(segment, base::BadEscapes::kept);
    if (!base::is_valid_utf8(decoded)) {
      return base::fail(base::ErrorKind::invalid_input, "WebDAV: invalid UTF-8 in resource address");
    }
    // A decoded "/" is refused because "a%2Fb" would otherwise become two segments, "a" and "b".
    if (decoded == "." || decoded == ".." || decoded.find('/') != std::string::npos || base::has_control(decoded)) {
      return base::fail(base::ErrorKind::invalid_input, "WebDAV: invalid resource address");
    }
    out += "/" + decoded;
  }
  // Both an empty path and "/" yield no segments and give "/"; other results carry no trailing
  // slash.
  return out.empty() ? "/" : out;
}

}  // namespace webdav
