// A copy of a folder tree between two locations, run whole (`operations::run_transfer`) through the router:
// the location texts it asks its locations about, counted by a wrapper around the router (each router call
// parses the texts it takes). The run holds its source and its destination once each and works on the ends
// the router resolved; it asks about the target it made at most once (its undo record), and never about a
// text of an item inside the tree.

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "localfs/local_fs.h"
#include "operations/transfer_entries.h"
#include "operations/transfer_run.h"
#include "router/router.h"
#include "support/temp_dir.h"
#include "support/text_counting_fs.h"
#include "transfer/across.h"
#include "vfs/forwarding_fs.h"
#include "vfs/sessions.h"

namespace transfer {
namespace {

using testing_support::TempDir;
using testing_support::TextCountingFs;

/// This computer's disk as the session of an SSH host: another location over the same files.
class DiskAsServer final : public vfs::BasicForwardingFs<vfs::SshSession> {
 public:
  using vfs::BasicForwardingFs<vfs::SshSession>::BasicForwardingFs;
  bool is_alive() const override { return true; }
};

bool is_below(const std::string& text, const std::string& folder) { return text.starts_with(folder + "/"); }

struct Tree {
  const char* name;
  std::vector<std::string> files;  ///< relative to the copied folder
};

TEST(LocationParsesTest, ACopyBetweenLocationsAsksAboutItsSourceAndDestinationOnceAndNoTextOfAnItem) {
  const std::vector<Tree> trees = {
      {"one file", {"a.txt"}},
      {"a nested tree", {"a.txt", "b/c.txt", "b/d/e.txt", "b/d/f.txt", "g/h.txt", "g/i/j/k.txt", "l.txt"}},
  };
  runtime::ElasticPool pool;
  auto disk = std::make_shared<localfs::LocalFs>(pool);
  router::RouterParts parts;
  parts.local = disk;
  parts.copy_across = copy_across_hook(pool);
  parts.move_across = move_across_hook(pool);
  parts.copy_across_recorded = copy_across_recorded_hook(pool);
  auto router = std::make_shared<router::Router>(std::move(parts));
  router->ssh_sessions().put("box", std::make_shared<DiskAsServer>(disk));
  auto counted = std::make_shared<TextCountingFs>(router);
  operations::ActiveOperations operations;
  runtime::FifoLock write_slot;
  operations::TransferServices services;
  services.locations = counted;
  services.pool = &pool;
  services.operations = &operations;
  services.emit = [](std::string_view, std::string) { return true; };
  services.write_slot = &write_slot;

  int run_number = 0;
  for (const Tree& tree : trees) {
    SCOPED_TRACE(tree.name);
    TempDir temp;
    for (const std::string& file : tree.files) temp.write("tree/" + file, "bytes");
    std::filesystem::create_directories(temp.path() / "out");
    const std::string source = "local://" + temp.str() + "/tree";
    const std::string destination = "ssh://box" + temp.str() + "/out";
    const std::string target = destination + "/tree";

    (void)counted->take();
    auto copied = operations::run_transfer(operations::TransferPolicy{operations::ConflictChoice::error}, services,
                                           "parses-" + std::to_string(run_number++), {source}, destination,
                                           /*is_move=*/false);
    const std::map<std::string, int> asked = counted->take();
    ASSERT_TRUE(copied.has_value()) << copied.error().message;
    ASSERT_TRUE(copied->errors.empty()) << copied->errors.front();
    ASSERT_EQ(copied->names, std::vector<std::string>{"tree"});
    for (const std::string& file : tree.files) {
      EXPECT_TRUE(std::filesystem::exists(temp.path() / "out/tree" / file)) << file;
    }
    std::map<std::string, int> own;
    for (const auto& [text, count] : asked) {
      if (text == source || text == destination || text == target) {
        own[text == source ? "source" : text == destination ? "destination" : "target"] = count;
        continue;
      }
      ADD_FAILURE() << "asked " << count << " times about " << text
                    << (is_below(text, source) || is_below(text, target) ? " (an item of the tree)" : "");
    }
    EXPECT_EQ(own["source"], 1);
    EXPECT_EQ(own["destination"], 1);
    EXPECT_LE(own["target"], 1);
  }
}

// An entry given by its texts (as a sync gives them) is held once at its start and carried on the ends: its
// source and destination are asked about once each, its target and the keep-both name never by text.
TEST(LocationParsesTest, AnEntryGivenByTextsAsksAboutItsSourceAndDestinationOnlyToHoldThem) {
  struct Case {
    const char* name;
    operations::ConflictChoice choice;
    bool is_move;
    bool target_taken;
    const char* arrives_as;
  };
  const Case cases[] = {
      {"a copy to a free name", operations::ConflictChoice::error, false, false, "tree"},
      {"a copy beside a taken name", operations::ConflictChoice::keep_both, false, true, "tree (copy)"},
      {"a move to a free name", operations::ConflictChoice::error, true, false, "tree"},
  };
  runtime::ElasticPool pool;
  auto disk = std::make_shared<localfs::LocalFs>(pool);
  router::RouterParts parts;
  parts.local = disk;
  parts.copy_across = copy_across_hook(pool);
  parts.move_across = move_across_hook(pool);
  parts.copy_across_recorded = copy_across_recorded_hook(pool);
  auto router = std::make_shared<router::Router>(std::move(parts));
  router->ssh_sessions().put("box", std::make_shared<DiskAsServer>(disk));
  auto counted = std::make_shared<TextCountingFs>(router);
  operations::TransferServices services;
  services.locations = counted;
  services.pool = &pool;
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    TempDir temp;
    temp.write("tree/a.txt", "bytes");
    temp.write("tree/b/c.txt", "bytes");
    std::filesystem::create_directories(temp.path() / "out");
    if (row.target_taken) temp.write("out/tree/kept.txt", "kept");
    const std::string source = "local://" + temp.str() + "/tree";
    const std::string destination = "ssh://box" + temp.str() + "/out";
    vfs::OperationControl control;

    (void)counted->take();
    const operations::ItemOutcome outcome = operations::transfer_entries(
        services, operations::EntryRequest{source, destination, row.choice, row.is_move}, control);
    const std::map<std::string, int> asked = counted->take();
    const auto* done = std::get_if<operations::ItemDone>(&outcome);
    ASSERT_NE(done, nullptr);
    EXPECT_EQ(done->outputs.front(), destination + "/" + row.arrives_as);
    EXPECT_TRUE(std::filesystem::exists(temp.path() / "out" / row.arrives_as / "b/c.txt"));
    EXPECT_EQ(std::filesystem::exists(temp.path() / "tree"), !row.is_move);
    std::map<std::string, int> own;
    for (const auto& [text, count] : asked) {
      if (text.empty()) continue;  // a call on held ends names no text
      if (text == source || text == destination) {
        own[text == source ? "source" : "destination"] = count;
        continue;
      }
      ADD_FAILURE() << "asked " << count << " times about " << text;
    }
    EXPECT_EQ(own["source"], 1);
    EXPECT_EQ(own["destination"], 1);
  }
}

}  // namespace
}  // namespace transfer
