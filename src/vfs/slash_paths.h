#pragma once
/// Names and trails of "/"-separated paths: the default name bodies of the location interface, shared by
/// every location whose paths use "/" (servers, archives, the in-memory location). Pure text functions.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "vfs/records.h"

namespace vfs {

/// The parent of a "/"-path, ignoring trailing "/": "/a/b/" gives "/a", "/a" gives "/", "~/x" gives "~";
/// "/" and "a" have none.
std::optional<std::string> parent_of(std::string_view path);

/// The last name of a "/"-path, ignoring trailing "/"; fails with "{path} has no name" when it is empty.
base::Result<std::string> default_file_name(std::string_view path);

/// `default_file_name`, or the path itself when it has no name.
std::string default_display_name(std::string_view path);

/// The trail of a "/"-path from its top down: "/a/b" gives {"/","/"}, {"a","/a"}, {"b","/a/b"}.
std::vector<Crumb> slash_breadcrumbs(std::string_view path);

/// The child `name` of `folder`. An empty name, ".", "..", or a name holding "/" or NUL fails (kind
/// `invalid_input`) with "invalid name: " and the name in double quotes with backslash escapes.
base::Result<std::string> join_slash_path(std::string_view folder, std::string_view name);

/// `text` in double quotes, with quote, backslash and control characters escaped.
std::string quoted(std::string_view text);

}  // namespace vfs
