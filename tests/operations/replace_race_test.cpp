// A move that replaces an existing item, raced on a real disk: while it copies, a swapper trades a folder of
// the source for a link to an outside folder holding the same names. Whatever the interleaving, the source
// is let go only for a whole copy of itself, the outside folder is never read into the destination and
// never changed, and no file of the source is lost: with the local copy, and with the copy between two
// locations bound to the source's record.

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
#include "transfer/across.h"
#include "vfs/forwarding_fs.h"

namespace operations {
namespace {

namespace fs = std::filesystem;
using testing_support::files_below;
using testing_support::outside_state;

/// The copy a replacing move builds its new entry with.
enum class ReplaceCopy { within_location, between_locations };

class ReplaceRace : public testing::TestWithParam<ReplaceCopy> {};

/// The disk seen as two locations, as the router sees two backends: its recorded copy is the copy between
/// locations, over two ends of the disk.
class TwoEnds final : public vfs::ForwardingFs {
 public:
  TwoEnds(std::shared_ptr<vfs::Vfs> disk, runtime::ElasticPool& pool) : vfs::ForwardingFs(disk), pool_(pool) {}

  base::Status copy_recorded(const std::string& from, const std::string& to,
                             const std::vector<vfs::SourceSnapshot>& record, vfs::OperationControl& control,
                             vfs::LossPolicy) override {
    return transfer::copy_across_recorded(pool_, vfs::TransferEnd{inner(), "local://", from},
                                          vfs::TransferEnd{inner(), "disk://", to}, control, record);
  }

 private:
  runtime::ElasticPool& pool_;
};

TEST_P(ReplaceRace, AMoveThatReplacesNeverLetsTheSourceGoForAnotherFolder) {
  constexpr int kFiles = 100;
  constexpr int kRuns = 20;
  testing_support::TempDir temp;
  runtime::ElasticPool pool;
  localfs::LocalServices local_services;
  local_services.trash =
      localfs::TrashPlaces{os::TrashConfig{temp.str() + "/data/Trash", static_cast<std::uint32_t>(::getuid())},
                           [] { return std::vector<std::string>(); }};
  auto local = std::make_shared<localfs::LocalFs>(pool, local_services);
  TransferServices services{local, &pool, [](std::string, std::vector<UndoGroup>) {}};
  if (GetParam() == ReplaceCopy::between_locations) services.locations = std::make_shared<TwoEnds>(local, pool);
  const std::string outside = temp.str() + "/outside";
  for (int i = 0; i < kFiles; ++i) temp.write("outside/f" + std::to_string(i), "OUTSIDE " + std::to_string(i));
  fs::create_directory_symlink(outside, temp.path() / "link");
  const auto outside_before = outside_state(outside);

  int moved = 0, refused = 0, outside_reads = 0, exchanges = 0;
  std::set<std::string> refusals;
  for (int run = 0; run < kRuns; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    for (int i = 0; i < kFiles; ++i) temp.write("src/m/sub/f" + std::to_string(i), "inside " + std::to_string(i));
    temp.write("dst/m/old", "replaced");
    vfs::OperationControl control;
    std::optional<ItemOutcome> answered;
    {
      testing_support::Swapper swapper(temp.str() + "/src/m/sub", temp.str() + "/link");
      answered.emplace(transfer_entries(
          services, EntryRequest{temp.str() + "/src/m", temp.str() + "/dst", ConflictChoice::replace, true, false},
          control));
      exchanges += swapper.stop();
    }
    const ItemOutcome& outcome = *answered;
    EXPECT_EQ(outside_state(outside), outside_before);
    const auto kept = files_below(temp.path() / "src/m");
    const auto arrived = files_below(temp.path() / "dst/m");
    const auto* done = std::get_if<ItemDone>(&outcome);
    const bool source_removed = done != nullptr && !done->keeps_source;
    const auto traded = testing_support::take_traded_folder(temp.path() / "link", outside);
    bool read_outside = false;
    for (const auto& [name, content] : arrived) {
      if (content.starts_with("OUTSIDE")) read_outside = true;
      EXPECT_FALSE(content.starts_with("OUTSIDE")) << name;
    }
    if (read_outside) ++outside_reads;
    // A move whose whole copy was placed may remove its source only in part (a folder traded for the link
    // while the source is removed: the folder's own removal fails) and answers done keeping its source;
    // the files it did remove are in the copy.
    const bool placed = done != nullptr;
    for (int i = 0; i < kFiles; ++i) {
      const std::string name = "sub/f" + std::to_string(i);
      const std::string inside = "inside " + std::to_string(i);
      const auto& whole = source_removed ? arrived : kept;
      const bool found = (whole.contains(name) && whole.at(name) == inside) ||
                         (placed && arrived.contains(name) && arrived.at(name) == inside) ||
                         (traded.contains(name.substr(4)) && traded.at(name.substr(4)) == inside);
      EXPECT_TRUE(found) << (source_removed ? "moved " : "kept ") << name << " is lost";
    }
    if (source_removed) {
      ++moved;
    } else {
      ++refused;
      if (const auto* failed = std::get_if<ItemFailed>(&outcome)) {
        refusals.insert(failed->error.message.substr(failed->error.message.find(": ") + 2));
      }
    }
    fs::remove_all(temp.path() / "src");
    fs::remove_all(temp.path() / "dst");
    fs::remove_all(temp.path() / "data");
  }
  std::cout << "[race] move that replaces, "
            << (GetParam() == ReplaceCopy::within_location ? "within one location" : "between two locations") << ": "
            << kRuns << " runs, " << exchanges << " exchanges, " << moved
            << " moved whole, " << refused << " refused with the source kept, " << outside_reads << " outside reads\n";
  for (const std::string& refusal : refusals) std::cout << "[race]   refused: ..." << refusal << "\n";
}

INSTANTIATE_TEST_SUITE_P(Copies, ReplaceRace,
                         testing::Values(ReplaceCopy::within_location, ReplaceCopy::between_locations));

}  // namespace
}  // namespace operations
