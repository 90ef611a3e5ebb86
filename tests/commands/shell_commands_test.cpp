/*
 * Tests opening a terminal program and the desktop integration actions by calling the commands as
 * the interface does. Shell scripts stand in for real terminals: each records how it was started
 * and then stays alive until told to end. A terminal case goes in a fixed order: put the scripts
 * on PATH, call the command, read the record, then release the script. The integration test
 * replaces that PATH with the system's and works in private XDG folders.
 */
#include "commands/shell_commands.h"

#include <signal.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "local_tab_fixture.h"
#include "support/lock_holder.h"
#include "support/temp_dir.h"
#include "support/waiting.h"

namespace commands {
namespace {

namespace fs = std::filesystem;
using testing_support::eventually;
using testing_support::read_file;

// The command's own folder for recording terminals, first (and alone) on PATH, and private XDG folders for
// the integration: this program changes its environment, so it runs apart from the other command tests.
class ShellCommandsTest : public commands_testing::LocalTabTest {
 protected:
  void SetUp() override {
    fs::create_directories(bin.path());
    // PATH holds this one folder, so a terminal installed on the machine cannot be found and each
    // test decides which ones exist.
    setenv("PATH", bin.str().c_str(), 1);
    setenv("XDG_CONFIG_HOME", (places.str() + "/config").c_str(), 1);
    setenv("XDG_DATA_HOME", (places.str() + "/data").c_str(), 1);
    dir.write("sub folder/inside.txt", "x");
    dir.write("file.txt", "x");
    show();
  }

  /// A terminal `name` that records its name, working folder and arguments, one a line, then waits until
  /// the file "release" appears.
  void add_terminal(const std::string& name) const {
    // The script writes to record.tmp and renames it, so a reader that sees "record" sees all of
    // its lines. It calls mv and sleep by full path because the PATH it inherits holds only the
    // test's folder.
    const std::string record = bin.str() + "/record";
    bin.write(name, "#!/bin/sh\nprintf '%s\\n' \"$$\" \"" + name + "\" \"$(pwd)\" \"$@\" > '" + record +
                        ".tmp'\n/bin/mv '" + record + ".tmp' '" + record + "'\nwhile [ ! -e '" + bin.str() +
                        "/release' ]; do /bin/sleep 0.05; done\n");
    fs::permissions(bin.path() / name, fs::perms::owner_all);
  }

  /// The lines the started terminal recorded; the first is its process id.
  std::vector<std::string> recorded() const {
    std::vector<std::string> lines;
    // An empty result means that no terminal recorded itself in time.
    if (!eventually([this] { return fs::exists(bin.path() / "record"); })) return lines;
    std::string text = read_file(bin.path() / "record");
    // Only text ended by a newline counts as a line, so the final newline adds no empty entry:
    // "12\nxterm\n" gives "12" and "xterm".
    for (std::size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
      lines.push_back(text.substr(start, end - start));
    }
    return lines;
  }

  /// Lets the recorded terminal end, and waits until the waiter has reaped it.
  void release(const std::vector<std::string>& lines) const {
    bin.write("release", "");
    if (lines.empty()) return;
    const pid_t pid = std::stoi(lines[0]);
    // Signal 0 sends nothing and only asks whether the process exists. An ended child that has not
    // been waited for still exists, so the call starts to fail only once the child is reaped.
    EXPECT_TRUE(eventually([pid] { return kill(pid, 0) != 0; })) << "the terminal was not reaped";
  }

  // A null file name asks for the tab's own folder; a string names an entry in it.
  nlohmann::json open(const nlohmann::json& file_name) {
    return call("open_terminal", {{"paneId", "left"}, {"tabId", "tab-1"}, {"fileName", file_name}});
  }

  testing_support::TempDir bin;
  testing_support::TempDir places;
};

TEST_F(ShellCommandsTest, TheFirstTerminalThatStartsOpensInTheFolderAndOutlivesTheAnswer) {
  struct Case {
    std::vector<std::string> present;
    nlohmann::json file_name;
    std::vector<std::string> expected;  // name, working folder, arguments
  };
  const std::string folder = dir.str();
  const std::string sub = folder + "/sub folder";
  // The order of preference is x-terminal-emulator, gnome-terminal, xterm. Each case drops the one
  // before it, and only gnome-terminal is also given the folder as an argument.
  const Case cases[] = {
      {{"x-terminal-emulator", "gnome-terminal", "xterm"}, nullptr, {"x-terminal-emulator", folder}},
      {{"gnome-terminal", "xterm"}, "sub folder", {"gnome-terminal", sub, "--working-directory=" + sub}},
      {{"xterm"}, nullptr, {"xterm", folder}},
  };
  for (const Case& test : cases) {
    // Clears the last case's scripts, record and release file. A leftover release file would let
    // the next terminal end at once, and a leftover record would be read as its own.
    for (const auto& item : fs::directory_iterator(bin.path())) fs::remove(item.path());
    for (const std::string& name : test.present) add_terminal(name);
    EXPECT_EQ(open(test.file_name), nullptr) << test.expected[0];
    std::vector<std::string> lines = recorded();
    ASSERT_FALSE(lines.empty()) << test.expected[0];
    // The answer came while the terminal still runs.
    EXPECT_EQ(kill(std::stoi(lines[0]), 0), 0);
    // The first line is the process id, which differs on each run, so the comparison starts at the
    // second.
    EXPECT_EQ(std::vector<std::string>(lines.begin() + 1, lines.end()), test.expected);
    release(lines);
  }
}

TEST_F(ShellCommandsTest, WithoutATerminalOrWithAFileTheLastStartFailureIsTheAnswer) {
  EXPECT_EQ(open(nullptr),
            (nlohmann::json{{"rejected", "No terminal program is installed. Install x-terminal-emulator, gnome-terminal "
                                         "or xterm, then try again (cannot start a terminal: No such file or directory "
                                         "(os error 2))"}}));
  add_terminal("xterm");
  // xterm exists now, so the failure comes from using a plain file as the working folder. The
  // install advice is left out because a terminal program was found.
  EXPECT_EQ(open("file.txt"), (nlohmann::json{{"rejected", "cannot start a terminal: Not a directory (os error 20)"}}));
  EXPECT_FALSE(fs::exists(bin.path() / "record"));
  EXPECT_EQ(open("missing"), (nlohmann::json{{"rejected", "missing is not in " + at()}}));
  EXPECT_EQ(call("open_terminal", {{"paneId", "left"}, {"tabId", "tab-1"}}),
            (nlohmann::json{{"rejected", "invalid args \"fileName\" for command \"open_terminal\": missing required key"}}));
}

TEST_F(ShellCommandsTest, TheWindowRunsOnlyTheAdmittedIntegrationActions) {
  setenv("PATH", "/usr/bin:/bin", 1);  // flock holds the lock
  const std::string lock = places.str() + "/config/plovik/windows-integration.lock";
  fs::create_directories(places.path() / "config/plovik");
  testing_support::LockHolder holder(lock);
  ASSERT_TRUE(holder.held);
  // Refused before the lock: never the busy message.
  for (const char* action : {"install", "uninstall", "Status", ""}) {
    // "Status" differs from the admitted "status" only in its capital, so the match is
    // case-sensitive.
    EXPECT_EQ(call("windows_integration", {{"action", action}}),
              (nlohmann::json{{"rejected", "Unknown desktop integration action"}}))
        << action;
  }
  // Even a status query needs the lock, and it answers busy instead of waiting for the holder.
  EXPECT_EQ(call("windows_integration", {{"action", "status"}}),
            (nlohmann::json{{"rejected", "Desktop integration is busy; try again: lock acquisition failed because "
                                         "the operation would block"}}));
  holder.release();
  // The same lock is free now, so the action goes through and answers the whole new state, not
  // just the changed field.
  EXPECT_EQ(call("windows_integration", {{"action", "menu-on"}}),
            (nlohmann::json{{"context_menu", true}, {"context_menu_partial", false}, {"folders", false},
                            {"folders_partial", false}, {"can_restore", false}, {"other_installation", nullptr}}));
  EXPECT_TRUE(fs::exists(places.path() / "data/applications/plovik-open-in.desktop"));
  EXPECT_EQ(call("windows_integration", {{"action", "menu-off"}})["context_menu"], false);
}

}  // namespace
}  // namespace commands
