/*
 * Runs real shells on pseudo terminals and checks what comes back through them: the program's
 * surroundings, resizing, failed starts, killing and hanging up. Most tests describe a program
 * with sh_running, pass it to start, and then read the output until it ends. That end comes only
 * when no process holds the terminal any more, so each shell line must finish by itself or be
 * killed or hung up. The last test puts FakePseudoTerminals through the same open, start, read and
 * write calls without starting a process.
 */
#include "os/pseudo_terminal.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "os/unique_fd.h"
#include "support/temp_dir.h"

namespace os {
namespace {

using ::testing::HasSubstr;
using ::testing::EndsWith;

/// Everything the terminal's programs print until the output ends (their last holder of the terminal
/// exits).
std::string read_to_end(PseudoTerminal& terminal) {
  std::string output;
  char buffer[4096];
  while (true) {
    auto got = terminal.read(buffer, sizeof buffer);
    // A failed read ends the loop just as the end of output does, so the caller gets the text
    // gathered so far and no error.
    if (!got || *got == 0) return output;
    output.append(buffer, *got);
  }
}

TerminalLaunch sh_running(std::string line) {
  TerminalLaunch launch;
  launch.program = "/bin/sh";
  launch.arguments = {"-c", std::move(line)};
  // The child gets this environment and not the test's own, so PATH must be set for the shell to
  // find stty, ls, tr and sleep.
  launch.environment = {{"PATH", "/usr/bin:/bin"}};
  return launch;
}

struct Started {
  std::shared_ptr<PseudoTerminal> terminal;
  std::shared_ptr<TerminalChild> child;
};

// Returns empty pointers after a failed open or start, since ASSERT cannot be used in a function
// that returns a value. Callers therefore check the terminal before using it.
Started start(TerminalLaunch launch, TerminalSize size = {24, 80}) {
  auto opening = system_pseudo_terminals()->open(size);
  EXPECT_TRUE(opening.has_value()) << opening.error().message;
  if (!opening) return {};
  auto child = (*opening)->start(launch);
  EXPECT_TRUE(child.has_value()) << child.error().message;
  if (!child) return {};
  return {(*opening)->terminal(), *child};
}

TEST(PseudoTerminal, RunsTheProgramInItsFolderWithItsEnvironmentAndNothingElseInherited) {
  testing_support::TempDir folder;
  // A descriptor this program opened without close-on-exec must not reach the child either.
  int leaky[2];
  ASSERT_EQ(::pipe(leaky), 0);
  UniqueFd leaky_read(leaky[0]);
  UniqueFd leaky_write(leaky[1]);

  // tr turns only the listing's line ends into spaces, so the descriptors arrive as one last line,
  // "0 1 2 3 ". Either end of the pipe, had it been inherited, would add a number there.
  TerminalLaunch launch = sh_running("echo \"argv0=$0 value=$VALUE\"; pwd; stty size; ls /proc/self/fd | tr '\\n' ' '");
  launch.program = "sh";  // found on the environment's PATH
  launch.environment.emplace_back("VALUE", "first");
  launch.environment.emplace_back("VALUE", "second");
  launch.folder = folder.str();
  // A size of zero rows and columns is raised to one each, which stty reports as "1 1".
  Started started = start(launch, {0, 0});
  ASSERT_TRUE(started.terminal);
  const std::string output = read_to_end(*started.terminal);
  started.child->wait_for_exit();

  EXPECT_THAT(output, HasSubstr("argv0=sh value=second"));
  EXPECT_THAT(output, HasSubstr(folder.str() + "\r\n"));
  EXPECT_THAT(output, HasSubstr("1 1\r\n"));
  // 0, 1 and 2, and the listing's own descriptor of the folder it reads.
  EXPECT_THAT(output, EndsWith("\n0 1 2 3 "));
}

TEST(PseudoTerminal, ResizeReachesTheProgram) {
  // The shell waits in read until "go" arrives, so the new size is set before stty looks; without
  // that wait it could still print "24 80".
  Started started = start(sh_running("read line; stty size"), {24, 80});
  ASSERT_TRUE(started.terminal);
  ASSERT_TRUE(started.terminal->resize({40, 120}).has_value());
  ASSERT_TRUE(started.terminal->write("go\n").has_value());
  EXPECT_THAT(read_to_end(*started.terminal), HasSubstr("40 120\r\n"));
}

TEST(PseudoTerminal, StartFailuresComeBackWithTheSystemsText) {
  testing_support::TempDir folder;
  struct Case {
    const char* name;
    TerminalLaunch launch;
  };
  TerminalLaunch missing_program = sh_running("true");
  missing_program.program = "no-such-program-anywhere";
  TerminalLaunch missing_path = sh_running("true");
  missing_path.program = "/nonexistent/sh";
  TerminalLaunch missing_folder = sh_running("true");
  missing_folder.folder = folder.str() + "/gone";
  // All three must fail in start itself, not as a child that exits later.
  for (const Case& test : {Case{"program on PATH", missing_program}, Case{"program path", missing_path},
                           Case{"folder", missing_folder}}) {
    SCOPED_TRACE(test.name);
    auto opening = system_pseudo_terminals()->open({24, 80});
    ASSERT_TRUE(opening.has_value());
    auto child = (*opening)->start(test.launch);
    ASSERT_FALSE(child.has_value());
    EXPECT_EQ(child.error().message, "No such file or directory (os error 2)");
  }
}

TEST(PseudoTerminal, KillEndsTheProgramAndTheOutput) {
  Started started = start(sh_running("echo ready; sleep 100"));
  ASSERT_TRUE(started.terminal);
  char buffer[64];
  std::string output;
  // One read may return only part of the word, so the pieces are joined until "ready" is complete;
  // the shell is then known to be running when it is killed.
  while (output.find("ready") == std::string::npos) {
    auto got = started.terminal->read(buffer, sizeof buffer);
    ASSERT_TRUE(got.has_value());
    ASSERT_NE(*got, 0u);
    output.append(buffer, *got);
  }
  started.child->kill();
  started.child->wait_for_exit();
  read_to_end(*started.terminal);  // reaches the end although sleep was started by the shell
  started.child->kill();           // after the reap: harmless
}

TEST(PseudoTerminal, HangUpEndsAWaitingRead) {
  Started started = start(sh_running("sleep 100"));
  ASSERT_TRUE(started.terminal);
  // Nothing orders the two threads, so the hang-up may come before the read or during it; both
  // must end with empty output.
  std::thread hang_up([&] { started.terminal->hang_up(); });
  EXPECT_EQ(read_to_end(*started.terminal), "");
  hang_up.join();
  started.child->kill();
  started.child->wait_for_exit();
}

TEST(FakePseudoTerminals, StartsWhatIsNotMissingAndCarriesOutputAndInput) {
  FakePseudoTerminals fakes({"missing"});
  auto opening = fakes.open({0, 0});
  ASSERT_TRUE(opening.has_value());
  TerminalLaunch missing;
  missing.program = "missing";
  auto refused = (*opening)->start(missing);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message, "No such file or directory (os error 2)");

  TerminalLaunch present;
  present.program = "present";
  // The refused start leaves the opening usable and adds no child, so this second start gives the
  // only one.
  auto child = (*opening)->start(present);
  ASSERT_TRUE(child.has_value());
  auto terminal = (*opening)->terminal();
  ASSERT_EQ(fakes.children().size(), 1u);
  auto fake = fakes.children()[0];
  EXPECT_EQ(fake->size().rows, 1);
  ASSERT_TRUE(terminal->write("typed").has_value());
  EXPECT_EQ(fake->input(), "typed");
  fake->print("printed");
  fake->exit();
  // What was printed before the exit can still be read after it, and the typed input is not echoed
  // into it.
  EXPECT_EQ(read_to_end(*terminal), "printed");
  (*child)->wait_for_exit();
}

}  // namespace
}  // namespace os
