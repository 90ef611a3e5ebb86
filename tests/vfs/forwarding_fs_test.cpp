/*
 * Checks that a forwarding location asks its admit hook before an operation and turns a refusal
 * into that operation's failure or empty answer, that certain calls go through without asking, and
 * that a wrapped location's copy pace and tree writer reach the caller. One test double refuses a
 * chosen operation and logs what asked; another supplies its own pace and writer. The conformance
 * suite then runs over a forwarding location with an in-memory one behind it, which holds plain
 * pass-through to the same contracts as a backend.
 */
#include "vfs/forwarding_fs.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/matchers.h"
#include "vfs/conformance_suite.h"
#include "vfs_testing/mem_fs.h"

namespace vfs {
namespace {

using base::ErrorKind;
using testing_support::IsOk;

/// Refuses the one operation it is told, and records each operation that asked, with its path.
class RefusingFs final : public ForwardingFs {
 public:
  // The tests put nothing into the wrapped MemFs, so /a and /b do not exist there. A call that
  // slipped past the refusal would give a different error or answer.
  explicit RefusingFs(std::string refused)
      : ForwardingFs(std::make_shared<vfs_testing::MemFs>()), refused_(std::move(refused)) {}

  const std::vector<std::string>& asked() const { return asked_; }

 protected:
  // Logs before deciding, so a refused operation is on record too. The space is added even when
  // the path is empty, which is why a call without a path is logged as "home ".
  base::Status admit(std::string_view operation, const std::string& path) const override {
    asked_.push_back(std::string(operation) + " " + path);
    if (operation == refused_) return base::fail(ErrorKind::unreachable, "refused " + std::string(operation));
    return {};
  }

 private:
  std::string refused_;
  // Mutable because admit is const and still has to append to the log.
  mutable std::vector<std::string> asked_;
};

/// True when `result` is the refusal of `operation`.
template <class T>
bool refused(const base::Result<T>& result, const std::string& operation) {
  // Compares kind and message together, so a failure that came from the wrapped location does not
  // pass for the refusal.
  return !result && result.error() == base::Error{ErrorKind::unreachable, "refused " + operation};
}

// An operation with no failure in its answer gives its empty answer when refused; the others give the
// refusal itself. Each asks about the path it acts on.
TEST(ForwardingFs, ARefusedOperationAnswersItsRefusalOrItsEmptyAnswer) {
  struct Case {
    // Serves both as the operation to refuse and as the trace label.
    std::string operation;
    std::function<bool(RefusingFs&)> answered_refusal;
    std::string asked;
  };
  // The path asked about depends on the operation: rename asks about its source /a, save_replace
  // about its second argument /b, and trash of two paths asks once, with the first.
  const Case cases[] = {
      {"stat", [](RefusingFs& fs) { return refused(fs.stat("/a"), "stat"); }, "stat /a"},
      {"rename", [](RefusingFs& fs) { return refused(fs.rename("/a", "/b"), "rename"); }, "rename /a"},
      {"save_replace", [](RefusingFs& fs) { return refused(fs.save_replace("/a", "/b"), "save_replace"); },
       "save_replace /b"},
      {"trash", [](RefusingFs& fs) { return refused(fs.trash({"/a", "/b"}), "trash"); }, "trash /a"},
      {"home", [](RefusingFs& fs) { return refused(fs.home(), "home"); }, "home "},
      {"open_tree_writer",
       [](RefusingFs& fs) { return refused(fs.open_tree_writer({"/a", "mem://", std::nullopt}), "open_tree_writer"); },
       "open_tree_writer /a"},
      {"exists", [](RefusingFs& fs) { return !fs.exists("/"); }, "exists /"},
      {"places", [](RefusingFs& fs) { return fs.places().empty(); }, "places "},
      {"volumes", [](RefusingFs& fs) { return fs.volumes().empty(); }, "volumes "},
      {"space_usage", [](RefusingFs& fs) { return !fs.space_usage("/").has_value(); }, "space_usage /"},
      {"remote_find", [](RefusingFs& fs) { return fs.remote_find("/", {}) == nullptr; }, "remote_find /"},
      {"remote_grep", [](RefusingFs& fs) { return !fs.remote_grep("/", {}).has_value(); }, "remote_grep /"},
      {"trash_recoverable_many",
       [](RefusingFs& fs) {
         // This answer carries its own list of failures, so the refusal arrives as one entry
         // there, with no records.
         const TrashOutcome outcome = fs.trash_recoverable_many({"/a"});
         return outcome.records.empty() &&
                outcome.failures ==
                    std::vector<base::Error>{{ErrorKind::unreachable, "refused trash_recoverable_many"}};
       },
       "trash_recoverable_many /a"},
      {"walk",
       [](RefusingFs& fs) {
         // The expected size sets only partial, so a refused walk is marked as incomplete and not
         // reported as a finished count.
         runtime::ElasticPool pool;
         return fs.walk("/", pool, {}) == FolderSize{.partial = true};
       },
       "walk /"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.operation);
    // A new location for each case keeps the log down to that case's own request.
    RefusingFs fs(c.operation);
    EXPECT_TRUE(c.answered_refusal(fs));
    // Comparing the whole list also catches an operation that asks twice or under another name.
    EXPECT_EQ(fs.asked(), std::vector<std::string>{c.asked});
  }
}

TEST(ForwardingFs, ImmediateOperationsNeverAsk) {
  RefusingFs fs("");
  EXPECT_FALSE(fs.writes_appear_on_shutdown());
  EXPECT_THAT(fs.join("/", "a"), IsOk());
  EXPECT_EQ(fs.breadcrumbs("/a").size(), 2u);
  EXPECT_EQ(fs.unsupported(), vfs_testing::MemFs::kUnsupported);
  fs.watch_folders({"/"});
  EXPECT_EQ(fs.take_changes("/"), std::nullopt);
  // Checked once after all the calls; one that asked would show here with its name and path.
  EXPECT_TRUE(fs.asked().empty());
}

/// A location with a pace of its own that writes trees by its own means, and remembers the writer it gave.
class OwnWritingFs final : public ForwardingFs {
 public:
  OwnWritingFs() : ForwardingFs(std::make_shared<vfs_testing::MemFs>()) {}

  TreeCopyPace tree_copy_pace() const override { return {5, 7, true}; }
  base::Result<std::unique_ptr<TreeWriter>> open_tree_writer(const TreeWriterRequest& request) override {
    auto writer = std::make_unique<Writer>(request.target);
    // Taken before the move below empties the local pointer. The caller owns the writer, so this
    // address is good only while the caller keeps it.
    given = writer.get();
    return std::unique_ptr<TreeWriter>(std::move(writer));
  }

  const TreeWriter* given = nullptr;

 private:
  class Writer final : public TreeWriter {
   public:
    explicit Writer(std::string root) : root_(std::move(root)) {}
    const std::string& build_root() const override { return root_; }
    // The operations from here on do nothing and report success; the test reads only build_root. A
    // prepared file is a null pointer, so it must not be used.
    base::Status create_folder(const std::string&) override { return {}; }
    base::Status create_link(const std::string&, const std::string&) override { return {}; }
    base::Result<std::unique_ptr<TreeFile>> prepare_file(const std::string&) override { return nullptr; }
    base::Status finish_folder(const std::string&, std::optional<std::uint32_t>, std::optional<std::int64_t>) override {
      return {};
    }
    base::Status remove_output(const std::string&) override { return {}; }
    base::Status publish() override { return {}; }

   private:
    std::string root_;
  };
};

// A wrapper that dropped them would have a copy write the wrapped disk by path and one file at a time.
TEST(ForwardingFs, PassesOnThePaceAndTheTreeWriterOfTheLocationItWraps) {
  // Held by its concrete type so that the test can still read the remembered writer after the
  // wrapper shares the location.
  auto inner = std::make_shared<OwnWritingFs>();
  ForwardingFs outer(inner);
  EXPECT_EQ(outer.tree_copy_pace(), (TreeCopyPace{5, 7, true}));
  auto writer = outer.open_tree_writer({"/t", "mem://", std::nullopt});
  ASSERT_THAT(writer, IsOk());
  // Same address means the very writer of the inner location, not another one wrapped around it.
  EXPECT_EQ(writer->get(), inner->given);
  EXPECT_EQ((*writer)->build_root(), "/t");
}

}  // namespace
}  // namespace vfs

namespace vfs_testing {
namespace {

// Every operation passes through: the in-memory location behind the base keeps every contract.
INSTANTIATE_TEST_SUITE_P(ForwardingFs, ConformanceTest,
                         ::testing::Values(ConformanceTarget{"over_memory",
                                                             [] {
                                                               // No keep_alive is needed, since the returned
                                                               // location holds the MemFs through a shared pointer.
                                                               // With no seed given, the fixtures are written
                                                               // through the forwarding location itself.
                                                               return ConformanceSetup{
                                                                   std::make_shared<vfs::ForwardingFs>(
                                                                       std::make_shared<MemFs>()),
                                                                   "/", nullptr};
                                                             },
                                                             {},
                                                             {}}),
                         conformance_target_name);

}  // namespace
}  // namespace vfs_testing
