#pragma once
/// Single shell lines run on an SFTP host, each through an ssh process of its own. The line never travels
/// in ssh's command line: ssh runs a fixed remote command that reads one line from its standard input and
/// evaluates it, and the line is written there, so it passes through no joining of arguments and no local
/// quoting. What the caller writes after the line reaches the evaluated command.

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "base/result.h"
#include "base/shell_quote.h"
#include "os/child_process.h"
#include "sshfs/sftp_fs.h"

namespace sshfs {

/// The remote command: "sh -c 'IFS= read -r s && eval "$s"'".
inline constexpr std::string_view kEvalLine = "sh -c 'IFS= read -r s && eval \"$s\"'";

/// The line that finds out what the host's find, grep and xargs understand.
inline constexpr std::string_view kProbeLine =
    "find / -maxdepth 0 -printf 'find:ok\\n' 2>/dev/null; printf 'x\\n' | LC_ALL=C grep -H -n -Z -m 1 -E -e x "
    "2>/dev/null | tr '\\000' '@'; printf 'a\\000' | xargs -0 -r printf 'xargs:%s\\n' 2>/dev/null";

/// A started remote line: the ssh child and the parent's ends of its pipes (input still open).
struct RemoteShell {
  std::shared_ptr<os::ChildProcess> child;
  os::UniqueFd input;
  os::UniqueFd output;
  os::UniqueFd error;
};

using base::shell_quote;

/// Starts ssh for the location's host with the evaluating command and writes `line` and a line feed to
/// it. Fails with "the search cannot be written as one shell line" for a line holding a line feed, "cannot
/// start ssh: {reason}", or "{host}: {reason}" when the line cannot be written (the child is then ended).
base::Result<RemoteShell> remote_shell(const SftpFs& location, std::string_view line);

/// The host's tools, probed once per location (20 s at most; a failed or late probe clears both flags for
/// the location's life). Callers that arrive during a probe wait for its answer.
HostTools probe_tools(SftpFs& location, std::chrono::milliseconds limit = std::chrono::seconds(20));

/// The flags a probe's output gives.
HostTools tools_from_probe_output(std::string_view output);

}  // namespace sshfs
