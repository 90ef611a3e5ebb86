// A large real folder on the local disk streams into a tab: the first update leaves before the listing ends.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <fstream>
#include <map>
#include <mutex>
#include <set>

#include "fixture.h"
#include "localfs/local_fs.h"
#include "navigation/listing.h"
#include "session/new_tab.h"
#include "support/look_alike_names.h"
#include "support/temp_dir.h"
#include "support/waiting.h"
#include "volumes/change_sets.h"
#include "watcher/folder_watcher.h"

namespace navigation {
namespace {

/// A back end over the real local disk whose two panes show `folder`, one tab each ("tab-1" on the left).
std::shared_ptr<state::Backend> local_backend(runtime::ElasticPool& pool, const std::string& folder,
                                              localfs::LocalServices services = {}) {
  router::RouterParts parts;
  parts.local = std::make_shared<localfs::LocalFs>(pool, std::move(services));
  auto backend = std::make_shared<state::Backend>(std::make_shared<router::Router>(std::move(parts)));
  state::UiState ui;
  ui.left_pane.insert_tab(0, session::new_tab_state(*backend, "local://" + folder, {}), 0);
  ui.right_pane.insert_tab(0, session::new_tab_state(*backend, "local://" + folder, {}), 0);
  std::lock_guard lock(backend->navigation_mutex);
  backend->ui = std::move(ui);
  return backend;
}

TEST(LocalFolderListing, FirstUpdateOfAHundredThousandFilesLeavesBeforeTheListingEnds) {
  testing_support::TempDir temp;
  const std::filesystem::path folder = temp.path() / "many";
  std::filesystem::create_directory(folder);
  constexpr int kFiles = 100'000;
  // Hard links to a few written files: one system call per name keeps the set-up short (a file takes at
  // most 65,000 links on ext4).
  std::filesystem::path original;
  for (int index = 0; index < kFiles; ++index) {
    if (index % 50'000 == 0) original = temp.write("original" + std::to_string(index), "x");
    std::filesystem::create_hard_link(original, folder / ("f" + std::to_string(index)));
  }

  runtime::ElasticPool pool;
  {
    auto backend = local_backend(pool, temp.str());

    std::atomic<int> updates{0};
    std::atomic<bool> first_was_complete{true};
    std::atomic<bool> loading_at_first{false};
    auto reply = run_listing(*backend, pool, ListingRequest::change(folder.string()), state::PaneSide::left, "tab-1",
                             [&](const state::ListingUpdate& update) -> base::Status {
                               if (updates.fetch_add(1) == 0) {
                                 first_was_complete = update.complete;
                                 // Batch updates are sent outside the navigation lock.
                                 loading_at_first = tab_snapshot(*backend, "tab-1")->loading;
                               }
                               return {};
                             });
    ASSERT_TRUE(reply) << reply.error().message;
    EXPECT_FALSE(first_was_complete);
    EXPECT_TRUE(loading_at_first);
    EXPECT_GT(updates.load(), 1);
    EXPECT_EQ(tab_snapshot(*backend, "tab-1")->files.size(), static_cast<std::size_t>(kFiles));
    EXPECT_TRUE(reply->streamed);
    EXPECT_EQ(reply->updates, static_cast<std::uint32_t>(updates.load()));
  }
  pool.shutdown();
}

/// The kernel's notifications, with each watch set counted by folder.
class CountedInotify final : public os::FolderEventSource {
 public:
  explicit CountedInotify(std::unique_ptr<os::FolderEventSource> inner) : inner_(std::move(inner)) {}

  int adds_of(const std::string& folder) const {
    std::lock_guard lock(mutex_);
    auto found = adds_.find(folder);
    return found == adds_.end() ? 0 : found->second;
  }

  base::Result<int> add_watch(const std::string& folder) override {
    {
      std::lock_guard lock(mutex_);
      ++adds_[folder];
    }
    return inner_->add_watch(folder);
  }
  void remove_watch(int watch) override { inner_->remove_watch(watch); }
  base::Result<std::optional<std::vector<os::FolderEvent>>> next_events() override { return inner_->next_events(); }
  void interrupt() override { inner_->interrupt(); }

 private:
  const std::unique_ptr<os::FolderEventSource> inner_;
  mutable std::mutex mutex_;
  std::map<std::string, int> adds_;
};

/// What the watcher delivered, for a test that waits for a changed path.
class ChangedPaths {
 public:
  void add(const std::vector<std::string>& paths) {
    {
      std::lock_guard lock(mutex_);
      paths_.insert(paths.begin(), paths.end());
    }
    arrived_.notify_all();
  }
  /// Waits (bounded) until `path` was delivered; false with what came so far printed otherwise.
  bool wait_for(const std::string& path) {
    std::unique_lock lock(mutex_);
    if (arrived_.wait_for(lock, std::chrono::seconds(20), [&] { return paths_.contains(path); })) return true;
    std::string seen;
    for (const std::string& delivered : paths_) seen += " " + delivered;
    ADD_FAILURE() << path << " was not delivered; delivered so far:" << seen;
    return false;
  }

 private:
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::set<std::string> paths_;
};

// A tab entering a folder watches it in time for a change made as soon as the listing answered; a folder left
// a moment ago, or still shown by the other pane's tab, keeps its watch instead of having it set again.
TEST(LocalFolderListing, EnteredFoldersAreWatchedAtOnceAndKeptWhenLeftAMomentAgo) {
  testing_support::TempDir temp;
  const std::string root = temp.str();
  const std::string big = root + "/big";
  std::filesystem::create_directory(big);
  for (int index = 0; index < 200; ++index) temp.write("big/f" + std::to_string(index), "x");

  runtime::ElasticPool pool;
  {
    auto inotify = os::open_inotify();
    ASSERT_TRUE(inotify) << inotify.error().message;
    auto counted = std::make_unique<CountedInotify>(std::move(*inotify));
    CountedInotify& source = *counted;
    auto changes = std::make_shared<volumes::WatchState>();
    ChangedPaths delivered;
    auto watcher = watcher::FolderWatcher::start(std::move(counted), std::chrono::milliseconds(20), changes,
                                                 [&](std::vector<std::string> paths) { delivered.add(paths); });
    auto backend = local_backend(pool, root, localfs::LocalServices{changes, watcher->link()});
    auto change_dir = [&](const std::string& path) {
      auto reply = run_listing(*backend, pool, ListingRequest::change(path), state::PaneSide::left, "tab-1",
                               [](const state::ListingUpdate&) -> base::Status { return {}; });
      ASSERT_TRUE(reply) << reply.error().message;
    };

    change_dir(big);
    // Made the moment the listing answered: the folder's watch is already set.
    std::ofstream(big + "/made-at-once") << "x";
    ASSERT_TRUE(delivered.wait_for(big + "/made-at-once"));
    EXPECT_THAT(backend->router->take_changes("local://" + big), ::testing::Optional(::testing::Contains(
                                                                     "local://" + big + "/made-at-once")));

    change_dir(root);
    change_dir(big);
    EXPECT_EQ(source.adds_of(big), 1) << "left a moment ago: its watch is taken up again";
    EXPECT_EQ(source.adds_of(root), 1) << "shown by the right pane's tab throughout";
    std::ofstream(big + "/made-after-return") << "x";
    ASSERT_TRUE(delivered.wait_for(big + "/made-after-return"));

    watcher.reset();
  }
  pool.shutdown();
}

// The look-alike fixture and three folders shown alike, each holding a different number of entries: the tab
// holds one row per item, every folder with its own count.
TEST(LocalFolderListing, ItemsShownAlikeKeepARowEach) {
  testing_support::TempDir temp;
  for (const auto& item : testing_support::look_alike_items()) temp.write("alike/" + item.name, item.content);
  const std::string folders[] = {"d\xFF", "d\xEF\xBF\xBD", "d\xFE"};
  for (std::size_t index = 0; index < 3; ++index) {
    for (std::size_t child = 0; child <= index; ++child) {
      temp.write("alike/" + folders[index] + "/c" + std::to_string(child), "x");
    }
  }

  runtime::ElasticPool pool;
  {
    auto backend = local_backend(pool, temp.str());
    navigation_testing::RecordingChannel channel;
    auto reply = run_listing(*backend, pool, ListingRequest::change(temp.str() + "/alike"), state::PaneSide::left,
                             "tab-1", [&](const state::ListingUpdate& update) { return channel.send_json(state::listing_update_json(update)); });
    ASSERT_TRUE(reply) << reply.error().message;

    std::multiset<std::uint64_t> sizes;
    std::multiset<std::uint32_t> counts;
    const state::TabState tab = *tab_snapshot(*backend, "tab-1");
    for (const vfs::FileMeta& file : tab.files) {
      if (file.is_dir) {
        EXPECT_EQ(file.name, "d\xEF\xBF\xBD");
        counts.insert(file.child_count.value_or(0));
      } else {
        sizes.insert(file.size);
      }
    }
    std::multiset<std::uint64_t> item_sizes;
    for (const auto& item : testing_support::look_alike_items()) item_sizes.insert(item.content.size());
    EXPECT_EQ(sizes, item_sizes);
    EXPECT_EQ(counts, (std::multiset<std::uint32_t>{1, 2, 3}));

    // What the interface receives: rows in the messages that do not repeat, the counts in those that do.
    std::size_t added = 0;
    std::size_t repeated = 0;
    for (const auto& message : channel.taken()) {
      (message.contains("rows") ? repeated : added) += message["entries"].size();
    }
    EXPECT_EQ(added, testing_support::look_alike_items().size() + 3);
    EXPECT_EQ(repeated, 3u);
  }
  pool.shutdown();
}

}  // namespace
}  // namespace navigation
