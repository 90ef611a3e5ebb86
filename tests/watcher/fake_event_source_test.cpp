// The watcher's bookkeeping under conditions the kernel gives only under load: lost notifications, floods of
// changes, a failing source. Fed by a fake source; the debounce is short to keep the tests quick.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fake_event_source.h"
#include "recorder.h"
#include "support/waiting.h"
#include "watcher/folder_watcher.h"

namespace watcher {
namespace {

using ::testing::ElementsAre;
using ::testing::Optional;
using watcher_test::FakeEventSource;
using watcher_test::Recorder;

class FakeSourceTest : public ::testing::Test {
 protected:
  void SetUp() override { start(std::chrono::milliseconds(50)); }

  /// A watcher over a new fake source whose folders left out keep their watch for `linger`, watching /a and
  /// /b.
  void start(std::chrono::milliseconds linger) {
    watcher_.reset();
    auto source = std::make_unique<FakeEventSource>();
    feed_ = source->feed();
    watcher_ = FolderWatcher::start(
        std::move(source), std::chrono::milliseconds(20), changes_,
        [this](std::vector<std::string> paths) { batches_.add(std::move(paths)); }, linger);
    watcher_->watch_folders({"/a", "/b"});
  }

  os::FolderEvent child(const std::string& folder, std::string name) {
    return os::FolderEvent{os::FolderEventKind::child_changed, feed_.watch_of(folder), std::move(name), 0};
  }

  std::vector<std::string> next_batch() {
    auto batches = batches_.wait_for(++delivered_);
    return batches.size() >= delivered_ ? batches[delivered_ - 1] : std::vector<std::string>{};
  }

  std::shared_ptr<volumes::WatchState> changes_ = std::make_shared<volumes::WatchState>();
  FakeEventSource::Feed feed_;
  Recorder<std::vector<std::string>> batches_;
  std::size_t delivered_ = 0;
  std::unique_ptr<FolderWatcher> watcher_;
};

TEST_F(FakeSourceTest, AnOverflowMakesEveryWatchedFolderUnknownOnce) {
  feed_.push({child("/a", "x")});
  EXPECT_THAT(next_batch(), ElementsAre("/a", "/a/x"));

  feed_.push({os::FolderEvent{os::FolderEventKind::overflow, -1, {}, 0}});
  EXPECT_THAT(next_batch(), ElementsAre("/", "/a", "/b"));
  EXPECT_EQ(changes_->take("/a"), std::nullopt);
  EXPECT_EQ(changes_->take("/b"), std::nullopt);

  // The watches themselves still stand: changes are known again from the next take on.
  feed_.push({child("/a", "y")});
  EXPECT_THAT(next_batch(), ElementsAre("/a", "/a/y"));
  EXPECT_THAT(changes_->take("/a"), Optional(ElementsAre("/a/y")));
  EXPECT_THAT(changes_->take("/b"), Optional(ElementsAre()));
}

TEST_F(FakeSourceTest, AFolderWithTooManyChangesIsUnknown) {
  std::vector<os::FolderEvent> flood;
  for (std::size_t i = 0; i <= volumes::kChangeSetLimit; ++i) flood.push_back(child("/a", "f" + std::to_string(i)));
  flood.push_back(child("/b", "one"));
  feed_.push(std::move(flood));
  EXPECT_EQ(next_batch().size(), volumes::kChangeSetLimit + 1 + 3);
  EXPECT_EQ(changes_->take("/a"), std::nullopt);
  EXPECT_THAT(changes_->take("/b"), Optional(ElementsAre("/b/one")));
}

TEST_F(FakeSourceTest, AFailingSourceLeavesEveryFolderUnknownForGood) {
  feed_.fail();
  EXPECT_THAT(next_batch(), ElementsAre("/", "/a", "/b"));
  watcher_->watch_folders({"/a", "/c"});
  for (int take = 0; take < 2; ++take) {
    EXPECT_EQ(changes_->take("/a"), std::nullopt);
    EXPECT_EQ(changes_->take("/c"), std::nullopt);
  }
}

TEST_F(FakeSourceTest, AStoppedWatcherLeavesNoFolderKnown) {
  std::shared_ptr<WatchLink> link = watcher_->link();
  EXPECT_THAT(changes_->take("/a"), Optional(ElementsAre()));
  watcher_.reset();
  EXPECT_EQ(changes_->take("/a"), std::nullopt);
  link->watch_folders({"/a"});  // ignored once the watcher has stopped
  EXPECT_EQ(changes_->take("/a"), std::nullopt);
}

TEST_F(FakeSourceTest, OneFolderReachedByTwoPathsIsFiledUnderBothUntilOneIsUnwatched) {
  feed_.alias("/link", "/a");
  watcher_->watch_folders({"/a", "/link"});
  feed_.push({child("/a", "z")});
  EXPECT_THAT(next_batch(), ElementsAre("/a", "/a/z", "/link", "/link/z"));
  EXPECT_THAT(changes_->take("/link"), Optional(ElementsAre("/link/z")));
  EXPECT_THAT(changes_->take("/a"), Optional(ElementsAre("/a/z")));

  watcher_->watch_folders({"/a"});
  EXPECT_NE(feed_.watch_of("/a"), -1) << "the shared watch stays while one path still uses it";
  EXPECT_TRUE(testing_support::eventually([&] { return feed_.watch_of("/b") == -1; }))
      << "an unwatched folder's watch is removed once its linger time is up";
  EXPECT_NE(feed_.watch_of("/a"), -1) << "the lingering /link never takes the watch /a uses";
  feed_.push({child("/a", "w")});
  EXPECT_THAT(next_batch(), ElementsAre("/a", "/a/w"));
  EXPECT_THAT(changes_->take("/a"), Optional(ElementsAre("/a/w")));
}

// A folder left a moment ago keeps its watch, reports nothing meanwhile, and takes the watch up again when it
// is watched again; a folder still watched keeps its watch throughout.
TEST_F(FakeSourceTest, AFolderLeftAMomentAgoTakesItsWatchUpAgain) {
  start(std::chrono::minutes(10));
  const int b_watch = feed_.watch_of("/b");
  watcher_->watch_folders({"/a"});
  EXPECT_EQ(feed_.watch_of("/b"), b_watch) << "left a moment ago: the kernel watch stays";
  EXPECT_EQ(changes_->take("/b"), std::nullopt) << "a left folder is not watched";
  feed_.push({child("/b", "meanwhile"), child("/a", "x")});
  EXPECT_THAT(next_batch(), ElementsAre("/a", "/a/x")) << "a lingering watch reports nothing";

  watcher_->watch_folders({"/a", "/b"});
  EXPECT_EQ(feed_.adds_of("/b"), 1) << "taken up again, not set again";
  EXPECT_EQ(feed_.adds_of("/a"), 1) << "a folder watched throughout is never set again";
  EXPECT_THAT(changes_->take("/b"), Optional(ElementsAre())) << "watched again: known from now on";
  feed_.push({child("/b", "later")});
  EXPECT_THAT(next_batch(), ElementsAre("/b", "/b/later"));
  EXPECT_THAT(changes_->take("/b"), Optional(ElementsAre("/b/later")));
}

// Once the linger time is up the watch is removed, and a later visit sets a new one; a lingering watch that
// ended (the folder went away) is never taken up again.
TEST_F(FakeSourceTest, AWatchLingersOnlyForItsTimeAndWhileItsFolderStays) {
  watcher_->watch_folders({"/a"});
  ASSERT_TRUE(testing_support::eventually([&] { return feed_.watch_of("/b") == -1; }));
  watcher_->watch_folders({"/a", "/b"});
  EXPECT_EQ(feed_.adds_of("/b"), 2);
  EXPECT_NE(feed_.watch_of("/b"), -1);

  start(std::chrono::minutes(10));
  const int b_watch = feed_.watch_of("/b");
  watcher_->watch_folders({"/a"});
  feed_.push({os::FolderEvent{os::FolderEventKind::folder_gone, b_watch, {}, 0}, child("/a", "x")});
  EXPECT_THAT(next_batch(), ElementsAre("/a", "/a/x")) << "the end of a lingering watch is nobody's change";
  EXPECT_EQ(feed_.watch_of("/b"), -1);
  watcher_->watch_folders({"/a", "/b"});
  EXPECT_EQ(feed_.adds_of("/b"), 2) << "set again: the ended watch is not taken up";
  EXPECT_NE(feed_.watch_of("/b"), -1);
}

}  // namespace
}  // namespace watcher
