// Races on a real disk: while an operation runs, a swapper thread trades a folder the operation acts in
// for a link to an outside folder (renameat2 with RENAME_EXCHANGE, in a loop bounded by count). Whatever
// the interleaving, the outside folder is never read into a destination, never written, never removed, and
// every refusal says what was refused. A second volume for the move is a tmpfs mount (root only). Every
// case asserts that the swapper traded while the operation ran.

#include <fcntl.h>
#include <linux/fs.h>
#include <stdio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <mutex>
#include <optional>
#include <cctype>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "analysis/usage.h"
#include "localfs/local_fs.h"
#include "os/beneath.h"
#include "os/files.h"
#include "preview/saving.h"
#include "preview/text.h"
#include "router/router.h"
#include "runtime/pool.h"
#include "search/scan_walk.h"
#include "support/matchers.h"
#include "support/scoped_mount.h"
#include "support/swapper.h"
#include "support/temp_dir.h"
#include "vfs/operation_control.h"

namespace localfs {
namespace {

namespace fs = std::filesystem;
using testing_support::files_below;
using testing_support::outside_state;
using testing_support::read_file;
using testing_support::Swapper;
using Tally = testing_support::RaceTally;

constexpr int kFiles = 200;
constexpr int kRuns = 20;
/// The saves of one run of the text save's case.
constexpr int kSaves = 50;
constexpr std::string_view kOutsideText = "OUTSIDE ";
/// More bytes than the files of "tree/sub" and "tree/sub/deep" hold together ("inside {i}" each).
constexpr std::size_t kTreeBytes = 2 * kFiles * 16;

/// The refusal text with the run's own paths and numbers cut away, so that the tally groups alike refusals.
std::string shape_of(const std::string& message, const std::string& root) {
  std::string shape = message;
  for (std::size_t at = shape.find(root); at != std::string::npos; at = shape.find(root)) shape.replace(at, root.size(), "$T");
  std::string plain;
  for (std::size_t at = 0; at < shape.size(); ++at) {
    plain += shape[at];
    if ((shape[at] == 'f' || shape[at] == 'n') && at > 0 && shape[at - 1] == '/' && at + 1 < shape.size() &&
        std::isdigit(static_cast<unsigned char>(shape[at + 1]))) {
      plain += "{i}";
      while (at + 1 < shape.size() && std::isdigit(static_cast<unsigned char>(shape[at + 1]))) ++at;
    }
  }
  return plain;
}

class LocalRaceTest : public testing::Test {
 protected:
  std::string path(const std::string& relative) const { return temp_.str() + "/" + relative; }

  /// The outside folder, holding files under the names the inside folders use, and the link to it.
  void make_outside() {
    for (int i = 0; i < kFiles; ++i) {
      temp_.write("outside/f" + std::to_string(i), std::string(kOutsideText) + std::to_string(i));
    }
    fs::create_directory_symlink(path("outside"), path("link"));
    outside_before_ = outside_state(path("outside"));
  }

  /// A folder of `kFiles` files whose contents say where they belong.
  void make_inside(const std::string& folder) {
    for (int i = 0; i < kFiles; ++i) temp_.write(folder + "/f" + std::to_string(i), "inside " + std::to_string(i));
  }

  /// Counts what the run did to the outside folder and what reached `destination` from it.
  void check_outside(Tally& tally, const std::string& destination) {
    if (outside_state(path("outside")) != outside_before_) {
      ++tally.outside_changes;
      ADD_FAILURE() << "the outside folder changed";
    }
    for (const auto& [name, content] : files_below(destination)) {
      if (content.starts_with(kOutsideText)) {
        ++tally.outside_reads;
        ADD_FAILURE() << "outside content at " << destination << "/" << name;
      }
    }
  }

  void note(Tally& tally, const base::Status& status) {
    ++tally.runs;
    if (status) {
      ++tally.completed;
    } else {
      ++tally.refused;
      tally.refusals.insert(shape_of(status.error().message, temp_.str()));
    }
  }

  void reset(const std::vector<std::string>& names) {
    for (const std::string& name : names) fs::remove_all(path(name));
  }

  testing_support::TempDir temp_;
  runtime::BlockingPool pool_{2};
  LocalFs local_{pool_};
  std::map<std::string, std::string> outside_before_;
};

TEST_F(LocalRaceTest, ACopyNeverReadsTheOutsideFolder) {
  make_outside();
  Tally tally;
  for (int run = 0; run < kRuns; ++run) {
    make_inside("source/sub");
    vfs::OperationControl control;
    base::Status copied;
    {
      Swapper swapper(path("source/sub"), path("link"));
      copied = local_.copy_within(path("source"), path("copy"), control);
      tally.exchanges += swapper.stop();
    }
    note(tally, copied);
    check_outside(tally, path("copy"));
    if (!copied) {
      EXPECT_THAT(copied.error().message, testing::HasSubstr("changed during copying"));
      EXPECT_FALSE(fs::exists(fs::symlink_status(path("copy"))));
    }
    reset({"source", "copy"});
  }
  tally.print("copy");
  EXPECT_EQ(tally.outside_reads, 0);
  EXPECT_GT(tally.exchanges, 0) << "the swapper never traded the folder while the copy ran";
  EXPECT_GT(tally.refused, 0) << "the swapper never caught a copy";
}

TEST_F(LocalRaceTest, AMoveAcrossVolumesLosesNothingAndNeverReadsOutside) {
  if (::geteuid() != 0) GTEST_FAIL() << "a second volume needs root";
  testing_support::ScopedMount ram(path("ram"), "tmpfs");
  ASSERT_TRUE(ram.ok());
  make_outside();
  Tally tally;
  for (int run = 0; run < kRuns; ++run) {
    make_inside("source/sub");
    vfs::OperationControl control;
    base::Status moved;
    {
      Swapper swapper(path("source/sub"), path("link"));
      moved = local_.move_within(path("source"), path("ram/moved"), control);
      tally.exchanges += swapper.stop();
    }
    note(tally, moved);
    check_outside(tally, path("ram/moved"));
    // Every inside file is still in the source or whole at the destination; a move that took "sub" while
    // it was the link moved the link, and the swapper could not trade the folder back from where the link
    // had been.
    auto kept = files_below(path("source"));
    auto arrived = files_below(path("ram/moved"));
    auto traded = fs::is_symlink(path("link")) ? std::map<std::string, std::string>() : files_below(path("link"));
    int whole_at_destination = 0;
    for (int i = 0; i < kFiles; ++i) {
      const std::string name = "f" + std::to_string(i);
      const std::string content = "inside " + std::to_string(i);
      if (arrived["sub/" + name] == content) ++whole_at_destination;
      if (kept["sub/" + name] != content && arrived["sub/" + name] != content && traded[name] != content) {
        ++tally.lost;
        if (i == 0) {
          ADD_FAILURE() << "lost after " << (moved ? "success" : moved.error().message) << ": source "
                        << kept.size() << " moved " << arrived.size() << " link " << traded.size()
                        << " link is symlink " << fs::is_symlink(path("link")) << " sub is symlink "
                        << fs::is_symlink(path("source/sub")) << " moved sub is symlink "
                        << fs::is_symlink(path("ram/moved/sub"));
        }
      }
    }
    if (!fs::is_symlink(path("link"))) {
      fs::remove_all(path("link"));
      fs::create_directory_symlink(path("outside"), path("link"));
    }
    // A move refused before its destination was whole keeps its whole source. Once the destination is whole
    // the source's removal may begin, and a refusal there (a folder traded for a link under the remover)
    // leaves a part of the source; every file is then at the destination, as the check above holds.
    if (!moved && whole_at_destination < kFiles) {
      EXPECT_EQ(files_below(path("source")).size(), static_cast<std::size_t>(kFiles)) << "a refused move lost its source";
    }
    reset({"source", "ram/moved"});
  }
  tally.print("move across volumes");
  EXPECT_EQ(tally.outside_reads, 0);
  EXPECT_EQ(tally.lost, 0);
  EXPECT_GT(tally.exchanges, 0) << "the swapper never traded the folder while the move ran";
}

TEST_F(LocalRaceTest, AMergeNeverWritesIntoTheOutsideFolder) {
  make_outside();
  Tally tally;
  for (int run = 0; run < kRuns; ++run) {
    // The merge's own calls: each missing child copied into the existing folder, bounded by the two folders
    // it merges.
    // Names the outside folder does not hold, so that a write into it would show as a new entry there.
    for (int i = 0; i < kFiles; ++i) temp_.write("source/sub/n" + std::to_string(i), "inside " + std::to_string(i));
    fs::create_directories(path("target/sub"));
    Swapper swapper(path("target/sub"), path("link"));
    for (int i = 0; i < kFiles; ++i) {
      vfs::OperationControl control;
      const std::string name = "/sub/n" + std::to_string(i);
      note(tally, local_.copy_entries_below(path("source") + name, path("target") + name, path("source"),
                                            path("target"), control, vfs::LossPolicy::refuse));
    }
    tally.exchanges += swapper.stop();
    check_outside(tally, path("target"));
    reset({"source", "target"});
  }
  tally.print("merge");
  EXPECT_EQ(tally.outside_changes, 0);
  EXPECT_GT(tally.exchanges, 0) << "the swapper never traded the folder while the merge ran";
  EXPECT_GT(tally.refused, 0) << "the swapper never caught a copy";
}

/// The operations on listed items that the swapper attacks.
enum class ListedAction { remove, trash, rename };

TEST_F(LocalRaceTest, DeleteTrashAndRenameActOnlyOnTheListedItems) {
  make_outside();
  LocalServices services;
  services.trash = TrashPlaces{os::TrashConfig{path("data/Trash"), static_cast<std::uint32_t>(::getuid())},
                               [] { return std::vector<std::string>(); }};
  LocalFs local(pool_, services);
  for (ListedAction action : {ListedAction::remove, ListedAction::trash, ListedAction::rename}) {
    Tally tally;
    for (int run = 0; run < kRuns; ++run) {
      make_inside("shown");
      std::vector<vfs::FileMeta> listed;
      for (int i = 0; i < kFiles; ++i) {
        auto entry = local.stat(path("shown/f" + std::to_string(i)));
        ASSERT_THAT(entry, testing_support::IsOk());
        listed.push_back(*entry);
      }
      {
        Swapper swapper(path("shown"), path("link"));
        if (action == ListedAction::trash) {
          vfs::TrashOutcome outcome = local.trash_listed_many(listed);
          tally.runs += 1;
          tally.completed += static_cast<int>(outcome.records.size());
          tally.refused += static_cast<int>(outcome.failures.size());
          for (const base::Error& failure : outcome.failures) {
            tally.refusals.insert(shape_of(failure.message, temp_.str()));
          }
        } else {
          for (std::size_t i = 0; i < listed.size(); ++i) {
            // Renamed to a name the outside folder does not hold, so a rename there would show as a change.
            auto done = action == ListedAction::remove
                            ? local.delete_listed(listed[i], vfs::FolderDelete::only_if_empty)
                            : local.rename_listed(listed[i], path("shown/n" + std::to_string(i)));
            if (done) {
              ++tally.completed;
            } else {
              ++tally.refused;
              tally.refusals.insert(shape_of(done.error().message, temp_.str()));
            }
          }
          ++tally.runs;
        }
        tally.exchanges += swapper.stop();
      }
      check_outside(tally, path("shown"));
      reset({"shown", "data"});
    }
    tally.print(action == ListedAction::trash ? "trash" : action == ListedAction::remove ? "delete" : "rename");
    EXPECT_EQ(tally.outside_changes, 0);
    EXPECT_GT(tally.exchanges, 0) << "the swapper never traded the folder while the items were acted on";
    EXPECT_GT(tally.refused, 0) << "the swapper never caught an item";
    // A trade caught at the folder refuses with the folder's sentence, one caught at the item with the item's.
    for (const std::string& refusal : tally.refusals) {
      EXPECT_THAT(refusal, testing::AnyOf(testing::HasSubstr("it was replaced by another item since it was listed"),
                                          testing::HasSubstr(" was replaced by a link since it was shown")));
    }
  }
}

/// What one run of a walk or a change put in its answer.
struct RaceAnswer {
  std::vector<std::string> names;     ///< the names of the entries in the answer (hits, counted items)
  std::vector<std::string> refusals;  ///< what it refused, as it said it
  int completed = 0;
  /// For an answer of sizes alone: it counted more bytes than the tree holds, so it counted outside files.
  bool counted_outside = false;
};

/// A search's side of the exchange with its producer, keeping the names of the hits and the warnings.
class RecordedSearch final : public search::ScanShared {
 public:
  explicit RecordedSearch(search::ScanOptions options) : options_(std::move(options)) {}
  const search::ScanOptions& options() const override { return options_; }
  bool is_stopped() const override { return false; }
  void add_batch(std::vector<search::ScanCandidate> candidates, std::uint64_t) override {
    std::lock_guard lock(mutex_);
    for (const search::ScanCandidate& candidate : candidates) answer_.names.push_back(candidate.file.name);
  }
  void warn(std::string text) override {
    std::lock_guard lock(mutex_);
    answer_.refusals.push_back(std::move(text));
  }
  void add_warnings(std::vector<std::string> texts) override {
    for (std::string& text : texts) warn(std::move(text));
  }
  void set_listed_on_host() override {}
  void finish(std::string_view) override {}
  RaceAnswer answer() {
    std::lock_guard lock(mutex_);
    return answer_;
  }

 private:
  search::ScanOptions options_;
  std::mutex mutex_;
  RaceAnswer answer_;
};

void collect_usage_names(const analysis::UsageNode& node, std::vector<std::string>& names) {
  for (const analysis::UsageNode& child : node.children) {
    names.push_back(child.name);
    collect_usage_names(child, names);
  }
}

/// One operation the swapper attacks: it acts on "tree", whose folder "tree/sub" the swapper trades for a
/// link to the outside folder. The outside folder holds the same layout under names of its own ("o{i}",
/// "deep/o{i}" where the tree holds "sub/f{i}", "sub/deep/f{i}"), so any name from it in an answer is a
/// read of the outside folder.
struct TradedFolderCase {
  std::string operation;
  /// What every refusal says: a pattern (`testing::ContainsRegex`) that a part of it matches.
  std::string refusal;
  std::function<RaceAnswer(const std::string& tree, std::shared_ptr<vfs::Vfs> location)> run;
};

TEST_F(LocalRaceTest, NoWalkOrChangeReachesTheFolderTradedForALink) {
  runtime::ElasticPool tasks;
  const std::vector<TradedFolderCase> cases = {
      {"permissions of the traded folder", "it is a symbolic link",
       [](const std::string& tree, std::shared_ptr<vfs::Vfs> location) {
         RaceAnswer answer;
         for (int i = 0; i < kFiles; ++i) {
           base::Status changed = location->set_permissions(tree + "/sub", i % 2 == 0 ? 0700 : 0750);
           if (changed) {
             ++answer.completed;
           } else {
             answer.refusals.push_back(changed.error().message);
           }
         }
         return answer;
       }},
      {"search", "it was replaced by another item since it was listed",
       [&tasks](const std::string& tree, std::shared_ptr<vfs::Vfs> location) {
         search::ScanOptions options;
         options.root = tree;
         auto shared = std::make_shared<RecordedSearch>(options);
         search::scan_walk({}, shared, location, 4, tasks);
         RaceAnswer answer = shared->answer();
         answer.completed = 1;
         return answer;
       }},
      {"folder usage", "it was replaced by another item since it was listed",
       [this](const std::string& tree, std::shared_ptr<vfs::Vfs> location) {
         auto control = std::make_shared<vfs::OperationControl>();
         analysis::FolderUsage usage = analysis::folder_usage(pool_, location, tree, 4, control, std::nullopt, {});
         RaceAnswer answer;
         collect_usage_names(usage.root, answer.names);
         answer.refusals = usage.inventory.errors;
         answer.completed = usage.inventory.errors.empty() ? 1 : 0;
         return answer;
       }},
      // A file saved again and again in the traded folder: each save lands in the folder as it held it, or is
      // refused; the outside folder holds no file of that name, so a save that looks there finds nothing,
      // and one whose looks went to both folders finds the file changed.
      {"text save in the traded folder", "No such file or directory|This file changed since it was opened",
       [this](const std::string& tree, std::shared_ptr<vfs::Vfs> location) {
         RaceAnswer answer;
         std::string current = "inside 0";
         for (int i = 0; i < kSaves; ++i) {
           const std::string text = "inside 0, saved " + std::to_string(i);
           auto saved = preview::save_text_file(location, tree + "/sub/f0", text,
                                                preview::text_revision(preview::TextSource{}, current), pool_);
           if (saved) {
             ++answer.completed;
             current = text;
           } else {
             answer.refusals.push_back(saved.error().message);
           }
         }
         return answer;
       }},
      // The sizes alone say what was counted: every outside file is larger than the whole tree.
      {"folder size", "partial",
       [](const std::string& tree, std::shared_ptr<vfs::Vfs> location) {
         runtime::ElasticPool unused;
         vfs::FolderSize size = location->walk(tree, unused, {});
         RaceAnswer answer;
         if (size.partial) answer.refusals.push_back("partial");
         answer.completed = size.partial ? 0 : 1;
         answer.counted_outside = size.bytes > kTreeBytes;
         return answer;
       }},
  };
  for (int i = 0; i < kFiles; ++i) {
    const std::string text = std::string(kOutsideText) + std::to_string(i) + std::string(kTreeBytes, '.');
    temp_.write("outside/o" + std::to_string(i), text);
    temp_.write("outside/deep/o" + std::to_string(i), text);
  }
  fs::create_directory_symlink(path("outside"), path("link"));
  outside_before_ = outside_state(path("outside"));
  auto local = std::make_shared<LocalFs>(pool_);
  router::RouterParts parts;
  parts.local = local;
  auto through_router = std::make_shared<router::Router>(std::move(parts));

  for (const TradedFolderCase& race : cases) {
    for (const auto& [way, location] : {std::pair<std::string, std::shared_ptr<vfs::Vfs>>{"local", local},
                                        {"router", through_router}}) {
      SCOPED_TRACE(race.operation + " through the " + way);
      Tally tally;
      for (int run = 0; run < kRuns; ++run) {
        make_inside("tree/sub");
        make_inside("tree/sub/deep");
        RaceAnswer answer;
        {
          Swapper swapper(path("tree/sub"), path("link"));
          answer = race.run(path("tree"), location);
          tally.exchanges += swapper.stop();
        }
        ++tally.runs;
        tally.completed += answer.completed;
        tally.refused += static_cast<int>(answer.refusals.size());
        const auto from_outside = std::count_if(answer.names.begin(), answer.names.end(),
                                                [](const std::string& name) { return name.starts_with("o"); });
        if (from_outside > 0 || answer.counted_outside) {
          ++tally.outside_reads;
          ADD_FAILURE() << from_outside << " entries of the outside folder are in the answer, or its sizes";
        }
        for (const std::string& refusal : answer.refusals) {
          tally.refusals.insert(shape_of(refusal, temp_.str()));
          EXPECT_THAT(refusal, testing::ContainsRegex(race.refusal));
        }
        check_outside(tally, path("tree"));
        reset({"tree"});
      }
      tally.print(race.operation + " (" + way + ")");
      EXPECT_EQ(tally.outside_reads, 0);
      EXPECT_EQ(tally.outside_changes, 0);
      EXPECT_GT(tally.exchanges, 0) << "the swapper never traded the folder while the operation ran";
    }
  }
}

// The mode of a file or a folder traded for a link to an outside item, changed by the local location and by
// the descriptor fallback where the kernel cannot refuse a link itself: each change reaches the item or is
// refused as the link, and the outside item keeps its mode.
TEST_F(LocalRaceTest, NoModeChangeReachesAnItemThroughALinkTradedIn) {
  temp_.write("outside/secret", std::string(kOutsideText) + "secret");
  temp_.write("tree/file", "inside");
  fs::create_directories(path("tree/sub"));
  fs::create_symlink(path("outside/secret"), path("file-link"));
  fs::create_directory_symlink(path("outside"), path("link"));
  outside_before_ = outside_state(path("outside"));
  auto tree = os::hold_folder(path("tree"));
  ASSERT_TRUE(tree);
  struct Way {
    std::string name;
    std::function<base::Status(const std::string& item, std::uint32_t mode)> change;
  };
  const std::vector<Way> ways{
      {"the local location", [this](const std::string& item, std::uint32_t mode) {
         return local_.set_permissions(path("tree/" + item), mode);
       }},
      {"an opened descriptor", [&tree](const std::string& item, std::uint32_t mode) -> base::Status {
         auto changed = os::change_mode_at(tree->get(), item, mode, os::ModeChange::opened);
         if (changed) return {};
         return base::fail(changed.error() == EOPNOTSUPP ? "it is a symbolic link"
                                                         : "errno " + std::to_string(changed.error()));
       }},
  };
  // The way, the item, the link the swapper trades it for, and the two modes the changes alternate between
  // (neither is the outside item's). The folder through the local location is a case of the test above.
  const std::vector<std::tuple<const Way*, std::string, std::string, std::uint32_t, std::uint32_t>> cases{
      {&ways[0], "file", "file-link", 0600, 0640},
      {&ways[1], "file", "file-link", 0600, 0640},
      {&ways[1], "sub", "link", 0700, 0750}};
  for (const auto& [way_of, item, link, first, second] : cases) {
    const Way& way = *way_of;
    SCOPED_TRACE(item + " through " + way.name);
    Tally tally;
    for (int run = 0; run < kRuns; ++run) {
      Swapper swapper(path("tree/" + item), path(link));
      for (int i = 0; i < kFiles; ++i) {
        const base::Status changed = way.change(item, i % 2 == 0 ? first : second);
        if (changed) {
          ++tally.completed;
        } else {
          ++tally.refused;
          tally.refusals.insert(shape_of(changed.error().message, temp_.str()));
          EXPECT_THAT(changed.error().message, testing::HasSubstr("it is a symbolic link"));
        }
      }
      tally.exchanges += swapper.stop();
      ++tally.runs;
      check_outside(tally, path("tree"));
    }
    tally.print("mode of the traded " + item + " through " + way.name);
    EXPECT_EQ(tally.outside_changes, 0);
    EXPECT_GT(tally.completed, 0);
    EXPECT_GT(tally.exchanges, 0) << "the swapper never traded the item while the modes changed";
  }
}

// With no race at all: a folder as it was listed, then traded once for a link to an outside folder holding
// the same names. Every call that changes a listed item, names one or looks for a taken name there is
// refused with the sentence of the folder as shown, and nothing outside changes or answers.
TEST_F(LocalRaceTest, EveryChangeAndLookInAFolderTradedOnceIsRefused) {
  temp_.write("outside/f", std::string(kOutsideText) + "f");
  temp_.write("dest/f", "inside");
  fs::create_directory_symlink(path("outside"), path("link"));
  outside_before_ = outside_state(path("outside"));
  auto listed = local_.stat(path("dest/f"));
  ASSERT_TRUE(listed);
  const base::Error replaced{base::ErrorKind::invalid_input, path("dest") + " was replaced by a link since it was shown"};
  const std::vector<std::pair<std::string, std::function<base::Status()>>> calls{
      {"delete", [&] { return local_.delete_listed(*listed, vfs::FolderDelete::with_contents); }},
      {"rename", [&] { return local_.rename_listed(*listed, path("dest/g")); }},
      {"move out", [&] {
         vfs::OperationControl control;
         return local_.move_within(path("dest/f"), path("g"), control);
       }},
      {"permissions", [&] { return local_.set_permissions(path("dest/f"), 0600); }},
      {"free name", [&]() -> base::Status {
         auto name = local_.free_name(path("dest"), "f");
         if (!name) return base::fail(name.error());
         return base::fail(base::ErrorKind::other, "answered " + *name);
       }},
      {"taken name", [&]() -> base::Status {
         auto taken = local_.destination_taken(path("dest/f"));
         if (!taken) return base::fail(taken.error());
         return base::fail(base::ErrorKind::other, *taken ? "answered taken" : "answered free");
       }},
      {"taken entry", [&]() -> base::Status {
         auto entry = local_.destination_entry(path("dest/f"));
         if (!entry) return base::fail(entry.error());
         return base::fail(base::ErrorKind::other, *entry ? "answered " + (*entry)->path : "answered free");
       }},
  };
  ASSERT_EQ(::renameat2(AT_FDCWD, path("dest").c_str(), AT_FDCWD, path("link").c_str(), RENAME_EXCHANGE), 0);
  for (const auto& [name, call] : calls) {
    SCOPED_TRACE(name);
    const base::Status answered = call();
    ASSERT_FALSE(answered);
    EXPECT_EQ(answered.error(), replaced);
  }
  ASSERT_EQ(::renameat2(AT_FDCWD, path("dest").c_str(), AT_FDCWD, path("link").c_str(), RENAME_EXCHANGE), 0);
  EXPECT_EQ(outside_state(path("outside")), outside_before_);
  EXPECT_EQ(files_below(path("dest")), (std::map<std::string, std::string>{{"f", "inside"}}));
}

TEST(OpenBeneath, BothResolutionsRefuseLinksAndLeaving) {
  testing_support::TempDir temp;
  temp.write("top/a/b/file", "x");
  fs::create_directory_symlink(temp.path() / "top/a", temp.path() / "top/link");
  auto top = os::open_folder(temp.str() + "/top");
  ASSERT_TRUE(top);
  for (auto resolution : {os::BeneathResolution::best, os::BeneathResolution::stepwise}) {
    EXPECT_TRUE(os::open_folder_beneath(top->get(), "a/b", resolution));
    EXPECT_TRUE(os::open_folder_beneath(top->get(), "", resolution));
    EXPECT_EQ(os::open_folder_beneath(top->get(), "link/b", resolution).error(), ELOOP);
    EXPECT_EQ(os::open_folder_beneath(top->get(), "link", resolution).error(), ELOOP);
    EXPECT_EQ(os::open_folder_beneath(top->get(), "a/b/file", resolution).error(), ENOTDIR);
    EXPECT_EQ(os::open_folder_beneath(top->get(), "a/../a", resolution).error(), EINVAL);
    EXPECT_EQ(os::open_folder_beneath(top->get(), "/a", resolution).error(), EINVAL);
  }
}

TEST(OpenFromRoot, BothResolutionsOpenTheFolderItselfAndRefuseALinkAnywhereOnTheWay) {
  testing_support::TempDir temp;
  temp.write("top/a/b/file", "x");
  fs::create_directory_symlink(temp.path() / "top/a", temp.path() / "top/link");
  // The temporary folder's own path, with any link in it resolved, as the window sends a folder.
  const std::string top = fs::canonical(temp.path()).string() + "/top";
  const auto own = os::stat_at(os::kCurrentFolder, top + "/a/b", os::LinkMode::no_follow);
  ASSERT_TRUE(own);
  for (auto resolution : {os::BeneathResolution::best, os::BeneathResolution::stepwise}) {
    auto opened = os::open_folder_from_root(top + "/a/b", resolution);
    ASSERT_TRUE(opened);
    auto status = os::stat_fd(opened->get());
    ASSERT_TRUE(status);
    EXPECT_TRUE(os::same_item(*status, *own));
    // Only held: the same folder, and the same refusals.
    auto held = os::hold_folder_from_root(top + "/a/b", resolution);
    ASSERT_TRUE(held);
    auto held_status = os::stat_fd(held->get());
    ASSERT_TRUE(held_status);
    EXPECT_TRUE(os::same_item(*held_status, *own));
    EXPECT_EQ(os::hold_folder_from_root(top + "/link/b", resolution).error(), ELOOP);
    EXPECT_EQ(os::hold_folder_from_root(top + "/link", resolution).error(), ELOOP);
    EXPECT_EQ(os::hold_folder_from_root(top + "/a/b/file", resolution).error(), ENOTDIR);
    EXPECT_TRUE(os::open_folder_from_root(top + "/a/b/", resolution));
    EXPECT_TRUE(os::open_folder_from_root("/", resolution));
    EXPECT_EQ(os::open_folder_from_root(top + "/link", resolution).error(), ELOOP);
    EXPECT_EQ(os::open_folder_from_root(top + "/link/b", resolution).error(), ELOOP);
    EXPECT_EQ(os::open_folder_from_root(top + "/a/b/file", resolution).error(), ENOTDIR);
    EXPECT_EQ(os::open_folder_from_root(top + "/a/missing", resolution).error(), ENOENT);
    EXPECT_EQ(os::open_folder_from_root(top + "/a/../a", resolution).error(), EINVAL);
    EXPECT_EQ(os::open_folder_from_root("top/a", resolution).error(), EINVAL);
    EXPECT_EQ(os::open_folder_from_root("", resolution).error(), EINVAL);
  }
  const auto refused = os::open_destination_folder(top + "/link/b", "local://" + top + "/link/b", "cannot write");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), (base::Error{base::ErrorKind::invalid_input,
                                          "local://" + top + "/link/b was replaced by a link since it was shown"}));
}

}  // namespace
}  // namespace localfs
