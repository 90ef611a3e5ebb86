#pragma once
/// The one splitter of path texts into segments, and the one parent, last name and join of a raw "/"-path.
///
/// Empty segments (doubled or trailing separators) never count; what "." and ".." do is the caller's rule,
/// named at each call, because it differs on purpose: an FTP or archive-browsing path resolves "..", while
/// an archive member or a device path must never leave the place it names, so ".." there refuses the whole
/// path. Parent and last name are taken at the last "/" as written: a caller that allows trailing "/"
/// removes them first.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace base {

enum class DotSegments {
  keep,           ///< "." and ".." are segments like any other; the caller judges them
  pop,            ///< "." is dropped; ".." drops the segment before it, never going above the top
  refuse_parent,  ///< "." is dropped; ".." refuses the path
  refuse,         ///< "." and ".." both refuse the path
};

/// The segments of `path` split at any character of `separators`, as views into `path`, under `rule`; none
/// when the rule refuses the path. Hold the result in a variable before looping over `*result`: a loop over
/// `*split_path(...)` would outlive the temporary.
std::optional<std::vector<std::string_view>> split_path(std::string_view path, DotSegments rule,
                                                        std::string_view separators = "/");

/// "/" followed by the segments joined with "/"; "/" when there are none.
std::string rooted_path(const std::vector<std::string_view>& segments);

/// `path` with empty and "." segments dropped and each ".." removing the segment before it (never climbing
/// above "/"); the result begins with "/" and has no trailing "/" ("/" alone stays "/"). For server paths,
/// where ".." is the folder above as the server reads it (`DotSegments::pop`).
std::string normalize_slash_path(std::string_view path);

/// The text before the last "/": "/" for a top-level item ("/a"); none for "/" itself and for a text
/// without "/".
std::optional<std::string_view> parent_path(std::string_view path);

/// The text after the last "/"; the whole text when it holds none.
std::string_view last_segment(std::string_view path);

/// `name` below `folder` with one "/" between them ("/" + `name` below "/" or below an empty folder).
std::string child_path(std::string_view folder, std::string_view name);

/// The `attempt`-th other name for a taken `name` (attempt 1 and up): the name cut before its first "."
/// that is not its first character, then " (copy)" for attempt 1 and " (copy N)" from 2 on, then the rest
/// ("a.b.c" gives "a (copy).b.c", then "a (copy 2).b.c").
std::string copy_name(std::string_view name, int attempt);

}  // namespace base
