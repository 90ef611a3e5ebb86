#pragma once
/// Starting further processes of this program (new windows).

#include <string>
#include <vector>

#include "os/files.h"

namespace os {

/// The running program's file (the target of /proc/self/exe). Fails with the errno of readlink.
SysResult<std::string> running_program_path();

/// Starts `program` with `arguments` (argv[0] is `program`; the arguments are handed over as they are, no
/// shell in between), standard input from /dev/null, standard output and error, the environment and the
/// current folder inherited, and every descriptor from 3 up closed in the child. A thread of its own waits
/// for the child to end, so it never stays a zombie; nothing else in the process reaps children. Answers the
/// child's pid, or the errno of the start (an exec failure included: an empty `program` gives ENOENT).
SysResult<int> spawn_detached(const std::string& program, const std::vector<std::string>& arguments);

}  // namespace os
