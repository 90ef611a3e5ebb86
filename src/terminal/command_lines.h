#pragma once
/// The commands a terminal starts: from the location string the window opens a terminal on, the ordered
/// candidates that the session tries until one starts. A local folder gives the user's shell there; an SSH
/// location gives an interactive ssh that changes to the location's folder on the host and becomes the
/// user's login shell there.

#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "base/shell_quote.h"
#include "os/pseudo_terminal.h"
#include "os/user_shell.h"

namespace terminal {

/// One candidate: program, arguments, environment and start folder (none for ssh).
using Candidate = os::TerminalLaunch;

/// The message for a location that is neither local nor SSH.
inline constexpr std::string_view kNotLocalOrSshMessage = "A terminal can only open in a local or SSH folder";

/// The variables a program packaged as an AppImage sets for its own loader and toolkit, removed from a
/// terminal's environment when the program runs as one, in this order.
inline constexpr std::string_view kPackagedVariables[] = {
    "LD_LIBRARY_PATH", "LD_PRELOAD",      "PYTHONHOME",         "PYTHONPATH",
    "PERLLIB",         "QT_PLUGIN_PATH",  "GDK_PIXBUF_MODULE_FILE", "GIO_MODULE_DIR",
    "GTK_PATH",        "GTK_EXE_PREFIX",  "GTK_DATA_PREFIX",    "GST_PLUGIN_SYSTEM_PATH",
    "GST_PLUGIN_SYSTEM_PATH_1_0"};

/// The candidates for `location`, built from `own` (the program's environment):
/// - an SSH location: one ssh candidate (its host checked with `sshfs::validate_host`, whose message is the
///   failure);
/// - a local location: the start folder is the path when it is a folder (links followed), else its nearest
///   existing ancestor, else the path unchanged; the candidates are `$SHELL` when it names an executable
///   file, the passwd entry's shell when different, then "/bin/sh", each without arguments;
/// - anything else fails with `kNotLocalOrSshMessage`.
/// Every candidate has the terminal environment (`add_terminal_environment`).
[[nodiscard]] base::Result<std::vector<Candidate>> shell_commands(std::string_view location,
                                                                  const os::Environment& own);

/// `shell_commands` with the program's own environment.
[[nodiscard]] base::Result<std::vector<Candidate>> shell_commands(std::string_view location);

/// `candidate` with TERM=xterm-256color and COLORTERM=truecolor; for bash, PROMPT_COMMAND writes an OSC 7
/// report of the shell's folder ("file://" + host + percent-encoded path) before every prompt; when `own`
/// holds APPIMAGE, the `kPackagedVariables` are removed.
Candidate add_terminal_environment(Candidate candidate, const os::Environment& own);

/// A candidate for `program` without arguments, with `own` as its environment and no start folder.
Candidate terminal_command(std::string program, const os::Environment& own);

/// Quoting for the remote shell's words.
using base::shell_quote;

/// The folder word of the remote cd: "~" for the home folder ("~", "~/", "~///"), "~/" + the quoted rest
/// for a path below it, the quoted path otherwise.
std::string remote_folder(std::string_view remote_path);

/// The bash command that writes the OSC 7 folder report, as PROMPT_COMMAND holds it.
extern const std::string_view kFolderReportCommand;

}  // namespace terminal
