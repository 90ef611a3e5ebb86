#pragma once
/// What a terminal starts from: the program's own environment, the user's shell of the account database,
/// and the test whether a path names a program that can run.

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace os {

/// Names and values, in order.
using Environment = std::vector<std::pair<std::string, std::string>>;

/// The program's own environment as it stands now.
Environment own_environment();

/// The login shell of the account running the program (its passwd entry), or none when it has none.
std::optional<std::string> passwd_shell();

/// True when `path` names a regular file (links followed) that the program may execute.
bool is_executable_file(const std::string& path);

}  // namespace os
