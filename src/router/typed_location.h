#pragma once
/// What the path box of a tab makes of typed text: `resolve_typed_location` turns it, read against the
/// tab's location, into a location text; the resolve_location command answers the folder to open, and
/// `complete_folders` (completion.h) the folders the text could continue with.
///
/// Typed forms, with a local or virtual-root base (the tab shows a folder of this computer, This PC or
/// Network):
///   "/x", "//x"          absolute paths of this computer
///   "~", "~/x"           the home folder, expanded when the location is resolved
///   "x", "x/../y", "\x"  relative to the tab's folder; ".." is left for resolution, never removed by text
///   "$HOME/x", "${HOME}", "%HOME%\x"   environment variables, expanded once, left to right
///   "This PC", "Computer", "Network"   the virtual roots, in any ASCII letter case
///   any location text    ("ssh://box/etc", "local:///x", ...) taken as it is
/// With a server base, "/x" names "/x" on the same host or connection, "~" and "~/x" name the SSH host's
/// home folder (elsewhere "~" is an ordinary name), and a relative text is joined to the tab's folder; this
/// computer is then reached only through "local://...". With an archive base (an archive is a file of this
/// computer) "/x", "~" and "~/x" are this computer's paths, and a relative text is joined to the folder
/// inside the archive. Drive letters
/// ("C:", "C:\x", "C:/x") do not exist here and are refused rather than read as some other path.

#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>


#include "base/result.h"
#include "failure/failure.h"

namespace router {

class Router;

inline constexpr std::string_view kLeaveDeviceFolder = "Use Up to leave a device folder";

/// Reads one environment variable; none when it is not set.
using EnvironmentLookup = std::function<std::optional<std::string>(const std::string& name)>;

/// The process environment.
std::optional<std::string> process_environment(const std::string& name);

/// Expands "%NAME%", "$NAME" and "${NAME}" (NAME of the "$" forms: a letter or "_", then letters, digits
/// and "_") in one pass from left to right. A variable that is not set, or whose value is not UTF-8, stays
/// as typed, as do "%%", a lone "%", "$" before any other character and "${" without "}"; a value is
/// copied as it is, never expanded again.
std::string expand_environment(std::string_view text, const EnvironmentLookup& environment);

/// The location that `input`, typed in a tab showing `base`, names. Touches no file and no server.
/// Surrounding white space (Unicode White_Space) and one pair of surrounding double quotes are removed.
/// Fails with the parser's messages (for the base or the text), "Use Up to leave a device folder" (a ".."
/// step typed in a device folder), the device decoder's messages, and for a drive letter
/// "\"<text>\" names a drive letter; drive letters do not exist on this computer".
[[nodiscard]] base::Result<std::string> resolve_typed_location(std::string_view base, std::string_view input,
                                                               const EnvironmentLookup& environment =
                                                                   process_environment);

/// The resolve_location command: the location to open for `input` typed in a tab showing `base_path`. A
/// location on another computer is answered as resolved, without connecting. Anything else is opened
/// (`backend_for_path`), resolved to its canonical form and answered when it is a folder; otherwise the
/// call fails with "<input> is not a folder" (the input exactly as sent), or with the message of the step
/// that failed.
[[nodiscard]] tl::expected<std::string, failure::Failure> resolve_location(
    Router& router, const std::string& base_path, const std::string& input, std::stop_token cancel = {},
    const EnvironmentLookup& environment = process_environment);

}  // namespace router
