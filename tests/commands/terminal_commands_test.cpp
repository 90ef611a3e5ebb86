/*
 * Runs the terminal commands through the command table, with real shells on the system's pseudo
 * terminals and a recording screen as the receiver of their output. A session starts with an open
 * call that names its id and output channel; later calls refer to it by that id, while its output
 * reaches the screen on its own. The tests therefore poll the screen for effects that come after
 * an answer. The path queries need no session and are checked on temporary folders.
 */
#include "commands/terminal_commands.h"

#include <filesystem>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "harness.h"
#include "support/temp_dir.h"
#include "support/waiting.h"
#include "terminal/terminal_screen.h"
#include "terminal/terminals.h"

namespace commands {
namespace {

using ::testing::HasSubstr;
using commands_testing::Harness;
using testing_support::eventually;

class TerminalCommandsTest : public ::testing::Test {
 protected:
  // Declared before the harness because the harness takes its runner while being built, and
  // members are built in the order they are declared.
  commands_testing::ThreadTasks tasks;  // the blocking steps of terminal_paths
  // The callback supplies the environment for sessions: the program's own variables with
  // SHELL=/bin/sh added.
  Harness harness{CommandTable(terminal_commands(tasks.runner())), [](StateRegistry& states) {
                    states.manage(std::make_shared<terminal::Terminals>(os::system_pseudo_terminals(), [] {
                      os::Environment environment = os::own_environment();
                      environment.emplace_back("SHELL", "/bin/sh");
                      return environment;
                    }));
                  }};
  std::shared_ptr<terminal_testing::Screen> screen = std::make_shared<terminal_testing::Screen>();

  // Returns the answer's text whether the command succeeded or was rejected, so the callers'
  // comparison with the exact text is what catches a rejection.
  std::string call(std::string_view name, std::string arguments) {
    auto outcome = harness.invoke(name, std::move(arguments), screen);
    EXPECT_TRUE(outcome.found) << name;
    return outcome.answer.body;
  }
};

TEST_F(TerminalCommandsTest, ASessionOutlivesItsOpeningCallUntilItsEndMarker) {
  testing_support::TempDir dir;
  nlohmann::json open = {{"id", 3}, {"path", dir.str()}, {"cols", 80}, {"rows", 24}, {"onOutput", "plovik-channel:9"}};
  auto opened = harness.invoke("terminal_open", open.dump(), screen);
  ASSERT_EQ(opened.answer.kind, AnswerKind::json) << opened.answer.body;
  EXPECT_EQ(opened.answer.body, "null");

  // The shell joins DO""NE into DONE. The terminal also echoes the typed line, but with the quotes
  // still in it, so finding DONE proves that the command ran.
  EXPECT_EQ(call("terminal_write", R"({"id":3,"data":"echo DO\"\"NE\r"})"), "null");
  ASSERT_TRUE(eventually([&] {
    (void)call("terminal_ack", R"({"id":3,"bytes":1048576})");
    return screen->output().find("DONE") != std::string::npos;
  }));
  EXPECT_EQ(call("terminal_busy", R"({"id":3})"), "false");
  EXPECT_EQ(call("terminal_folder", R"({"id":3})"), "null");
  // A size of zero by zero is accepted without a rejection and leaves the session running.
  EXPECT_EQ(call("terminal_resize", R"({"id":3,"cols":0,"rows":0})"), "null");
  EXPECT_FALSE(screen->channel_ended());

  EXPECT_EQ(call("terminal_close", R"({"id":3})"), "null");
  // The close call may answer before the shell has ended, so the end marker is waited for.
  EXPECT_TRUE(eventually([&] { return screen->ended(); }));
  EXPECT_TRUE(screen->well_formed());
  // Ids that are not open are answered all the same.
  for (std::string_view name : {"terminal_write", "terminal_close", "terminal_busy", "terminal_ack"}) {
    // One set of arguments serves all four commands; keys a command does not use do no harm.
    auto answer = call(name, R"({"id":3,"data":"x","bytes":1})");
    EXPECT_EQ(answer, name == "terminal_busy" ? "false" : "null") << name;
  }
}

TEST_F(TerminalCommandsTest, AFailedOpenRejectsWithTheFailureRecordAndEndsTheChannel) {
  // The host begins with a dash, which ssh would read as an option, so the address is refused
  // before a session starts.
  nlohmann::json open = {{"id", 1}, {"path", "ssh://-oProxyCommand=x"}, {"cols", 80}, {"rows", 24},
                         {"onOutput", "plovik-channel:2"}};
  auto refused = harness.invoke("terminal_open", open.dump(), screen);
  ASSERT_EQ(refused.answer.kind, AnswerKind::rejection);
  auto record = nlohmann::json::parse(refused.answer.body);
  EXPECT_EQ(record["kind"], "invalid_input");
  EXPECT_EQ(record["message"],
            "“-oProxyCommand=x” is not a valid host: use a name from ~/.ssh/config or user@host[:port]");
  EXPECT_TRUE(screen->channel_ended());
  EXPECT_FALSE(screen->ended());  // no end marker: no session ever ran
  // 70000 is above 65535, the largest value of a 16-bit terminal size, so the arguments are
  // rejected.
  auto wrong = harness.invoke("terminal_resize", R"({"id":1,"cols":70000,"rows":1})", screen);
  EXPECT_EQ(wrong.answer.kind, AnswerKind::rejection);
}

TEST_F(TerminalCommandsTest, PathsAnswerALinkToAFolderAsNoFolder) {
  testing_support::TempDir dir;
  dir.write("inner/file.txt", "x");
  std::filesystem::create_directory_symlink(dir.str() + "/inner", dir.str() + "/link");
  nlohmann::json paths = {dir.str() + "/inner", dir.str() + "/link"};
  // The link leads to a real folder and still answers false, so links are not followed.
  EXPECT_EQ(call("terminal_paths", nlohmann::json{{"paths", paths}}.dump()), "[true,false]");
}

TEST_F(TerminalCommandsTest, PathsAnswerTheFirst64WithFoldersFilesAndNothing) {
  testing_support::TempDir dir;
  dir.write("file.txt", "x");
  // Seventy paths, with the telling ones first: a folder, a file given as a local address, a
  // missing path, a remote address and an empty text. The rest repeat the folder.
  nlohmann::json paths = nlohmann::json::array();
  paths.push_back(dir.str());
  paths.push_back("local://" + dir.str() + "/file.txt");
  paths.push_back(dir.str() + "/missing");
  paths.push_back("ssh://host/srv");
  paths.push_back("");
  while (paths.size() < 70) paths.push_back(dir.str());
  const std::string answer = call("terminal_paths", nlohmann::json{{"paths", paths}}.dump());
  auto values = nlohmann::json::parse(answer);
  // Only the first 64 of the 70 paths are answered; the other six are dropped without an error.
  ASSERT_EQ(values.size(), 64u);
  // Compares the raw text: true for a folder, false for a file, null for the three that name
  // nothing local, then the first repeated folder.
  EXPECT_THAT(answer, ::testing::StartsWith("[true,false,null,null,null,true,"));
  EXPECT_THAT(answer, ::testing::Not(HasSubstr(" ")));
}

}  // namespace
}  // namespace commands
