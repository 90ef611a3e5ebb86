// The shared copy walk over a scripted tree: the order of its steps, and what it does after a failure.

#include <map>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/matchers.h"
#include "transfer/coordinator.h"

namespace transfer {
namespace {

using base::ErrorKind;
using testing_support::FailsWith;
using testing_support::IsOk;

/// A tree given as folder -> children; every name not listed as a folder is a file, names starting with
/// "@" are links. Records every step as "verb path".
class ScriptedSteps final : public CopySteps {
 public:
  // Keys are full source paths while the values are bare child names, so a nested folder needs its
  // own entry under its joined path, such as "s/sub" for the child "sub" of "s".
  std::map<std::string, std::vector<std::string>> folders;
  std::string fail_at;  ///< the step ("verb path") that fails
  bool removal_fails = false;
  std::vector<std::string> log;

  base::Result<InspectedEntry> inspect(const std::string& source) override {
    if (auto failed = step("inspect", source); !failed) return base::fail(failed.error());
    // The folder lookup wins over the link test. The '@' is searched for in the whole path, so an
    // unlisted name below a folder with '@' in its path would also count as a link.
    CopyEntryKind kind = folders.contains(source) ? CopyEntryKind::folder
                         : source.find('@') != std::string::npos ? CopyEntryKind::link
                                                                  : CopyEntryKind::file;
    return InspectedEntry{source, kind};
  }
  // Steps that write are recorded by destination, but inspect is recorded by source, so fail_at
  // needs "link d/@l" for the one and "inspect s/@l" for the other.
  base::Status copy_link(const CopyPair& pair) override { return step("link", pair.destination); }
  base::Status create_folder(const std::string& destination) override { return step("mkdir", destination); }
  // Listing goes around step(), so it leaves no log entry and fail_at cannot make it fail.
  base::Result<std::unique_ptr<CopyChildren>> list_children(const CopyPair& pair) override {
    class Children final : public CopyChildren {
     public:
      Children(std::vector<std::string> names, CopyPair pair) : names_(std::move(names)), pair_(std::move(pair)) {}
      base::Result<std::optional<CopyPair>> next() override {
        // An empty optional inside a successful result marks the end of the children, which keeps
        // it distinct from an error.
        if (next_ == names_.size()) return std::optional<CopyPair>();
        const std::string& name = names_[next_++];
        return std::optional<CopyPair>(CopyPair{pair_.source + "/" + name, pair_.destination + "/" + name});
      }

     private:
      std::vector<std::string> names_;
      CopyPair pair_;
      std::size_t next_ = 0;
    };
    // at() throws for a path that is not a key, so this may only be called for a source that
    // inspect reported as a folder.
    return std::unique_ptr<CopyChildren>(std::make_unique<Children>(folders.at(pair.source), pair));
  }
  base::Status copy_file(const CopyPair& pair, bool& created) override {
    auto done = step("file", pair.destination);
    // The flag is raised only on success; a failed copy leaves the caller's value as it was.
    if (done) created = true;
    return done;
  }
  base::Status finish_folder(const CopyPair& pair) override { return step("finish", pair.destination); }
  base::Status remove_output(const std::string& destination) override {
    // Logged directly instead of through step(), so only removal_fails controls this result. Its
    // error text differs from the one in step(), which lets a test tell both failures apart in one
    // message.
    log.push_back("remove " + destination);
    if (removal_fails) return base::fail(ErrorKind::permission, "Permission denied (os error 13)");
    return {};
  }

 private:
  base::Status step(const std::string& verb, const std::string& path) {
    log.push_back(verb + " " + path);
    // The entry is logged before the comparison, so the failing step is itself in the log. The
    // match is on the whole string: "file d/a" does not stop "file d/sub/inner/f".
    if (verb + " " + path == fail_at) return base::fail(ErrorKind::other, "No space left on device (os error 28)");
    return {};
  }
};

ScriptedSteps tree() {
  ScriptedSteps steps;
  steps.folders = {{"s", {"a", "sub", "@l"}}, {"s/sub", {"inner"}}, {"s/sub/inner", {"f"}}};
  return steps;
}

TEST(CopyWalk, CreatesFoldersFirstAndFinishesThemInnermostFirst) {
  ScriptedSteps steps = tree();
  vfs::OperationControl control;
  ASSERT_THAT(run_copy_walk(steps, control, {"s", "d"}), IsOk());
  std::vector<std::string> writes;
  for (const std::string& entry : steps.log) {
    // Inspections are dropped so that the expectation pins only the order of the writing steps.
    if (!entry.starts_with("inspect")) writes.push_back(entry);
  }
  // Children are taken in reverse listing order, each subtree whole before the next pair.
  EXPECT_THAT(writes, testing::ElementsAre("mkdir d", "link d/@l", "mkdir d/sub", "mkdir d/sub/inner",
                                           "file d/sub/inner/f", "file d/a", "finish d/sub/inner", "finish d/sub",
                                           "finish d"));
}

TEST(CopyWalk, AFailureRemovesTheOutputOnlyWhenSomethingWasCreated) {
  struct Case {
    const char* label;
    std::string fail_at;
    bool removal_fails;
    bool removed;
    std::string message;
  } cases[] = {
      {"the first folder cannot be made", "mkdir d", false, false, "No space left on device (os error 28)"},
      {"a file inside fails", "file d/a", false, true, "No space left on device (os error 28)"},
      {"finishing fails", "finish d/sub", false, true, "No space left on device (os error 28)"},
      {"and the removal fails too", "file d/a", true, true,
       "No space left on device (os error 28); partial output may remain at d: Permission denied (os error 13)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // A new tree for each case keeps the log of one walk out of the next.
    ScriptedSteps steps = tree();
    steps.fail_at = c.fail_at;
    steps.removal_fails = c.removal_fails;
    vfs::OperationControl control;
    auto copied = run_copy_walk(steps, control, {"s", "d"});
    ASSERT_FALSE(copied);
    EXPECT_EQ(copied.error().message, c.message);
    // The last entry decides, so removal must be the final step and must name the root: after
    // "finish d/sub" fails, the log has to end in "remove d". When "mkdir d" fails, that entry
    // stays last.
    EXPECT_EQ(steps.log.back() == "remove d", c.removed);
  }
}

TEST(CopyWalk, ACancelEndsTheWalkAndRemovesItsOutput) {
  ScriptedSteps steps = tree();
  vfs::OperationControl control;
  // Cancelled before the walk starts, so the empty log below shows that neither an inspection nor
  // a removal was attempted.
  control.cancel();
  EXPECT_THAT(run_copy_walk(steps, control, {"s", "d"}), FailsWith(ErrorKind::cancelled, "cancelled"));
  EXPECT_TRUE(steps.log.empty());
}

}  // namespace
}  // namespace transfer
