// The watcher on the kernel's notifications, end to end: real folders, real inotify, "fs-changed" payloads.
#include "watcher/folder_watcher.h"

#include <filesystem>
#include <fstream>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "recorder.h"
#include "support/temp_dir.h"
#include "watcher/change_events.h"

namespace watcher {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::Optional;
using watcher_test::Recorder;

struct Event {
  std::string name;
  std::vector<std::string> locations;
};

// Long enough for a second batch to show up if the watcher split one.
constexpr auto kQuietPeriod = 3 * kDebounceTime;

class FolderWatcherTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = (temp_.path() / "shown").string();
    fs::create_directory(folder_);
    auto started = FolderWatcher::start(kDebounceTime, changes_, change_callback([this](std::string_view name, std::string payload) {
      events_.add(Event{std::string(name), nlohmann::json::parse(payload).get<std::vector<std::string>>()});
      return true;
    }));
    ASSERT_TRUE(started) << started.error().message;
    watcher_ = std::move(*started);
  }

  static void create_file(const std::string& path) { std::ofstream(path) << "x"; }
  static std::string local(const std::string& path) { return "local://" + path; }

  /// The events that arrived for one change: waits for the first, then for a quiet period.
  std::vector<Event> events_of_one_change() {
    if (events_.wait_for(1).empty()) return {};
    std::this_thread::sleep_for(kQuietPeriod);
    return events_.items();
  }

  testing_support::TempDir temp_;
  std::string folder_;
  std::shared_ptr<volumes::WatchState> changes_ = std::make_shared<volumes::WatchState>();
  Recorder<Event> events_;
  std::unique_ptr<FolderWatcher> watcher_;
};

TEST_F(FolderWatcherTest, FilesCreatedWithinTheDebounceTimeGiveOneEventNamingTheFolderOnce) {
  watcher_->watch_folders({folder_});
  for (const char* name : {"a", "b", "c", "d", "e"}) create_file(folder_ + "/" + name);

  auto events = events_of_one_change();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].name, "fs-changed");
  EXPECT_THAT(events[0].locations, ElementsAre(local(folder_), local(folder_ + "/a"), local(folder_ + "/b"),
                                               local(folder_ + "/c"), local(folder_ + "/d"), local(folder_ + "/e")));
}

TEST_F(FolderWatcherTest, RenameNamesTheOldPathTheNewPathAndTheFolder) {
  create_file(folder_ + "/old");
  watcher_->watch_folders({folder_});
  fs::rename(folder_ + "/old", folder_ + "/new");

  auto events = events_of_one_change();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_THAT(events[0].locations, ElementsAre(local(folder_), local(folder_ + "/new"), local(folder_ + "/old")));
}

TEST_F(FolderWatcherTest, RecordsEachChangedPathInTheFoldersChangeSet) {
  watcher_->watch_folders({folder_});
  EXPECT_THAT(changes_->take(folder_), Optional(std::vector<std::string>{}));

  for (const char* name : {"x", "y", "z"}) create_file(folder_ + "/" + name);
  ASSERT_EQ(events_.wait_for(1).size(), 1u);
  EXPECT_THAT(changes_->take(folder_), Optional(::testing::UnorderedElementsAre(folder_ + "/x", folder_ + "/y",
                                                                                folder_ + "/z")));
  EXPECT_THAT(changes_->take(folder_), Optional(std::vector<std::string>{}));

  EXPECT_EQ(changes_->take(temp_.str()), std::nullopt) << "a folder never watched";
  watcher_->watch_folders({});
  EXPECT_EQ(changes_->take(folder_), std::nullopt) << "a folder no longer watched";
}

TEST_F(FolderWatcherTest, MoreChangedFilesThanTheLimitMakeTheFolderUnknownOnce) {
  watcher_->watch_folders({folder_});
  for (std::size_t i = 0; i <= volumes::kChangeSetLimit; ++i) create_file(folder_ + "/f" + std::to_string(i));
  events_.wait_for(1);
  std::this_thread::sleep_for(kQuietPeriod);
  EXPECT_EQ(changes_->take(folder_), std::nullopt);
  EXPECT_THAT(changes_->take(folder_), Optional(std::vector<std::string>{}));
}

TEST_F(FolderWatcherTest, AFolderThatCannotBeWatchedIsUnknown) {
  const std::string missing = folder_ + "/missing";
  watcher_->watch_folders({missing});
  EXPECT_EQ(changes_->take(missing), std::nullopt);
  EXPECT_EQ(changes_->take(missing), std::nullopt) << "no watch: it stays unknown";

  // Once it exists, the next hand-over of the watched set watches it.
  fs::create_directory(missing);
  watcher_->watch_folders({missing});
  EXPECT_EQ(changes_->take(missing), std::nullopt) << "what changed before the watch is not known";
  EXPECT_THAT(changes_->take(missing), Optional(std::vector<std::string>{}));
}

// A real folder "d" + U+FFFD beside "d\xFF", which is shown alike: a watch by the shown path could report the
// other folder's changes, so it is never set. A folder that no other is shown like is watched.
TEST_F(FolderWatcherTest, AFolderShownAlikeWithAnotherIsNeverWatched) {
  const std::string alike = folder_ + "/d\xEF\xBF\xBD";
  const std::string solo = folder_ + "/solo\xEF\xBF\xBD";
  for (const std::string& made : {alike, folder_ + "/d\xFF", solo}) fs::create_directory(made);
  watcher_->watch_folders({alike, solo});
  EXPECT_EQ(changes_->take(alike), std::nullopt);
  EXPECT_EQ(changes_->take(alike), std::nullopt) << "no watch: it stays unknown";
  EXPECT_THAT(changes_->take(solo), Optional(std::vector<std::string>{}));
}

// A watched folder that is deleted or moved away makes its changes unknown until it is watched again, and a
// moved folder's later changes are never filed under its old path.
TEST_F(FolderWatcherTest, AWatchedFolderThatGoesAwayIsUnknownUntilWatchedAgain) {
  struct Case {
    const char* label;
    void (*go_away)(const std::string& inner, const std::string& elsewhere);
  };
  const Case cases[] = {
      {"deleted", [](const std::string& inner, const std::string&) { fs::remove(inner); }},
      {"moved", [](const std::string& inner, const std::string& elsewhere) { fs::rename(inner, elsewhere); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string inner = folder_ + "/inner-" + c.label;
    const std::string elsewhere = folder_ + "/elsewhere-" + c.label;
    fs::create_directory(inner);
    watcher_->watch_folders({folder_, inner});
    changes_->take(folder_);
    changes_->take(inner);
    const std::size_t before = events_.items().size();

    c.go_away(inner, elsewhere);
    auto events = events_.wait_for(before + 1);
    ASSERT_GT(events.size(), before);
    std::this_thread::sleep_for(kQuietPeriod);
    events = events_.items();
    std::vector<std::string> all;
    for (std::size_t i = before; i < events.size(); ++i) {
      all.insert(all.end(), events[i].locations.begin(), events[i].locations.end());
    }
    EXPECT_THAT(all, ::testing::Contains(local(folder_)));
    EXPECT_THAT(all, ::testing::Contains(local(inner)));

    EXPECT_EQ(changes_->take(inner), std::nullopt);
    EXPECT_EQ(changes_->take(inner), std::nullopt) << "no watch: it stays unknown";
    EXPECT_THAT(changes_->take(folder_), Optional(::testing::Contains(inner))) << "a change in its parent";

    if (fs::exists(elsewhere)) {
      create_file(elsewhere + "/later");
      std::this_thread::sleep_for(kQuietPeriod);
      for (const Event& event : events_.items()) {
        EXPECT_THAT(event.locations, ::testing::Not(::testing::Contains(local(inner + "/later"))));
      }
    }

    fs::create_directory(inner);
    watcher_->watch_folders({folder_, inner});
    EXPECT_EQ(changes_->take(inner), std::nullopt) << "what changed while unwatched is not known";
    EXPECT_THAT(changes_->take(inner), Optional(std::vector<std::string>{}));
  }
}

TEST(ChangeEventsTest, NetworkRefreshNamesNetworkAlone) {
  Recorder<std::pair<std::string, std::string>> emitted;
  auto refresh = network_refresh_callback([&](std::string_view name, std::string payload) {
    emitted.add({std::string(name), std::move(payload)});
    return false;  // a failed emit is ignored
  });
  refresh();
  EXPECT_THAT(emitted.items(), ElementsAre(std::pair<std::string, std::string>("fs-changed", R"(["network:///"])")));
}

}  // namespace
}  // namespace watcher
