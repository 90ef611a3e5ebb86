/*
 * Turns a location into the programs a terminal can start there, each with its arguments,
 * environment and folder. An SSH location gives one ssh command that changes folder on the remote
 * side; a local one gives a list of distinct shells that share a start folder. Both kinds begin as
 * a copy of the given environment and end in add_terminal_environment, which applies the
 * terminal's own variables last.
 */
#include "terminal/command_lines.h"

#include <algorithm>
#include <optional>

#include "location/location.h"
#include "os/files.h"
#include "os/system_path.h"
#include "sshfs/session.h"

namespace terminal {

// Bash runs this before each prompt to report its folder as an OSC 7 file URL. The loop runs
// inside a command substitution, so its variables and LC_ALL never reach the user's shell.
// LC_ALL=C makes it step by byte, and a byte outside the listed set becomes a percent sign and two
// hex digits: "/a b" is sent as "/a%20b".
const std::string_view kFolderReportCommand =
    R"bash(printf '\033]7;file://%s%s\a' "$HOSTNAME" "$(LC_ALL=C; p=$PWD; o=; for ((i=0;i<${#p};i++)); do c=${p:i:1}; case $c in [A-Za-z0-9/._~-]) o+=$c;; *) printf -v c '%%%02X' "'$c"; o+=$c;; esac; done; printf %s "$o")")bash";

namespace {

constexpr std::string_view kSshPrefix = "ssh://";

// When a name occurs more than once, the last value counts.
std::optional<std::string> value_of(const os::Environment& environment, std::string_view name) {
  std::optional<std::string> value;
  for (const auto& [key, text] : environment) {
    if (key == name) value = text;
  }
  return value;
}

void set_value(os::Environment& environment, std::string_view name, std::string value) {
  // Removes every earlier entry of the name, so exactly one is left after the append.
  std::erase_if(environment, [name](const auto& pair) { return pair.first == name; });
  environment.emplace_back(std::string(name), std::move(value));
}

std::string file_name_of(std::string_view program) {
  const std::size_t slash = program.rfind('/');
  return std::string(slash == std::string_view::npos ? program : program.substr(slash + 1));
}

/// The path itself when it is a folder, else its nearest existing ancestor, else the path unchanged (the
/// start then reports what is wrong with it).
std::string start_folder(const std::string& path) {
  std::string folder = path;
  while (true) {
    if (os::is_existing_folder(folder)) return folder;
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    // With trailing slashes gone, the last slash precedes the last name: "/home/u/gone/" is cut to
    // "/home/u" and tested again.
    const std::size_t slash = folder.rfind('/');
    if (slash == std::string::npos || folder == "/") return path;
    // For a folder directly under the root the slash itself is kept, so "/gone" becomes "/" rather
    // than an empty path.
    folder.erase(slash == 0 ? 1 : slash);
  }
}

base::Result<std::vector<Candidate>> local_commands(const std::string& path, const os::Environment& own) {
  // The folder reaches the disk as the shell's start folder, so it passes the look-alike check first.
  auto real = os::system_path(path);
  if (!real) return base::fail(real.error());
  const std::string folder = start_folder(*real);

  std::vector<std::string> shells;
  // SHELL is only a wish: a relative or non-executable value is passed over for the account's
  // shell.
  if (auto shell = value_of(own, "SHELL"); shell && shell->starts_with('/') && os::is_executable_file(*shell)) {
    shells.push_back(*shell);
  }
  if (auto shell = os::passwd_shell()) shells.push_back(*shell);
  // Added unconditionally, so the list is never empty.
  shells.emplace_back("/bin/sh");

  std::vector<Candidate> candidates;
  for (std::string& shell : shells) {
    // Compares the path text only: SHELL and the account both naming /bin/bash give one candidate,
    // while /usr/bin/bash would count as another.
    if (std::any_of(candidates.begin(), candidates.end(),
                    [&shell](const Candidate& earlier) { return earlier.program == shell; })) {
      continue;
    }
    Candidate candidate = terminal_command(std::move(shell), own);
    candidate.folder = folder;
    candidates.push_back(add_terminal_environment(std::move(candidate), own));
  }
  return candidates;
}

base::Result<Candidate> ssh_candidate(std::string_view host, std::string_view remote_path, const os::Environment& own) {
  if (auto valid = sshfs::validate_host(host); !valid) return base::fail(valid.error());
  // The semicolon lets the login shell start even when cd fails. The path is quoted for sh here,
  // and the whole line is quoted again below for the remote login shell, which need not understand
  // sh syntax.
  const std::string line =
      "cd -- " + remote_folder(remote_path) + "; exec \"${SHELL:-/bin/sh}\" -l";
  Candidate candidate = terminal_command("ssh", own);
  // A remote command gets no terminal unless -t asks for one. The control options keep this
  // session off any shared connection, three unanswered probes 30 seconds apart end a dead one
  // after about 90 seconds, and "--" stops the destination from being read as an option.
  candidate.arguments = {"-t",
                         "-o", "ControlMaster=no",
                         "-o", "ControlPath=none",
                         "-o", "ClearAllForwardings=yes",
                         "-o", "ServerAliveCountMax=3",
                         "-o", "ConnectTimeout=15",
                         "-o", "ServerAliveInterval=30",
                         "--", sshfs::ssh_destination(host),
                         "exec sh -c " + shell_quote(line)};
  return add_terminal_environment(std::move(candidate), own);
}

}  // namespace

base::Result<std::vector<Candidate>> shell_commands(std::string_view location, const os::Environment& own) {
  auto parsed = location::parse_location(location);
  if (parsed) {
    if (const auto* ssh = parsed->get<location::ParsedLocation::Ssh>()) {
      auto candidate = ssh_candidate(ssh->host, ssh->path, own);
      if (!candidate) return base::fail(candidate.error());
      return std::vector<Candidate>{std::move(*candidate)};
    }
  } else if (location.starts_with(kSshPrefix)) {
    // The location parser already refuses a host that could become an option; the host check's own
    // message says what a host may be.
    // A location without a host is no SSH location at all.
    std::string_view rest = location.substr(kSshPrefix.size());
    const std::string_view host = rest.substr(0, rest.find('/'));
    if (auto valid = sshfs::validate_host(host); !host.empty() && !valid) return base::fail(valid.error());
  }
  // A failed parse does not end the matter: local_path_of decides whether the text is a local
  // path.
  const std::optional<std::string_view> path = location::local_path_of(location);
  if (!path) return base::fail(base::ErrorKind::invalid_input, std::string(kNotLocalOrSshMessage));
  return local_commands(std::string(*path), own);
}

base::Result<std::vector<Candidate>> shell_commands(std::string_view location) {
  return shell_commands(location, os::own_environment());
}

Candidate add_terminal_environment(Candidate candidate, const os::Environment& own) {
  set_value(candidate.environment, "TERM", "xterm-256color");
  set_value(candidate.environment, "COLORTERM", "truecolor");
  // Only bash gets the report command, which is written in bash syntax; it replaces an inherited
  // PROMPT_COMMAND.
  if (file_name_of(candidate.program) == "bash") {
    set_value(candidate.environment, "PROMPT_COMMAND", std::string(kFolderReportCommand));
  }
  // The test is for presence, so an empty APPIMAGE counts too. The removal comes last and
  // therefore also drops a listed name that was set above.
  if (value_of(own, "APPIMAGE")) {
    std::erase_if(candidate.environment, [](const auto& pair) {
      return std::find(std::begin(kPackagedVariables), std::end(kPackagedVariables), pair.first) !=
             std::end(kPackagedVariables);
    });
  }
  return candidate;
}

Candidate terminal_command(std::string program, const os::Environment& own) {
  Candidate candidate;
  candidate.program = std::move(program);
  candidate.environment = own;
  return candidate;
}

std::string remote_folder(std::string_view remote_path) {
  // The shell expands a tilde only when it is unquoted, so it stays outside the quotes: "~/my
  // docs" becomes ~/ followed by the quoted "my docs". A form such as "~bob/x" falls through and
  // is quoted whole, as a literal name.
  if (remote_path.starts_with('~')) {
    std::string_view rest = remote_path.substr(1);
    if (rest.empty()) return "~";
    if (rest.starts_with('/')) {
      while (rest.starts_with('/')) rest.remove_prefix(1);
      return rest.empty() ? std::string("~") : "~/" + shell_quote(rest);
    }
  }
  return shell_quote(remote_path);
}

}  // namespace terminal
