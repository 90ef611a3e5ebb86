// The watcher on the kernel's notifications, end to end: real folders, real inotify, "fs-changed" payloads.
#include "watcher/folder_watcher.h"

#include <algorithm>
#include <filesystem>
#include <fstream>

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

bool names(const Event& event, const std::string& location) {
  return std::find(event.locations.begin(), event.locations.end(), location) != event.locations.end();
}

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

  /// Creates a marker file in the watched folder and waits for the event that names it. The kernel reports
  /// changes in the order they were made, so every event of an earlier change has arrived by then. Gives
  /// all events so far, the marker's last; none when no event named the marker in time.
  std::vector<Event> events_through_marker() {
    const std::string path = folder_ + "/marker-" + std::to_string(++markers_);
    const std::string marker = local(path);
    create_file(path);
    auto events = events_.wait_until([&](const std::vector<Event>& items) {
      return std::any_of(items.begin(), items.end(), [&](const Event& event) { return names(event, marker); });
    });
    auto found = std::find_if(events.begin(), events.end(), [&](const Event& event) { return names(event, marker); });
    if (found == events.end()) {
      ADD_FAILURE() << "no event named " << marker;
      return {};
    }
    events.erase(found + 1, events.end());
    return events;
  }

  /// The events that arrived for one change: waits for the first, then for a later marker change, whose
  /// event must name nothing but the folder and the marker. A change split into two events shows both.
  std::vector<Event> events_of_one_change() {
    if (events_.wait_for(1).empty()) return {};
    std::vector<Event> events = events_through_marker();
    if (events.empty()) return {};
    EXPECT_EQ(events.back().locations.size(), 2u) << "the marker's event names another change";
    events.pop_back();
    return events;
  }

  testing_support::TempDir temp_;
  std::string folder_;
  std::shared_ptr<volumes::WatchState> changes_ = std::make_shared<volumes::WatchState>();
  Recorder<Event> events_;
  std::unique_ptr<FolderWatcher> watcher_;
  int markers_ = 0;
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
  ASSERT_FALSE(events_through_marker().empty());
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
    auto named_since_before = [&](const std::vector<Event>& events, const std::string& location) {
      return std::any_of(events.begin() + static_cast<std::ptrdiff_t>(std::min(before, events.size())), events.end(),
                         [&](const Event& event) { return names(event, location); });
    };
    const auto events = events_.wait_until([&](const std::vector<Event>& items) {
      return named_since_before(items, local(folder_)) && named_since_before(items, local(inner));
    });
    EXPECT_TRUE(named_since_before(events, local(folder_)));
    EXPECT_TRUE(named_since_before(events, local(inner)));

    EXPECT_EQ(changes_->take(inner), std::nullopt);
    EXPECT_EQ(changes_->take(inner), std::nullopt) << "no watch: it stays unknown";
    EXPECT_THAT(changes_->take(folder_), Optional(::testing::Contains(inner))) << "a change in its parent";

    if (fs::exists(elsewhere)) {
      create_file(elsewhere + "/later");
      for (const Event& event : events_through_marker()) {
        EXPECT_THAT(event.locations, ::testing::Not(::testing::Contains(local(inner + "/later"))));
      }
    }

    // The parent's notice of the folder made again is filed before the folder is watched again (the marker's
    // event comes after it): filed after the new watch, it would rightly make that watch's changes unknown.
    fs::create_directory(inner);
    events_through_marker();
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
