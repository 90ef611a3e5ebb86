/*
 * Checks how a location and the program's environment become the ordered list of commands a
 * terminal can try. The tests go from the quoting of a remote folder, through the single ssh line
 * and the refused locations, to the local shells with their start folder, and end with the
 * environment a command gets. The local cases need real files, so they work in a temporary folder.
 * The tests read the program, arguments, folder and environment of the candidates and start none
 * of them.
 */
#include "terminal/command_lines.h"

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace terminal {
namespace {

using ::testing::ElementsAre;
using ::testing::Contains;
using ::testing::Not;
using ::testing::Pair;

// Keeps the last match, so with a name listed twice, as in A=1 then A=2, the result is 2. A name
// that is not listed gives an empty optional.
std::optional<std::string> value_of(const Candidate& candidate, std::string_view name) {
  std::optional<std::string> value;
  for (const auto& [key, text] : candidate.environment) {
    if (key == name) value = text;
  }
  return value;
}

std::vector<std::string> programs_of(const std::vector<Candidate>& candidates) {
  std::vector<std::string> programs;
  for (const Candidate& candidate : candidates) programs.push_back(candidate.program);
  return programs;
}

TEST(RemoteFolder, KeepsTheHomeFolderForTheRemoteShellAndQuotesTheRest) {
  struct Case {
    std::string_view path;
    std::string_view word;
  };
  // The tilde has to stay outside the quotes, because a shell does not expand a quoted one;
  // "~user" is quoted whole for the opposite reason, to be taken as a plain name. A single quote
  // inside the path closes the quoting, adds an escaped quote and opens it again.
  for (const Case& test : {Case{"~", "~"}, Case{"~/", "~"}, Case{"~///", "~"}, Case{"~/My Docs", "~/'My Docs'"},
                           Case{"~//a", "~/'a'"}, Case{"~user", "'~user'"},
                           Case{"/srv/it's here", "'/srv/it'\\''s here'"}, Case{"", "''"}}) {
    EXPECT_EQ(remote_folder(test.path), test.word) << test.path;
  }
}

TEST(ShellCommands, SshLocationGivesOneSshLineThatLandsInTheFolder) {
  const os::Environment own = {{"PATH", "/usr/bin:/bin"}, {"TERM", "dumb"}};
  auto candidates = shell_commands("ssh://me@host:2222/~/My Docs", own);
  ASSERT_TRUE(candidates.has_value()) << candidates.error().message;
  ASSERT_EQ(candidates->size(), 1u);
  const Candidate& ssh = (*candidates)[0];
  EXPECT_EQ(ssh.program, "ssh");
  EXPECT_FALSE(ssh.folder.has_value());
  // The folder is quoted twice. remote_folder gives ~/'My Docs', and since that word sits inside
  // the single-quoted script of sh -c, each of its quotes becomes '\'' there.
  EXPECT_THAT(ssh.arguments,
              ElementsAre("-t", "-o", "ControlMaster=no", "-o", "ControlPath=none", "-o", "ClearAllForwardings=yes",
                          "-o", "ServerAliveCountMax=3", "-o", "ConnectTimeout=15", "-o", "ServerAliveInterval=30",
                          "--", "ssh://me@host:2222",
                          "exec sh -c 'cd -- ~/'\\''My Docs'\\''; exec \"${SHELL:-/bin/sh}\" -l'"));
  EXPECT_EQ(value_of(ssh, "TERM"), "xterm-256color");
  EXPECT_EQ(value_of(ssh, "PATH"), "/usr/bin:/bin");
  EXPECT_FALSE(value_of(ssh, "PROMPT_COMMAND"));
}

TEST(ShellCommands, SshHostsAreCheckedAndAddressedLikeEverySshLine) {
  auto plain = shell_commands("ssh://host", {});
  ASSERT_TRUE(plain.has_value());
  EXPECT_EQ((*plain)[0].arguments[14], "host");
  EXPECT_EQ((*plain)[0].arguments[15], "exec sh -c 'cd -- ~; exec \"${SHELL:-/bin/sh}\" -l'");
  // ssh would read a word with a leading dash as an option, so such a host is refused, with or
  // without a folder after it.
  for (std::string_view refused : {"ssh://-oProxyCommand=x", "ssh://-oProxyCommand=x/srv"}) {
    auto failed = shell_commands(refused, {});
    ASSERT_FALSE(failed.has_value()) << refused;
    EXPECT_EQ(failed.error().message,
              "“-oProxyCommand=x” is not a valid host: use a name from ~/.ssh/config or user@host[:port]");
  }
}

TEST(ShellCommands, OtherLocationsAreRefused) {
  // The list holds std::string objects that live until the loop ends, which keeps the string_view
  // valid in the body.
  for (std::string_view refused : {"ftp://" + std::string(64, 'a'), std::string("computer:///"),
                                   std::string("ssh://")}) {
    auto failed = shell_commands(refused, {});
    ASSERT_FALSE(failed.has_value()) << refused;
    EXPECT_EQ(failed.error().message, kNotLocalOrSshMessage) << refused;
  }
}

TEST(ShellCommands, LocalFolderStartsTheUsersShellThenThePasswdShellThenSh) {
  testing_support::TempDir dir;
  const os::Environment own = {{"SHELL", "/bin/dash"}, {"LC_ALL", "C.UTF-8"}};
  auto candidates = shell_commands(dir.str(), own);
  ASSERT_TRUE(candidates.has_value()) << candidates.error().message;
  // Tests run as root, whose passwd shell is bash.
  EXPECT_THAT(programs_of(*candidates), ElementsAre("/bin/dash", "/bin/bash", "/bin/sh"));
  for (const Candidate& candidate : *candidates) {
    // The candidates differ in program, yet share the folder, so falling back to a later shell
    // does not change where the terminal starts.
    EXPECT_EQ(candidate.folder, dir.str());
    EXPECT_TRUE(candidate.arguments.empty());
    EXPECT_EQ(value_of(candidate, "COLORTERM"), "truecolor");
    EXPECT_EQ(value_of(candidate, "LC_ALL"), "C.UTF-8");
  }
  // Only bash reports its folder.
  EXPECT_FALSE(value_of((*candidates)[0], "PROMPT_COMMAND"));
  EXPECT_EQ(value_of((*candidates)[1], "PROMPT_COMMAND"), std::string(kFolderReportCommand));

  // A missing file, a name without a path and a folder are all unusable as SHELL. They are left
  // out of the list, which then begins with the passwd shell.
  for (std::string_view shell : {"/nonexistent", "dash", "/etc"}) {
    auto fallback = shell_commands("local://" + dir.str(), {{"SHELL", std::string(shell)}});
    ASSERT_TRUE(fallback.has_value());
    EXPECT_THAT(programs_of(*fallback), ElementsAre("/bin/bash", "/bin/sh")) << shell;
  }
}

TEST(ShellCommands, StartsInTheNearestExistingFolder) {
  testing_support::TempDir dir;
  dir.write("file.txt", "x");
  std::filesystem::create_directory_symlink(dir.path(), dir.path() / "link");
  struct Case {
    std::string path;
    std::string folder;
  };
  // A file gives its parent, and a missing path climbs until a folder exists, here two levels from
  // gone/deeper. A link to a folder keeps its own name instead of its target's, and a trailing
  // slash goes, except for the root itself.
  for (const Case& test : {Case{dir.str() + "/file.txt", dir.str()}, Case{dir.str() + "/gone/deeper", dir.str()},
                           Case{dir.str() + "/link", dir.str() + "/link"}, Case{dir.str() + "/", dir.str()},
                           Case{"/", "/"}}) {
    auto candidates = shell_commands(test.path, {});
    ASSERT_TRUE(candidates.has_value()) << test.path;
    EXPECT_EQ((*candidates)[0].folder, test.folder) << test.path;
  }
}

TEST(AddTerminalEnvironment, ReplacesTheTerminalAndRemovesPackagedVariablesOnlyInAPackage) {
  Candidate candidate = terminal_command("/bin/sh", {});
  candidate.environment = {{"TERM", "linux"}, {"LD_LIBRARY_PATH", "/app/lib"}, {"GST_PLUGIN_SYSTEM_PATH_1_0", "x"},
                           {"HOME", "/root"}};
  // The second argument decides whether the program runs from a package; the candidate's own
  // variables are what gets changed. Without APPIMAGE there, LD_LIBRARY_PATH stays, while TERM is
  // replaced in both cases.
  Candidate plain = add_terminal_environment(candidate, {{"HOME", "/root"}});
  EXPECT_EQ(value_of(plain, "TERM"), "xterm-256color");
  EXPECT_EQ(value_of(plain, "LD_LIBRARY_PATH"), "/app/lib");

  Candidate packaged = add_terminal_environment(candidate, {{"APPIMAGE", ""}});
  EXPECT_THAT(packaged.environment, Not(Contains(Pair("LD_LIBRARY_PATH", "/app/lib"))));
  EXPECT_THAT(packaged.environment, Not(Contains(Pair("GST_PLUGIN_SYSTEM_PATH_1_0", "x"))));
  EXPECT_THAT(packaged.environment, Contains(Pair("HOME", "/root")));
  EXPECT_EQ(value_of(packaged, "TERM"), "xterm-256color");
}

}  // namespace
}  // namespace terminal
