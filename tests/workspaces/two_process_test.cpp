// Two windows as two real processes (the store harness) on one data folder, with flock(1) as the outside
// judge of who holds a workspace.

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "support/line_process.h"
#include "support/temp_dir.h"

namespace {

using nlohmann::json;
using testing_support::read_file;
using testing_support::TempDir;

// One harness process (a window's store) with pipes to its standard input and output.
class Window : public testing_support::LineProcess {
 public:
  // The user becomes USER in the child's environment, so windows given different users fall under
  // different "host/user" labels in the index. The first output line is taken here as the start
  // report, so later send() calls read only answers.
  Window(const std::string& data, std::vector<std::string> arguments, const std::string& user = "tester")
      : LineProcess(command_line(data, std::move(arguments)), {{"USER", user}}) {
    ready = line()["ready"];
  }

  json ready;

 private:
  // Static because it runs while the base class is still being constructed, when no member of
  // Window may be used yet.
  static std::vector<std::string> command_line(const std::string& data, std::vector<std::string> arguments) {
    std::vector<std::string> all = {PLOVIK_STORE_HARNESS, data};
    all.insert(all.end(), arguments.begin(), arguments.end());
    return all;
  }
};

// flock(1): 99 while another process holds the file's lock, 0 when it is free.
int flock_probe(const std::filesystem::path& lock) {
  // Without -n the probe would wait for the holder. The distinct code 99 keeps "lock is held"
  // apart from flock's other failures. The path sits in single quotes, so it must not contain one
  // itself.
  const std::string command = "flock -n -E 99 '" + lock.string() + "' true";
  const int status = std::system(command.c_str());
  // A shell that could not be started or died by a signal gives -1, which matches neither expected
  // answer.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The name "W aa" for id "aa" is what the refusal messages quote, so changing it here breaks those
// expectations.
std::string workspace_file(const std::string& id) {
  return json{{"schemaVersion", 1}, {"id", id},        {"name", "W " + id},
              {"icon", "home"},     {"color", "blue"}, {"theme", {{"palette", "plovik"}, {"style", "auto"}}},
              {"startup", "resume"}}
      .dump();
}

class TwoWindowsTest : public testing::Test {
 protected:
  // The default for this host and user "tester" is "aa", so a Window started with no arguments
  // asks for "aa".
  void SetUp() override {
    for (const char* id : {"aa", "bb", "cc"})
      dir.write(std::string("cfg/workspaces/") + id + ".json", workspace_file(id));
    dir.write("cfg/workspaces/index.json",
              R"({"schemaVersion": 1, "order": ["aa", "bb", "cc"], "defaults": {")" + host() + R"(/tester": "aa"}})");
  }

  static std::string host() {
    // One byte is held back and the buffer starts zeroed, so a truncated host name is still
    // terminated.
    char name[256] = {};
    gethostname(name, sizeof name - 1);
    return name[0] ? name : "localhost";
  }

  std::filesystem::path lock(const std::string& id) { return dir.path() / "cfg/workspaces/state" / (id + ".lock"); }
  std::string data() { return dir.str() + "/cfg"; }

  // A fixture member outlives the Window objects local to a test body, so the folder exists as
  // long as they do.
  TempDir dir;
};

TEST_F(TwoWindowsTest, OneWindowPerWorkspace) {
  Window first(data(), {});
  EXPECT_EQ(first.ready["active"], "aa");
  EXPECT_EQ(flock_probe(lock("aa")), 99);
  Window second(data(), {});
  // The default "aa" is already held, so the second window starts with no workspace instead of
  // failing.
  EXPECT_TRUE(second.ready["active"].is_null());
  EXPECT_EQ(second.ready["elsewhere"], json::array({"aa"}));
  Window third(data(), {"--workspace", "bb"});
  EXPECT_EQ(third.ready["active"], "bb");
  EXPECT_EQ(flock_probe(lock("bb")), 99);

  // Switching to a workspace held elsewhere is refused; to another and then to none frees both.
  json refused = second.send({{"op", "switch"}, {"id", "aa"}});
  EXPECT_EQ(refused["message"], "\u201CW aa\u201D is open in another window");
  EXPECT_EQ(second.send({{"op", "switch"}, {"id", "cc"}})["value"]["active"], "cc");
  EXPECT_EQ(flock_probe(lock("cc")), 99);
  EXPECT_EQ(second.send({{"op", "switch"}, {"id", nullptr}})["ok"], true);
  EXPECT_EQ(flock_probe(lock("cc")), 0);

  // A killed window frees its workspace at once.
  first.kill_hard();
  // The kernel drops a flock once its holder's descriptors are gone, so no shutdown code has to
  // run.
  EXPECT_EQ(flock_probe(lock("aa")), 0);
  // Only "bb" remains: "aa" was freed by the kill and "cc" by the switch to null.
  EXPECT_EQ(second.send({{"op", "overview"}})["value"]["elsewhere"], json::array({"bb"}));
}

TEST_F(TwoWindowsTest, AWindowOnAFolderTakesNoLockAndWritesNothing) {
  const std::string index = read_file(dir.path() / "cfg/workspaces/index.json");
  Window window(data(), {"--folder"});
  EXPECT_TRUE(window.ready["active"].is_null());
  EXPECT_EQ(read_file(dir.path() / "cfg/workspaces/index.json"), index);
  // SetUp never creates the state folder, so its absence shows that no lock file was made.
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "cfg/workspaces/state"));
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "cfg/session.json"));
}

TEST_F(TwoWindowsTest, DeleteWaitsForTheOtherWindowToLetGo) {
  Window holder(data(), {"--workspace", "bb"});
  Window other(data(), {"--workspace", "cc"});
  EXPECT_EQ(other.send({{"op", "delete"}, {"id", "bb"}})["message"], "\u201CW bb\u201D is open in another window");
  holder.kill_hard();
  // Written by hand so that the delete has a state file to remove beside the lock file.
  dir.write("cfg/workspaces/state/bb.json", "{}");
  EXPECT_EQ(other.send({{"op", "delete"}, {"id", "bb"}})["ok"], true);
  for (const char* gone : {"bb.json", "state/bb.json", "state/bb.lock"}) {
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "cfg/workspaces" / gone)) << gone;
  }
}

// Both windows patch different keys of one workspace file and set different labels in one index. A
// read-modify-write that is not serialised between processes would lose one side's change.
TEST_F(TwoWindowsTest, ChangesFromTwoWindowsAtOnceAreAllKept) {
  Window one(data(), {"--folder"}, "one");
  Window two(data(), {"--folder"}, "two");
  json names = json::array();
  json colors = json::array();
  for (int i = 0; i < 100; ++i) names.push_back("name " + std::to_string(i));
  for (const char* color : {"red", "green", "gray", "pink"}) colors.push_back(color);
  // Both processes read their next command at once, so the two loops run side by side.
  const std::string first =
      json{{"op", "set_default"}, {"id", "bb"}, {"times", 200}}.dump() + "\n" +
      json{{"op", "patch"}, {"id", "aa"}, {"key", "name"}, {"values", names}, {"times", 100}}.dump();
  const std::string second =
      json{{"op", "set_default"}, {"id", "cc"}, {"times", 200}}.dump() + "\n" +
      json{{"op", "patch"}, {"id", "aa"}, {"key", "color"}, {"values", colors}, {"times", 99}}.dump();
  // dump() without indentation escapes newlines inside strings, so the first raw newline is the
  // separator between the two commands.
  auto split = [](const std::string& text) {
    auto at = text.find('\n');
    return std::pair{json::parse(text.substr(0, at)), json::parse(text.substr(at + 1))};
  };
  auto [default_one, patch_one] = split(first);
  auto [default_two, patch_two] = split(second);
  // A change once on disk never goes away again: an entry of "defaults" stays, the name only moves on.
  std::atomic<bool> done{false};
  // Plain ints are enough: only the watcher writes them, and they are read after its join.
  int lost_entries = 0;
  int names_gone_back = 0;
  std::thread watcher([&] {
    std::set<std::string> seen;
    int last_name = -1;
    while (!done) {
      // With exceptions off, unparsable text gives a discarded value that is not an object, so
      // that poll is skipped. A throw in this thread would end the whole test program.
      const json index = json::parse(read_file(dir.path() / "cfg/workspaces/index.json"), nullptr, false);
      if (index.is_object()) {
        const json defaults = index.value("defaults", json::object());
        // Labels from earlier polls are checked before new ones are added, and a missing label
        // counts again on each poll.
        for (const std::string& label : seen) lost_entries += defaults.contains(label) ? 0 : 1;
        for (const auto& [label, id] : defaults.items()) seen.insert(label);
      }
      const json workspace = json::parse(read_file(dir.path() / "cfg/workspaces/aa.json"), nullptr, false);
      const std::string name_text = workspace.is_object() ? workspace.value("name", "") : "";
      if (name_text.starts_with("name ")) {
        // "name 42" gives 42, while the initial "W aa" fails the prefix test. As last_name keeps
        // the maximum, reading 7, 5, 6 counts two steps back.
        const int name = std::stoi(name_text.substr(5));
        names_gone_back += name < last_name ? 1 : 0;
        last_name = std::max(last_name, name);
      }
    }
  });
  std::thread a([&] {
    for (const json& command : {default_one, patch_one}) {
      const json answer = one.send(command);
      EXPECT_EQ(answer["ok"], true) << answer.dump();
    }
  });
  for (const json& command : {default_two, patch_two}) {
    const json answer = two.send(command);
    EXPECT_EQ(answer["ok"], true) << answer.dump();
  }
  // The watcher is stopped only after both command loops have ended, so it polls during all the
  // writes.
  a.join();
  done = true;
  watcher.join();
  EXPECT_EQ(lost_entries, 0);
  EXPECT_EQ(names_gone_back, 0);
  const json defaults = json::parse(read_file(dir.path() / "cfg/workspaces/index.json")).value("defaults", json::object());
  EXPECT_EQ(defaults.value(host() + "/one", ""), "bb");
  EXPECT_EQ(defaults.value(host() + "/two", ""), "cc");
  // The entry from SetUp must survive the 400 default changes made by the other two users.
  EXPECT_EQ(defaults.value(host() + "/tester", ""), "aa");
  const json workspace = json::parse(read_file(dir.path() / "cfg/workspaces/aa.json"));
  EXPECT_EQ(workspace.value("name", ""), "name 99");
  // Values are used in turn: the 99th change has index 98, and 98 % 4 = 2 is "gray". The 100 names
  // end at index 99.
  EXPECT_EQ(workspace.value("color", ""), "gray");
}

TEST(FirstRunTwoWindowsTest, TwoStartsOnAnEmptyFolderMakeOneSetOfWorkspaces) {
  TempDir dir;
  const std::string panes =
      R"({"left": {"tabs": [], "active": 0}, "right": {"tabs": [], "active": 0}, "active": "left"})";
  dir.write("cfg/library.json", R"({"workspaces": {"A": )" + panes + R"(, "B": )" + panes + "}}");
  for (int round = 0; round < 5; ++round) {
    // Removing the folder makes each round a first start again, while library.json with its two
    // entries stays.
    std::filesystem::remove_all(dir.path() / "cfg/workspaces");
    std::vector<std::unique_ptr<Window>> windows;
    std::vector<std::thread> starts;
    // Sized before the threads start, so each one fills its own slot and the vector never
    // reallocates under them.
    windows.resize(2);
    for (int i = 0; i < 2; ++i) {
      starts.emplace_back([&windows, &dir, i] {
        windows[i] = std::make_unique<Window>(dir.str() + "/cfg", std::vector<std::string>{});
      });
    }
    for (std::thread& start : starts) start.join();
    std::size_t files = 0;
    // The iterator does not descend, so files under state are not counted. Two separate sets would
    // give four files here.
    for (const auto& entry : std::filesystem::directory_iterator(dir.path() / "cfg/workspaces")) {
      if (entry.path().extension() == ".json" && entry.path().filename() != "index.json") ++files;
    }
    EXPECT_EQ(files, 2u) << "round " << round;
    const json index = json::parse(read_file(dir.path() / "cfg/workspaces/index.json"));
    EXPECT_EQ(index.value("order", json::array()).size(), 2u);
    EXPECT_EQ(windows[0]->ready["workspaces"], windows[1]->ready["workspaces"]);
  }
}

}  // namespace
