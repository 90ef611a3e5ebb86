// Two windows as two real processes (the data files harness) on one data folder: visits, tags and saved
// library items made at the same moment in both are all kept, and another window's guard held by flock(1)
// refuses a change at the end of the patience without touching the file.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "support/line_process.h"
#include "support/lock_holder.h"
#include "support/temp_dir.h"

namespace {

using nlohmann::json;
using testing_support::read_file;

class Window : public testing_support::LineProcess {
 public:
  Window(const std::string& data, std::chrono::milliseconds patience)
      : LineProcess({PLOVIK_DATA_FILES_HARNESS, data, std::to_string(patience.count())}) {
    ready = line()["ready"] == true;
  }
  bool ready = false;
};

class TwoWindowsDataFilesTest : public ::testing::Test {
 protected:
  TwoWindowsDataFilesTest() { std::filesystem::create_directories(dir.path() / "data"); }

  std::string data() const { return dir.str() + "/data"; }

  /// Makes `count` files in folder `name` of the files area; answers the folder and the names.
  std::pair<std::string, json> files(const std::string& name, int count) {
    json names = json::array();
    for (int i = 0; i < count; ++i) {
      names.push_back(name + "-" + std::to_string(i) + ".txt");
      dir.write("files/" + name + "/" + names.back().get<std::string>(), "x");
    }
    return {dir.str() + "/files/" + name, names};
  }

  testing_support::TempDir dir;
};

TEST_F(TwoWindowsDataFilesTest, VisitsTagsAndLibraryItemsOfTwoWindowsAtOnceAreAllKept) {
  // The patience is far above what a loaded machine needs: the other window may take a guard many times
  // in a row.
  constexpr std::chrono::milliseconds kPatience{60'000};
  std::set<std::string> visited;
  std::set<std::string> tagged;
  std::set<std::string> saved;
  std::vector<std::vector<json>> commands;
  for (const std::string side : {"one", "two"}) {
    json folders = json::array();
    for (int i = 0; i < 200; ++i) {
      folders.push_back(dir.str() + "/visited/" + side + "/" + std::to_string(i));
      visited.insert("local://" + folders.back().get<std::string>());
    }
    auto [folder, names] = files(side, 100);
    for (const json& name : names) tagged.insert(folder + "/" + name.get<std::string>());
    json items = json::array();
    for (int i = 0; i < 20; ++i) {
      items.push_back(side + " search " + std::to_string(i));
      saved.insert(items.back());
    }
    commands.push_back({{{"op", "visit"}, {"folders", folders}},
                        {{"op", "tag"}, {"folder", folder}, {"names", names}, {"tags", {side}}},
                        {{"op", "save"}, {"names", items}}});
  }

  Window one(data(), kPatience);
  Window two(data(), kPatience);
  ASSERT_TRUE(one.ready && two.ready);
  // Each process reads its next command as soon as it has answered the last, so both run side by side
  // through all three.
  for (const json& command : commands[0]) one.post(command);
  for (const json& command : commands[1]) two.post(command);
  for (Window* window : {&one, &two}) {
    for (int i = 0; i < 3; ++i) {
      const json answer = window->line();
      EXPECT_EQ(answer["ok"], true) << answer.dump();
    }
  }

  std::set<std::string> listed;
  for (const json& entry : json::parse(read_file(dir.path() / "data/jumps.json"))) listed.insert(entry["path"]);
  EXPECT_EQ(listed, visited);
  std::set<std::string> with_tags;
  const json tag_file = json::parse(read_file(dir.path() / "data/tags.json"));
  for (const auto& [path, tags] : tag_file["entries"].items()) with_tags.insert(path);
  EXPECT_EQ(with_tags, tagged);
  std::set<std::string> names;
  const json library = json::parse(read_file(dir.path() / "data/library.json"));
  for (const auto& [name, query] : library["queries"].items()) names.insert(name);
  EXPECT_EQ(names, saved);
}

TEST_F(TwoWindowsDataFilesTest, AnotherWindowsGuardRefusesTagsAtTheEndOfThePatience) {
  constexpr std::chrono::milliseconds kPatience{300};
  auto [folder, names] = files("work", 2);
  Window window(data(), kPatience);
  ASSERT_TRUE(window.ready);
  const json first = {{"op", "tag"}, {"folder", folder}, {"names", {names[0]}}, {"tags", {"kept"}}};
  ASSERT_EQ(window.send(first)["ok"], true);
  const std::string before = read_file(dir.path() / "data/tags.json");

  const json second = {{"op", "tag"}, {"folder", folder}, {"names", {names[1]}}, {"tags", {"refused"}}};
  {
    testing_support::LockHolder holder(data() + "/tags.json.lock");
    ASSERT_TRUE(holder.held);
    const auto asked = std::chrono::steady_clock::now();
    const json refused = window.send(second);
    EXPECT_GE(std::chrono::steady_clock::now() - asked, kPatience);
    EXPECT_EQ(refused["ok"], false);
    EXPECT_EQ(refused["message"], data() + "/tags.json is busy in another window: try again");
    EXPECT_EQ(read_file(dir.path() / "data/tags.json"), before);
  }
  // Once the other window lets go, the same change goes through.
  ASSERT_EQ(window.send(second)["ok"], true);
  EXPECT_EQ(json::parse(read_file(dir.path() / "data/tags.json"))["entries"].size(), 2u);
}

}  // namespace
