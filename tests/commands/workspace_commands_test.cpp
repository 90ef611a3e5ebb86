/*
 * Drives the workspace commands through a test window in this process, over a temporary data
 * folder and in-memory files, and checks the replies as well as what is left on disk. SwitchTest
 * writes three workspaces, then follows switches, refusals, a commit that fails midway and edits,
 * using lock files and saved sessions to see which workspace the window holds. SpawnTest puts a
 * shell script in the place of the program; it records its arguments and pid, so the child can be
 * examined through /proc. The last test checks the choice of program by itself.
 */
#include "commands/workspace_commands.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "commands/table.h"
#include "handoff/inbox.h"
#include "os/file_lock.h"
#include "os/self_spawn.h"
#include "router/router.h"
#include "session/launch_arguments.h"
#include "support/temp_dir.h"
#include "support/waiting.h"
#include "test_window.h"
#include "vfs_testing/mem_fs.h"
#include "workspaces/store.h"

namespace commands {
namespace {

using nlohmann::json;

// Both panes get one tab on the same path, so the paths in a reply tell at once which workspace is
// shown. The extra pair of braces around each tab matters: it makes "tabs" an array holding one
// object, where one pair fewer would make it a plain object.
json workspace_file(const std::string& id, const std::string& path) {
  return {{"schemaVersion", 1},
          {"id", id},
          {"name", "Work " + id},
          {"icon", "home"},
          {"color", "blue"},
          {"theme", {{"palette", "plovik"}, {"style", "auto"}}},
          {"layout",
           {{"panes",
             {{"left", {{"tabs", {{{"path", path}}}}, {"active", 0}}},
              {"right", {{"tabs", {{{"path", path}}}}, {"active", 0}}},
              {"active", "left"}}}}},
          {"startup", "resume"}};
}

// One window process over a data folder with the workspaces aa, bb and cc, started on aa.
struct Window : commands_testing::TestWindow {
  // The window lives in the test's own process and its files are in memory. Each path named by a
  // workspace file needs its folder here, or the tabs of that workspace would have nothing to
  // list.
  explicit Window(const testing_support::TempDir& data) : TestWindow(data.str(), {"--workspace", "aa"}) {
    for (const char* folder : {"/home/u", "/a", "/b", "/c"}) memory->put_folder(folder);
  }
};

// The data folder belongs to the fixture and each window is local to a test body, so the window is
// destroyed before its folder is removed.
class SwitchTest : public testing::Test {
 protected:
  void SetUp() override {
    data.write("workspaces/aa.json", workspace_file("aa", "/a").dump());
    data.write("workspaces/bb.json", workspace_file("bb", "/b").dump());
    data.write("workspaces/cc.json", workspace_file("cc", "/c").dump());
    // The index starts without an "active" entry, so the value read back after a switch can only
    // have been written by the window.
    data.write("workspaces/index.json", R"({"schemaVersion": 1, "order": ["aa", "bb", "cc"]})");
  }

  // Asks about the lock file itself, so a lock held by the window in this very process counts too:
  // true means that somebody holds the workspace, the tested window included.
  bool held_elsewhere(const std::string& id) {
    return os::is_file_locked(data.str() + "/workspaces/state/" + id + ".lock");
  }

  // Gives the left pane's paths first, then the right pane's, each in tab order. The tests compare
  // with ElementsAre, so this order is part of what they check.
  std::vector<std::string> paths_of(const json& ui) {
    std::vector<std::string> paths;
    for (const char* pane : {"left_pane", "right_pane"}) {
      for (const json& tab : ui[pane]["tabs"]) paths.push_back(tab["current_path"]);
    }
    return paths;
  }

  // The state and each tab carry their own revision and a tab's may be the higher one. With a
  // state at 2 and tabs at 5 and 3 the result is 5.
  std::uint64_t highest_revision(const json& ui) {
    std::uint64_t highest = ui["revision"];
    for (const char* pane : {"left_pane", "right_pane"}) {
      for (const json& tab : ui[pane]["tabs"]) highest = std::max<std::uint64_t>(highest, tab["revision"]);
    }
    return highest;
  }

  testing_support::TempDir data;
};

TEST_F(SwitchTest, AWindowMovesBetweenWorkspacesAndGetsItsTabsBack) {
  Window window(data);
  json ui = window.call("init_state");
  EXPECT_THAT(paths_of(ui), testing::ElementsAre("local:///a", "local:///a"));
  EXPECT_TRUE(held_elsewhere("aa"));

  json terminals = json::object();
  // Terminals are handed over keyed by the id of the tab they belong to. Only the left tab gets
  // one here, which is why a single entry is expected back later.
  terminals[ui["left_pane"]["tabs"][0]["id"].get<std::string>()] =
      json::parse(R"({"terminals":[{"name":"sh","folder":"/a","scrollback":"$ ls\n"}]})");
  json reply = window.call("switch_workspace", json{{"id", "bb"}, {"reset", false}, {"terminals", terminals}}.dump());
  EXPECT_THAT(paths_of(reply["state"]), testing::ElementsAre("local:///b", "local:///b"));
  // The new state must be newer than the old state and all of its tabs. If the highest old
  // revision was 5, the reply has to carry 6.
  EXPECT_EQ(reply["state"]["revision"], highest_revision(ui) + 1);
  EXPECT_EQ(reply["overview"]["active"], "bb");
  // The switch takes the lock of bb and gives up that of aa; keeping both would block aa for other
  // windows.
  EXPECT_TRUE(held_elsewhere("bb"));
  EXPECT_FALSE(held_elsewhere("aa"));
  EXPECT_EQ(json::parse(testing_support::read_file(data.path() / "workspaces/index.json"))["active"], "bb");

  reply = window.call("switch_workspace", R"({"id":"aa","reset":false})");
  EXPECT_THAT(paths_of(reply["state"]), testing::ElementsAre("local:///a", "local:///a"));
  // The terminals saved with the tab come back under the new tab id.
  json restored = window.call("take_restored_terminals");
  // The restored entry is read by position, not by key, because the tab was built anew and its id
  // is not the one used when saving.
  ASSERT_EQ(restored.size(), 1u);
  EXPECT_EQ(restored.begin().value()["terminals"][0]["scrollback"], "$ ls\n");

  // To no workspace: both locks free.
  reply = window.call("switch_workspace", R"({"id":null,"reset":false})");
  EXPECT_TRUE(reply["overview"]["active"].is_null());
  EXPECT_FALSE(held_elsewhere("aa"));
  EXPECT_FALSE(held_elsewhere("bb"));
  // Leaving all workspaces is stored as an explicit null in the index, not just reported in the
  // reply.
  EXPECT_TRUE(json::parse(testing_support::read_file(data.path() / "workspaces/index.json"))["active"].is_null());
}

TEST_F(SwitchTest, AWorkspaceHeldElsewhereIsRefusedAfterTheSessionIsSaved) {
  // The lock on bb is taken before any window exists, so the state folder has to be made by hand
  // first.
  std::filesystem::create_directories(data.path() / "workspaces/state");
  auto other = os::try_lock_file(data.str() + "/workspaces/state/bb.lock");
  ASSERT_TRUE(other);
  Window window(data);
  window.call("init_state");
  EXPECT_EQ(window.refusal("switch_workspace", R"({"id":"bb","reset":false})"),
            "\u201CWork bb\u201D is open in another window");
  // The refusal comes after the save step: the session of aa is already on disk although the
  // window never left aa.
  EXPECT_TRUE(std::filesystem::exists(data.path() / "workspaces/state/aa.json"));
  EXPECT_EQ(window.refusal("switch_workspace", R"({"id":"dd","reset":false})"), "This workspace no longer exists");
  // Only bb is listed. The window's own workspace aa is locked as well, but does not count as open
  // elsewhere.
  EXPECT_EQ(window.call("load_workspaces")["elsewhere"], json::array({"bb"}));
  EXPECT_EQ(window.refusal("delete_workspace", R"({"id":"bb"})"), "\u201CWork bb\u201D is open in another window");
  // Releasing the other holder's lock is all that changes between the refused delete and the one
  // that succeeds, which leaves aa and cc.
  other->reset();
  EXPECT_EQ(window.call("delete_workspace", R"({"id":"bb"})")["workspaces"].size(), 2u);
}

TEST_F(SwitchTest, AFailedCommitNeverWritesTheTargetsTabsIntoTheOldSession) {
  Window window(data);
  window.call("init_state");
  // A first save gives the session file its reference content. It is compared byte for byte
  // further down, so it must exist and must not be empty.
  ASSERT_EQ(window.call("save_session", "{}"), nullptr);
  const std::string old_session = testing_support::read_file(data.path() / "workspaces/state/aa.json");
  ASSERT_FALSE(old_session.empty());

  // The blocking steps of a switch: save, prepare, the note of the installed tabs, then the commit. The
  // target's file goes just before the commit.
  int steps = 0;
  // The hook runs ahead of each blocking step and counts them. Removing bb.json at the fourth lets
  // save, prepare and the note succeed, so only the commit finds the target missing. If a switch
  // gains or loses a blocking step, the number 4 must follow.
  window.before_blocking = [&] {
    if (++steps == 4) std::filesystem::remove(data.path() / "workspaces/bb.json");
  };
  EXPECT_EQ(window.refusal("switch_workspace", R"({"id":"bb","reset":false})"), "This workspace no longer exists");
  window.before_blocking = nullptr;
  // The window shows bb's tabs; the store still names aa; the pending lock of bb is released.
  EXPECT_FALSE(held_elsewhere("bb"));
  EXPECT_TRUE(held_elsewhere("aa"));
  // The save answers normally but must leave the file of aa as it was: the tabs now on screen came
  // from bb, and writing them would replace aa's own session.
  EXPECT_EQ(window.call("save_session", "{}"), nullptr);
  EXPECT_EQ(testing_support::read_file(data.path() / "workspaces/state/aa.json"), old_session);

  // The next successful switch makes saves go through again.
  window.call("switch_workspace", R"({"id":"cc","reset":false})");
  EXPECT_EQ(window.call("save_session", "{}"), nullptr);
  // The session file of cc shows that saving is active again and goes to the workspace the window
  // has now committed to.
  EXPECT_TRUE(std::filesystem::exists(data.path() / "workspaces/state/cc.json"));
}

TEST_F(SwitchTest, CommandsThatNeedTheTabsWaitForInitState) {
  Window window(data);
  EXPECT_EQ(window.refusal("capture_workspace", R"({"id":"aa","view":{}})"), "state not initialized");
  EXPECT_EQ(window.refusal("switch_workspace", R"({"id":"bb","reset":false})"), "state not initialized");
  const std::string draft =
      R"({"name":"N","icon":"star","color":"red","theme":{"palette":"plovik","style":"dark"},"startup":"resume"})";
  EXPECT_EQ(window.refusal("create_workspace", R"({"draft":)" + draft + R"(,"captureTabs":true})"),
            "state not initialized");
  // Without captureTabs the same draft is accepted before init_state, because no tabs are read;
  // the layout then has null panes and an empty view.
  json created = window.call("create_workspace", R"({"draft":)" + draft + R"(,"captureTabs":false})");
  EXPECT_EQ(created["layout"], json::parse(R"({"panes":null,"view":{}})"));
  // A key given twice inside the draft makes it invalid, where the parsed object would keep the later one.
  const std::string twice =
      R"({"name":"N","name":"M","icon":"star","color":"red","theme":{"palette":"plovik","style":"dark"},)"
      R"("startup":"resume"})";
  EXPECT_THAT(window.refusal("create_workspace", R"({"draft":)" + twice + R"(,"captureTabs":false})"),
              ::testing::HasSubstr("duplicate field `name`"));

  window.call("init_state");
  created = window.call("create_workspace", R"({"draft":)" + draft + R"(,"captureTabs":true})");
  EXPECT_EQ(created["layout"]["panes"]["left"]["tabs"][0]["path"], "local:///a");
  // The window shows aa while cc is captured, so cc, whose file named /c, now holds /a: capturing
  // stores the tabs on screen under the given id.
  json captured = window.call("capture_workspace", R"({"id":"cc","view":{"split":true}})");
  EXPECT_EQ(captured["layout"]["view"], json::parse(R"({"split":true})"));
  EXPECT_EQ(captured["layout"]["panes"]["left"]["tabs"][0]["path"], "local:///a");
  // Spaces around a new name are trimmed before it is stored, so " C " comes back as "C".
  EXPECT_EQ(window.call("update_workspace", R"({"id":"cc","patch":{"name":" C "}})")["name"], "C");
  EXPECT_EQ(window.refusal("update_workspace", R"({"id":"cc","patch":{"id":"dd"}})"), "id cannot be changed");
  EXPECT_EQ(window.refusal("update_workspace", R"({"id":"cc","patch":{"layout":{"view":[]}}})"),
            "invalid type: sequence, expected a map at `layout.view`");
  // The patched layout replaces the captured one whole: its panes are gone.
  EXPECT_EQ(window.call("update_workspace", R"({"id":"cc","patch":{"layout":{"view":{"split":false}}}})")["layout"],
            json::parse(R"({"panes":null,"view":{"split":false}})"));
}

TEST_F(SwitchTest, OpenWorkspaceWindowChecksBeforeStarting) {
  // The window was started on aa, so asking for a second window on aa is refused with its own
  // message, while an id that is in no file is refused as missing.
  Window window(data);
  window.call("load_workspaces");
  EXPECT_EQ(window.refusal("open_workspace_window", R"({"id":"aa"})"), "Switch this window to another workspace first");
  EXPECT_EQ(window.refusal("open_workspace_window", R"({"id":"dd"})"), "This workspace no longer exists");
}

// A recorder that writes its arguments and pid, then waits to be inspected.
class SpawnTest : public testing::Test {
 protected:
  void SetUp() override {
    record = dir.str() + "/record";
    script = dir.str() + "/recorder";
    // The script writes one argument per line and its pid last, all into a temporary name, and
    // then renames it. The record therefore appears only when complete. The final exec keeps the
    // same pid, so the recorded number still names the process once it has become sleep.
    std::ofstream(script) << "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"" << record << ".tmp\"\necho $$ >> \"" << record
                          << ".tmp\"\nmv \"" << record << ".tmp\" \"" << record << "\"\nexec sleep 30\n";
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    auto self = os::running_program_path();
    ASSERT_TRUE(self);
    // APPIMAGE is honoured only when the running program lies below APPDIR. Pointing APPDIR at the
    // test program's own folder meets that condition, so each test can choose what is started
    // through APPIMAGE.
    setenv("APPDIR", std::filesystem::path(*self).parent_path().c_str(), 1);
  }

  void TearDown() override {
    unsetenv("APPIMAGE");
    unsetenv("APPDIR");
    // The check matters: pid stays -1 until a record has been read, and kill with -1 signals every
    // process the user may signal.
    if (pid > 0) kill(pid, SIGKILL);
  }

  // The recorded lines, once the recorder has written them.
  std::vector<std::string> recorded() {
    EXPECT_TRUE(testing_support::eventually([&] { return std::filesystem::exists(record); }));
    std::ifstream in(record);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    if (!lines.empty()) pid = std::stoi(lines.back());
    return lines;
  }

  // Needs the pid, so recorded() has to run first. Names are sorted because a directory is listed
  // in no fixed order.
  std::vector<std::string> descriptors_of_child() {
    std::vector<std::string> found;
    // The shell has become sleep once /proc shows its command line as such.
    EXPECT_TRUE(testing_support::eventually([&] {
      std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
      std::string name;
      std::getline(comm, name);
      return name == "sleep";
    }));
    for (const auto& entry : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd")) {
      found.push_back(entry.path().filename());
    }
    std::sort(found.begin(), found.end());
    return found;
  }

  testing_support::TempDir dir;
  std::string record;
  std::string script;
  int pid = -1;
};

TEST_F(SpawnTest, TheNewWindowGetsExactlyItsTwoArgumentsAndNoDescriptorOfOurs) {
  // Descriptors without close-on-exec, one of them holding a lock: neither may reach the child.
  const int plain = ::open((dir.str() + "/plain").c_str(), O_RDWR | O_CREAT, 0600);
  ASSERT_GE(plain, 0);
  // The lock belongs to the open file, not to the process. A child that inherited the descriptor
  // would keep it locked even after the test closed its own.
  ASSERT_EQ(::flock(plain, LOCK_EX), 0);
  setenv("APPIMAGE", script.c_str(), 1);
  // The space and both kinds of quotes would be split or removed by a shell; they must arrive as
  // one unchanged argument. The wildcard in the next check stands for the pid line.
  ASSERT_TRUE(workspaces::spawn_window("--workspace", "0f a'b\"c"));
  EXPECT_THAT(recorded(), testing::ElementsAre("--workspace", "0f a'b\"c", testing::_));
  // The child's own start-up opens and closes files of its own (sleep reads the locale archive): only a
  // descriptor that stays beyond 0, 1 and 2 would be one of ours.
  std::vector<std::string> seen;
  EXPECT_TRUE(testing_support::eventually([&] {
    seen = descriptors_of_child();
    return seen == std::vector<std::string>{"0", "1", "2"};
  })) << testing::PrintToString(seen);
  EXPECT_EQ(std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/fd/0"), "/dev/null");
  // The lock stayed ours alone.
  EXPECT_TRUE(os::is_file_locked(dir.str() + "/plain"));
  ::close(plain);
}

TEST_F(SpawnTest, OpenWindowStartsOnTheResolvedLocation) {
  testing_support::TempDir data;
  Window window(data);
  setenv("APPIMAGE", script.c_str(), 1);
  EXPECT_EQ(window.call("open_window", R"({"path":"/b"})"), nullptr);
  // The command was given the plain path /b, but the new window receives the full location with
  // its scheme.
  EXPECT_THAT(recorded(), testing::ElementsAre("--directory", "local:///b", testing::_));
}

TEST_F(SpawnTest, FailuresToStart) {
  setenv("APPIMAGE", "", 1);
  auto started = workspaces::spawn_window("--directory", "/");
  ASSERT_FALSE(started);
  // The system's own reason for the failed start reaches the caller behind a fixed beginning.
  EXPECT_EQ(started.error().message, "cannot open a new window: No such file or directory");
}

TEST(NewWindowProgramTest, AppImageOnlyForTheProgramBelowAppDir) {
  EXPECT_EQ(workspaces::program_for_new_window("/x.AppImage", "/tmp/.mount_x", "/tmp/.mount_x/usr/bin/plovik"),
            "/x.AppImage");
  // A slash at the end of APPDIR must not change the answer.
  EXPECT_EQ(workspaces::program_for_new_window("/x.AppImage", "/tmp/.mount_x/", "/tmp/.mount_x/usr/bin/plovik"),
            "/x.AppImage");
  // Inherited from another packaged program.
  EXPECT_EQ(workspaces::program_for_new_window("/other.AppImage", "/tmp/.mount_o", "/usr/bin/plovik"),
            "/usr/bin/plovik");
  // The folder has to match as a whole path component: /tmp/.mount_other begins with the text
  // /tmp/.mount_o but is not below it, so the running program is used.
  EXPECT_EQ(workspaces::program_for_new_window("/other.AppImage", "/tmp/.mount_o", "/tmp/.mount_other/plovik"),
            "/tmp/.mount_other/plovik");
  // Either variable missing is enough to fall back to the running program's own path, even where
  // an APPDIR of "/" contains everything.
  EXPECT_EQ(workspaces::program_for_new_window("/x.AppImage", std::nullopt, "/usr/bin/plovik"), "/usr/bin/plovik");
  EXPECT_EQ(workspaces::program_for_new_window(std::nullopt, "/", "/usr/bin/plovik"), "/usr/bin/plovik");
}

}  // namespace
}  // namespace commands
