// A move that replaces an existing item, raced on a real disk: while it copies, a swapper trades a folder of
// the source for a link to an outside folder holding the same names. Whatever the interleaving, the source
// is let go only for a whole copy of itself, the outside folder is never read into the destination and
// never changed, and no file of the source is lost.

#include <unistd.h>

#include <filesystem>
#include <iostream>
#include <map>
#include <set>
#include <string>
#include <variant>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "localfs/local_fs.h"
#include "operations/transfer_entries.h"
#include "support/swapper.h"
#include "support/temp_dir.h"

namespace operations {
namespace {

namespace fs = std::filesystem;
using testing_support::files_below;
using testing_support::outside_state;

TEST(ReplaceRace, AMoveThatReplacesNeverLetsTheSourceGoForAnotherFolder) {
  constexpr int kFiles = 100;
  constexpr int kRuns = 20;
  testing_support::TempDir temp;
  runtime::ElasticPool pool;
  localfs::LocalServices local_services;
  local_services.trash =
      localfs::TrashPlaces{os::TrashConfig{temp.str() + "/data/Trash", static_cast<std::uint32_t>(::getuid())},
                           [] { return std::vector<std::string>(); }};
  auto local = std::make_shared<localfs::LocalFs>(pool, local_services);
  const TransferServices services{local, &pool, [](std::string, std::vector<UndoGroup>) {}};
  const std::string outside = temp.str() + "/outside";
  for (int i = 0; i < kFiles; ++i) temp.write("outside/f" + std::to_string(i), "OUTSIDE " + std::to_string(i));
  fs::create_directory_symlink(outside, temp.path() / "link");
  const auto outside_before = outside_state(outside);

  int moved = 0, refused = 0, exchanges = 0;
  std::set<std::string> refusals;
  for (int run = 0; run < kRuns; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    for (int i = 0; i < kFiles; ++i) temp.write("src/m/sub/f" + std::to_string(i), "inside " + std::to_string(i));
    temp.write("dst/m/old", "replaced");
    vfs::OperationControl control;
    EntryOutcome outcome;
    {
      testing_support::Swapper swapper(temp.str() + "/src/m/sub", temp.str() + "/link");
      outcome = transfer_entries(
          services, EntryRequest{temp.str() + "/src/m", temp.str() + "/dst", ConflictChoice::replace, true, false},
          control);
      exchanges += swapper.stop();
    }
    EXPECT_EQ(outside_state(outside), outside_before);
    const auto kept = files_below(temp.path() / "src/m");
    const auto arrived = files_below(temp.path() / "dst/m");
    const auto* done = std::get_if<EntryDone>(&outcome);
    const bool source_removed = done != nullptr && done->source_removed;
    const auto traded = testing_support::take_traded_folder(temp.path() / "link", outside);
    for (const auto& [name, content] : arrived) EXPECT_FALSE(content.starts_with("OUTSIDE")) << name;
    for (int i = 0; i < kFiles; ++i) {
      const std::string name = "sub/f" + std::to_string(i);
      const std::string inside = "inside " + std::to_string(i);
      const auto& whole = source_removed ? arrived : kept;
      const bool found = (whole.contains(name) && whole.at(name) == inside) ||
                         (traded.contains(name.substr(4)) && traded.at(name.substr(4)) == inside);
      EXPECT_TRUE(found) << (source_removed ? "moved " : "kept ") << name << " is lost";
    }
    if (source_removed) {
      ++moved;
    } else {
      ++refused;
      if (const auto* failed = std::get_if<EntryFailed>(&outcome)) {
        refusals.insert(failed->error.message.substr(failed->error.message.find(": ") + 2));
      }
    }
    fs::remove_all(temp.path() / "src");
    fs::remove_all(temp.path() / "dst");
    fs::remove_all(temp.path() / "data");
  }
  std::cout << "[race] move that replaces: " << kRuns << " runs, " << exchanges << " exchanges, " << moved
            << " moved whole, " << refused << " refused with the source kept\n";
  for (const std::string& refusal : refusals) std::cout << "[race]   refused: ..." << refusal << "\n";
}

}  // namespace
}  // namespace operations
