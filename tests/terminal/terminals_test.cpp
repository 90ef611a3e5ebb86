#include "terminal/terminals.h"

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "os/file_lock.h"
#include "os/unique_fd.h"
#include "support/temp_dir.h"
#include "terminal/output_flow.h"
#include "terminal_screen.h"

namespace terminal {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using terminal_testing::Session;
using testing_support::eventually;

/// An empty home folder for the shells of these tests, kept for the whole run.
const std::string& empty_home() {
  static const testing_support::TempDir home;
  static const std::string path = home.str();
  return path;
}

/// The program's environment with `shell` as SHELL, a known LC_ALL, and an empty home: the machine's own
/// start-up files (a version manager's rehash under a lock shared by every shell, say) stay out of the
/// shells' start, which they can hold up for long on a busy machine, and out of what the tests see.
std::function<os::Environment()> environment_with(std::string shell) {
  return [shell] {
    os::Environment environment = os::own_environment();
    std::erase_if(environment, [](const auto& pair) {
      return pair.first == "SHELL" || pair.first == "LC_ALL" || pair.first == "PROMPT_COMMAND" || pair.first == "HOME";
    });
    environment.emplace_back("SHELL", shell);
    environment.emplace_back("LC_ALL", "C.UTF-8");
    environment.emplace_back("HOME", empty_home());
    return environment;
  };
}

Terminals terminals_with(std::string shell) {
  return Terminals(os::system_pseudo_terminals(), environment_with(std::move(shell)));
}

// A megabyte passes paced, one read of the terminal every few milliseconds: on a busy machine each
// step's sleep runs long, and filling the window has taken more than half a minute.
constexpr std::chrono::minutes kWindowFills{3};

// Markers are typed split ("DO""NE"), so the terminal's echo of the typed line never matches them.
constexpr std::string_view kDone = "DONE";

TEST(Terminals, ShellStartsInTheNearestExistingFolderOfTheLocation) {
  testing_support::TempDir dir;
  dir.write("file.txt", "x");
  for (const std::string& location : {dir.str(), dir.str() + "/file.txt", "local://" + dir.str() + "/gone/deeper"}) {
    SCOPED_TRACE(location);
    Terminals terminals = terminals_with("/bin/bash");
    Session session;
    ASSERT_TRUE(terminals.open(session.id, location, {24, 80}, session.channel()).has_value());
    terminals.write(session.id, "echo \"[$0]\"; pwd; echo DO\"\"NE\r");
    ASSERT_TRUE(session.shows(terminals, std::string(kDone) + "\r\n"));
    EXPECT_THAT(session.screen->output(), HasSubstr("[bash]"));
    EXPECT_THAT(session.screen->output(), HasSubstr("\n" + dir.str() + "\r\n"));
  }
}

TEST(Terminals, AShellThatCannotRunGivesWayToThePasswdShell) {
  testing_support::TempDir dir;
  Terminals terminals = terminals_with("/nonexistent");
  Session session;
  ASSERT_TRUE(terminals.open(session.id, dir.str(), {24, 80}, session.channel()).has_value());
  terminals.write(session.id, "echo \"[$0]\"; echo DO\"\"NE\r");
  ASSERT_TRUE(session.shows(terminals, std::string(kDone) + "\r\n"));
  EXPECT_THAT(session.screen->output(), HasSubstr("[bash]"));  // root's passwd shell
}

TEST(Terminals, OpeningFailuresKeepThePartsMessages) {
  testing_support::TempDir dir;
  Terminals terminals = terminals_with("/bin/sh");
  Session open;
  ASSERT_TRUE(terminals.open(7, dir.str(), {24, 80}, open.channel()).has_value());
  Session second;
  auto twice = terminals.open(7, dir.str(), {24, 80}, second.channel());
  ASSERT_FALSE(twice.has_value());
  EXPECT_EQ(twice.error().message, "terminal 7 is already open");
  auto elsewhere = terminals.open(7, "computer:///", {24, 80}, second.channel());
  ASSERT_FALSE(elsewhere.has_value());
  EXPECT_EQ(elsewhere.error().message, "A terminal can only open in a local or SSH folder");

  // In memory: every candidate missing.
  auto fakes = std::make_shared<os::FakePseudoTerminals>(std::vector<std::string>{"/bin/dash", "/bin/bash", "/bin/sh"});
  Terminals none(fakes, environment_with("/bin/dash"));
  auto failed = none.open(1, dir.str(), {24, 80}, second.channel());
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().message, "cannot start the shell: No such file or directory (os error 2)");
}

TEST(Terminals, SizeIsAtLeastOneCellAndFollowsResizes) {
  testing_support::TempDir dir;
  Terminals terminals = terminals_with("/bin/bash");
  Session session;
  ASSERT_TRUE(terminals.open(session.id, dir.str(), {0, 0}, session.channel()).has_value());
  terminals.write(session.id, "stty size; echo DO\"\"NE\r");
  ASSERT_TRUE(session.shows(terminals, "1 1\r\n"));
  terminals.resize(session.id, {40, 120});
  terminals.write(session.id, "stty size\r");
  ASSERT_TRUE(session.shows(terminals, "40 120\r\n"));
}

TEST(OutputPacing, PassesFourChunksAtOnceThenOneEveryStep) {
  const PacingClock::time_point start{};
  OutputPacing pacing(start);
  for (int chunk = 0; chunk < 4; ++chunk) EXPECT_EQ(pacing.next_chunk(start), PacingClock::duration::zero());
  EXPECT_EQ(pacing.next_chunk(start), kPacingStep);
  EXPECT_EQ(pacing.next_chunk(start + kPacingStep), kPacingStep);
  // After a quiet while, a burst passes again.
  EXPECT_EQ(pacing.next_chunk(start + std::chrono::seconds(1)), PacingClock::duration::zero());
}

TEST(OutputFlow, AcknowledgementsSaturateAndACloseRefusesTheChunk) {
  OutputFlow flow;
  EXPECT_TRUE(flow.admit(kAcknowledgementWindow - 1));
  EXPECT_TRUE(flow.admit(65'536));  // counted although it passes the window
  flow.acknowledge(std::uint64_t{1} << 40);
  EXPECT_EQ(flow.unacknowledged(), 0u);
  flow.close();
  EXPECT_FALSE(flow.admit(1));
}

TEST(Terminals, OutputStopsAtTheAcknowledgementWindowAndGoesOnWhenAcknowledged) {
  testing_support::TempDir dir;
  Terminals terminals = terminals_with("/bin/bash");
  Session session;
  ASSERT_TRUE(terminals.open(session.id, dir.str(), {24, 80}, session.channel()).has_value());
  terminals.write(session.id, "yes | head -c 3000000; echo DO\"\"NE\r");
  ASSERT_TRUE(eventually([&] { return session.screen->received() >= kAcknowledgementWindow; }, kWindowFills));
  EXPECT_LE(session.screen->received(), kAcknowledgementWindow + kReadChunk - 1);
  EXPECT_THAT(session.screen->output(), Not(HasSubstr(kDone)));
  // Acknowledging lets the rest through ("y\n" becomes "y\r\n" on the terminal).
  // Megabytes pass chunk by chunk, each acknowledged: on a busy machine that takes far longer than a marker.
  ASSERT_TRUE(session.shows(terminals, std::string(kDone) + "\r\n", std::chrono::minutes(3)));
  EXPECT_GT(session.screen->received(), 4'500'000u);
}

TEST(Terminals, ACloseWhileTheReaderWaitsSendsNothingMoreAndThenTheEndMarker) {
  testing_support::TempDir dir;
  Terminals terminals = terminals_with("/bin/bash");
  Session session;
  ASSERT_TRUE(terminals.open(session.id, dir.str(), {24, 80}, session.channel()).has_value());
  terminals.write(session.id, "yes\r");
  ASSERT_TRUE(eventually([&] { return session.screen->received() >= kAcknowledgementWindow; }, kWindowFills));
  terminals.close(session.id);
  ASSERT_TRUE(eventually([&] { return session.screen->ended(); }));
  EXPECT_LE(session.screen->received(), kAcknowledgementWindow + kReadChunk - 1);
  EXPECT_TRUE(session.screen->well_formed());
  // A second close and a write after the close are harmless; the id opens again.
  terminals.close(session.id);
  terminals.write(session.id, "echo more\r");
  Session again;
  ASSERT_TRUE(terminals.open(session.id, dir.str(), {24, 80}, again.channel()).has_value());
  terminals.write(session.id, "echo DO\"\"NE\r");
  EXPECT_TRUE(again.shows(terminals, kDone));
}

TEST(Terminals, ExitGivesTheOutputThenTheEndMarkerAndTheSessionStaysUntilClosed) {
  testing_support::TempDir dir;
  Terminals terminals = terminals_with("/bin/bash");
  Session session;
  ASSERT_TRUE(terminals.open(session.id, dir.str(), {24, 80}, session.channel()).has_value());
  terminals.write(session.id, "echo LA\"\"ST; exit\r");
  ASSERT_TRUE(eventually([&] { return session.screen->ended(); }));
  EXPECT_THAT(session.screen->output(), HasSubstr("LAST\r\n"));
  EXPECT_TRUE(session.screen->well_formed());
  EXPECT_FALSE(terminals.is_busy(session.id));
  terminals.write(session.id, "echo ignored\r");
  terminals.resize(session.id, {10, 10});
  Session second;
  auto reopened = terminals.open(session.id, dir.str(), {24, 80}, second.channel());
  ASSERT_FALSE(reopened.has_value());
  terminals.close(session.id);
  EXPECT_TRUE(terminals.open(session.id, dir.str(), {24, 80}, second.channel()).has_value());
}

TEST(Terminals, BusyWhileTheShellRunsAProgramInTheForeground) {
  testing_support::TempDir dir;
  for (const char* shell : {"/bin/bash", "/bin/dash"}) {
    SCOPED_TRACE(shell);
    Terminals terminals = terminals_with(shell);
    Session session;
    ASSERT_TRUE(terminals.open(session.id, dir.str(), {24, 80}, session.channel()).has_value());
    terminals.write(session.id, "echo DO\"\"NE\r");
    ASSERT_TRUE(session.shows(terminals, kDone));
    EXPECT_TRUE(eventually([&] { return !terminals.is_busy(session.id); }));
    terminals.write(session.id, "sleep 100\r");
    EXPECT_TRUE(eventually([&] { return terminals.is_busy(session.id); }));
    EXPECT_FALSE(terminals.is_busy(session.id + 1));
    terminals.close(session.id);
    EXPECT_TRUE(eventually([&] { return session.screen->ended(); }));
  }
}

/// Whether process `pid` has ended: gone, or a zombie its new parent has not reaped yet. A process reaped
/// between the open and the read of its stat file fails the read (ESRCH), which is an end too.
bool process_ended(const std::string& pid) {
  os::UniqueFd file(::open(("/proc/" + pid + "/stat").c_str(), O_RDONLY | O_CLOEXEC));
  if (file.get() < 0) return true;
  char buffer[1024];
  const ssize_t got = ::read(file.get(), buffer, sizeof buffer);
  if (got <= 0) return true;
  const std::string text(buffer, static_cast<std::size_t>(got));
  const std::size_t name_end = text.rfind(')');
  return name_end == std::string::npos || text.substr(name_end + 2, 1) == "Z";
}

/// The digits after the first "<label>=" that digits follow ("" when none does): the echo of a typed line
/// shows the label before a "$".
std::string number_after(const std::string& output, const std::string& label) {
  for (std::size_t at = output.find(label + "="); at != std::string::npos; at = output.find(label + "=", at + 1)) {
    std::size_t end = at + label.size() + 1;
    while (end < output.size() && output[end] >= '0' && output[end] <= '9') ++end;
    if (end > at + label.size() + 1) return output.substr(at + label.size() + 1, end - at - label.size() - 1);
  }
  return "";
}

TEST(Terminals, CloseHangsUpTheForegroundTheBackgroundAndTheStoppedJobs) {
  testing_support::TempDir dir;
  Terminals terminals = terminals_with("/bin/bash");
  Session session;
  ASSERT_TRUE(terminals.open(session.id, dir.str(), {24, 80}, session.channel()).has_value());
  // Each job names its pid; the foreground one names its own before it becomes the sleep. "NB" is the
  // background job of a shell of the foreground job: a group that is neither foreground nor stopped, whose
  // shell the hang-up ends before it could pass the hang-up on.
  terminals.write(session.id,
                  "sleep 300 & echo BG=$!; sleep 301 & kill -STOP $!; echo ST=$!; "
                  "sh -c 'set -m; sleep 303 & echo NB=$!; echo FG=$$; exec sleep 302'\r");
  ASSERT_TRUE(eventually([&] {
    return !number_after(session.screen->output(), "FG").empty() && terminals.is_busy(session.id);
  }));
  const std::string output = session.screen->output();
  std::vector<std::string> jobs;
  for (const char* label : {"BG", "ST", "NB", "FG"}) {
    jobs.push_back(number_after(output, label));
    ASSERT_FALSE(jobs.back().empty()) << label;
  }
  terminals.close(session.id);
  for (const std::string& pid : jobs) EXPECT_TRUE(eventually([&] { return process_ended(pid); })) << pid;
}

TEST(Terminals, BashReportsItsFolderAndDashDoesNot) {
  testing_support::TempDir dir;
  std::filesystem::create_directory(dir.path() / "a b%é");
  {
    Terminals terminals = terminals_with("/bin/bash");
    Session session;
    ASSERT_TRUE(terminals.open(session.id, dir.str(), {24, 80}, session.channel()).has_value());
    terminals.write(session.id, "cd 'a b%é'\r");
    ASSERT_TRUE(session.shows(terminals, "/a%20b%25%C3%A9\a"));
    EXPECT_THAT(session.screen->output(), HasSubstr("\x1b]7;file://"));
    terminals.write(session.id, "echo \"[$LC_ALL]\"\r");
    EXPECT_TRUE(session.shows(terminals, "[C.UTF-8]\r\n"));
  }
  {
    Terminals terminals = terminals_with("/bin/dash");
    Session session;
    ASSERT_TRUE(terminals.open(session.id, dir.str(), {24, 80}, session.channel()).has_value());
    terminals.write(session.id, "cd 'a b%é'; echo DO\"\"NE\r");
    ASSERT_TRUE(session.shows(terminals, std::string(kDone) + "\r\n"));
    EXPECT_THAT(session.screen->output(), Not(HasSubstr("\x1b]7;")));
  }
}

TEST(Terminals, NoTerminalHoldsAnotherOneOrTheProgramsDescriptors) {
  testing_support::TempDir dir;
  auto lock = os::lock_file(dir.str() + "/workspace.lock");
  ASSERT_TRUE(lock.has_value());
  int leaky[2];
  ASSERT_EQ(::pipe(leaky), 0);  // without close-on-exec
  os::UniqueFd leaky_read(leaky[0]);
  os::UniqueFd leaky_write(leaky[1]);

  Terminals terminals = terminals_with("/bin/bash");
  Session first{.id = 1};
  Session second{.id = 2};
  ASSERT_TRUE(terminals.open(first.id, dir.str(), {24, 80}, first.channel()).has_value());
  ASSERT_TRUE(terminals.open(second.id, dir.str(), {24, 80}, second.channel()).has_value());
  terminals.write(second.id, "ls /proc/self/fd | tr '\\n' ' '; echo DO\"\"NE\r");
  ASSERT_TRUE(second.shows(terminals, kDone));
  EXPECT_THAT(second.screen->output(), HasSubstr("0 1 2 3 DONE"));

  terminals.write(first.id, "exit\r");
  EXPECT_TRUE(eventually([&] { return first.screen->ended(); }));
  EXPECT_FALSE(second.screen->ended());
}

TEST(Terminals, ReleasingTheTableEndsEverySession) {
  testing_support::TempDir dir;
  Session session;
  {
    Terminals terminals = terminals_with("/bin/sh");
    ASSERT_TRUE(terminals.open(session.id, dir.str(), {24, 80}, session.channel()).has_value());
    terminals.write(session.id, "sleep 100\r");
  }
  EXPECT_TRUE(session.screen->ended());
}

}  // namespace
}  // namespace terminal
