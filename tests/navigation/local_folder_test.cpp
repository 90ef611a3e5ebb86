// A large real folder on the local disk streams into a tab: the first update leaves before the listing ends.

#include <gtest/gtest.h>

#include <atomic>

#include "fixture.h"
#include "localfs/local_fs.h"
#include "navigation/listing.h"
#include "support/temp_dir.h"

namespace navigation {
namespace {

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
    router::RouterParts parts;
    parts.local = std::make_shared<localfs::LocalFs>(pool);
    auto backend = std::make_shared<state::Backend>(std::make_shared<router::Router>(std::move(parts)));
    {
      state::UiState ui;
      ui.left_pane.insert_tab(0, new_tab_state(*backend, "local://" + temp.str(), {}), 0);
      ui.right_pane.insert_tab(0, new_tab_state(*backend, "local://" + temp.str(), {}), 0);
      std::lock_guard lock(backend->navigation_mutex);
      backend->ui = std::move(ui);
    }

    std::atomic<int> updates{0};
    std::atomic<bool> first_was_complete{true};
    std::atomic<bool> loading_at_first{false};
    auto reply = run_listing(*backend, pool, ListingRequest::change(folder.string()), state::PaneSide::left, "tab-1",
                             [&](std::string text) -> base::Status {
                               if (updates.fetch_add(1) == 0) {
                                 first_was_complete = text.find(R"("complete":false)") == std::string::npos;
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

}  // namespace
}  // namespace navigation
