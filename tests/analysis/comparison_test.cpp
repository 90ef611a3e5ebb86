/*
 * Exercises folder comparison and content digests on a file system in memory: the status of each
 * kind of row, the JSON answer, the verification budget, cancelling and partial results. A test
 * fills "/src" and "/dst", runs compare and checks the rows together with the errors and the
 * overall status. Wrappers around the memory file system cancel or refuse at a chosen call, so
 * that a fault falls on a known row. The digest tests reuse the same fixture but mostly call
 * content_digest without a comparison around it.
 */
#include "analysis/comparison.h"

#include <gtest/gtest.h>

#include <utility>

#include <nlohmann/json.hpp>

#include "analysis/content_digest.h"
#include "support/matchers.h"
#include "vfs/forwarding_fs.h"
#include "vfs_testing/mem_fs.h"

namespace analysis {
namespace {

using Rows = std::vector<std::pair<std::string, std::string>>;

/// Cancels the operation at the first link read: the run then stops before its next key.
class CancellingFs final : public vfs::ForwardingFs {
 public:
  // The control has to be the one the comparison runs under, which is the fixture's own;
  // cancelling a different one would change nothing.
  CancellingFs(std::shared_ptr<vfs::Vfs> inner, std::shared_ptr<vfs::OperationControl> control)
      : vfs::ForwardingFs(std::move(inner)), control_(std::move(control)) {}

  base::Result<std::string> read_link(const std::string& path) override {
    control_->cancel();
    // The read is still passed on, so the pair being compared gets its link target and its row is
    // completed.
    return vfs::ForwardingFs::read_link(path);
  }

 private:
  std::shared_ptr<vfs::OperationControl> control_;
};

/// Refuses to open `path` (reading its metadata still works), or cancels the operation as it is opened.
class OpeningFs final : public vfs::ForwardingFs {
 public:
  // `cancel` chooses the behaviour: null refuses to open the file, a control is cancelled at the
  // opening instead. Other paths pass through untouched.
  OpeningFs(std::shared_ptr<vfs::Vfs> inner, std::string path, std::shared_ptr<vfs::OperationControl> cancel)
      : vfs::ForwardingFs(std::move(inner)), path_(std::move(path)), cancel_(std::move(cancel)) {}

  base::Result<vfs::TransferReader> open_read_for_transfer(const std::string& path) override {
    if (path == path_ && !cancel_) return base::fail(base::ErrorKind::permission, "cannot open " + path + ": refused");
    // The file is opened all the same, so the digest ends with the cancelled message and not with
    // an error of the opening.
    if (path == path_) cancel_->cancel();
    return vfs::ForwardingFs::open_read_for_transfer(path);
  }

 private:
  std::string path_;
  std::shared_ptr<vfs::OperationControl> cancel_;
};

class ComparisonTest : public ::testing::Test {
 protected:
  // Runs "/src" against "/dst" on the memory file system, or on `location` when a test wraps it. A
  // partial run still counts as a success here, since its faults are in the comparison's errors.
  // Should the call itself fail, the test is marked failed and goes on with an empty comparison
  // instead of reading a missing value.
  FolderComparison compare(bool verify, std::uint64_t budget = kVerificationBudget,
                           std::shared_ptr<vfs::Vfs> location = nullptr) {
    auto compared = compare_folders(pool, location ? location : memory, "/src", "/dst", verify, control, budget);
    EXPECT_TRUE(compared.has_value()) << compared.error().message;
    return compared.value_or(FolderComparison{});
  }
  static Rows statuses(const FolderComparison& comparison) {
    Rows rows;
    for (const ComparisonRow& row : comparison.rows) rows.emplace_back(row.relative, row.status);
    return rows;
  }
  /// Gives both copies of a file one modification time.
  void same_time(const std::string& relative, std::int64_t modified = 1'700'000'000'000) {
    // A failed ASSERT leaves only this helper, not the test that called it; the test is still
    // reported as failed.
    ASSERT_THAT(memory->set_modified("/src/" + relative, modified), testing_support::IsOk());
    ASSERT_THAT(memory->set_modified("/dst/" + relative, modified), testing_support::IsOk());
  }

  runtime::ElasticPool pool;
  std::shared_ptr<vfs_testing::MemFs> memory = std::make_shared<vfs_testing::MemFs>();
  // gtest builds a new fixture for each test, so a cancel in one test does not reach the next.
  std::shared_ptr<vfs::OperationControl> control = std::make_shared<vfs::OperationControl>();
};

TEST_F(ComparisonTest, RowsInByteOrderWithEveryStatus) {
  memory->put_file("/src/B.txt", "upper");
  // Names that differ only in case are two entries: the capital one is missing at the destination,
  // the small one exists only there.
  memory->put_file("/src/Report.txt", "r");
  memory->put_file("/dst/report.txt", "r");
  memory->put_file("/src/clash", "file");
  // Storing a file below "clash" makes it a folder on this side, against the plain file in the
  // source.
  memory->put_file("/dst/clash/x", "inside");
  memory->put_file("/src/dir/same.txt", "same");
  memory->put_file("/dst/dir/same.txt", "same");
  same_time("dir/same.txt");
  memory->put_file("/src/dir/time.txt", "abcd");
  memory->put_file("/dst/dir/time.txt", "abcd");
  same_time("dir/time.txt");
  // The sizes are equal, 4 bytes each, so one millisecond is all that can make this pair
  // "different".
  ASSERT_THAT(memory->set_modified("/dst/dir/time.txt", 1'700'000'000'001), testing_support::IsOk());
  memory->put_file("/src/dir/size.txt", "long");
  memory->put_file("/dst/dir/size.txt", "l");
  memory->put_file("/src/missing/deep/x", "x");
  // Links are compared by their targets: t with t is "equal" even without verification, t with u
  // is "different".
  ASSERT_THAT(memory->create_symlink("t", "/src/link"), testing_support::IsOk());
  ASSERT_THAT(memory->create_symlink("t", "/dst/link"), testing_support::IsOk());
  ASSERT_THAT(memory->create_symlink("t", "/src/other"), testing_support::IsOk());
  ASSERT_THAT(memory->create_symlink("u", "/dst/other"), testing_support::IsOk());

  const FolderComparison plain = compare(false);
  // Whole paths are sorted by byte: the capitals B and R come before all small letters, and a
  // folder stands right before its contents. Each level of a missing folder has a row of its own.
  EXPECT_EQ(statuses(plain), (Rows{{"B.txt", "missing"},
                                   {"Report.txt", "missing"},
                                   {"clash", "type_conflict"},
                                   {"clash/x", "destination_only"},
                                   {"dir", "container"},
                                   {"dir/same.txt", "metadata_equal"},
                                   {"dir/size.txt", "different"},
                                   {"dir/time.txt", "different"},
                                   {"link", "equal"},
                                   {"missing", "missing"},
                                   {"missing/deep", "missing"},
                                   {"missing/deep/x", "missing"},
                                   {"other", "different"},
                                   {"report.txt", "destination_only"}}));
  EXPECT_EQ(plain.status, "complete");
  EXPECT_FALSE(plain.verified);
  // The target is where the entry is, or would be, at the destination. It is filled in even for
  // row 11, which has no copy there yet.
  EXPECT_EQ(plain.rows[3].target, "/dst/clash/x");
  EXPECT_EQ(plain.rows[11].target, "/dst/missing/deep/x");
  EXPECT_FALSE(plain.rows[0].destination.has_value());
  EXPECT_FALSE(plain.rows[13].source.has_value());

  const FolderComparison verified = compare(true);
  // Verification raises "metadata_equal" to "equal" and leaves the rest of the row as it was.
  EXPECT_EQ(verified.rows[5], (ComparisonRow{"dir/same.txt", plain.rows[5].source, plain.rows[5].destination,
                                             "/dst/dir/same.txt", "equal"}));
  EXPECT_EQ(verified.rows[7].status, "equal");  // the times differ by one millisecond, the bytes do not
  // The flag speaks of the pairs that needed a digest, not of matching folders: "B.txt" still has
  // no copy.
  EXPECT_TRUE(verified.verified);
  EXPECT_EQ(verified.status, "complete");

  base::JsonWriter json;
  vfs::FileMeta bare;
  bare.name = "x";
  bare.path = "/a/x";
  FolderComparison small{"compare-1-1", "/a", "/b", {{"x", bare, std::nullopt, "/b/x", "missing"}},
                         "complete", {}, false};
  serialize_folder_comparison(json, small);
  // A row holds its path, an index into "statuses", the source and the destination. The source is
  // an empty list because its members have their defaults and "/a/x" can be rebuilt from the root
  // "/a" and "x". The target "/b/x" follows from its root in the same way, so there is no fifth
  // element.
  EXPECT_EQ(json.text(), R"({"id":"compare-1-1","source_root":"/a","destination_root":"/b","status":"complete",)"
                         R"("errors":[],"verified":false,"rows":[["x",0,[],null]],"statuses":["missing"]})");
}

/// Joins as an archive's location does: the first name below a folder outside the archive after "!/".
class ArchiveJoinFs final : public vfs::ForwardingFs {
 public:
  using vfs::ForwardingFs::ForwardingFs;
  // Only the first step out of the plain folder adds the mark: "/dst" and "a" give "/dst!/a", and
  // that with "b.txt" gives "/dst!/a/b.txt".
  base::Result<std::string> join(const std::string& folder, const std::string& name) const override {
    return folder + (folder.find('!') == std::string::npos ? "!/" : "/") + name;
  }
};

/// The rows the page reads back from the comparison's answer, by the rules its reader follows.
FolderComparison decoded(const std::string& answer) {
  const nlohmann::json wire = nlohmann::json::parse(answer);
  FolderComparison comparison{wire["id"], wire["source_root"], wire["destination_root"], {}, wire["status"],
                              wire["errors"], wire["verified"]};
  // A side is a list read by position: flags, size, modified, mode, child count, name, path. A
  // null side means the entry does not exist there.
  auto side = [](const nlohmann::json& member, const std::string& root,
                 const std::string& relative) -> std::optional<vfs::FileMeta> {
    if (member.is_null()) return std::nullopt;
    // The list may end early, so a position past its end reads as null, just like one written as
    // null; either gives the member its default.
    auto at = [&](std::size_t index) { return index < member.size() ? member[index] : nlohmann::json(); };
    const std::uint32_t flags = at(0).is_null() ? 0 : at(0).get<std::uint32_t>();
    vfs::FileMeta file;
    // Takes what follows the last slash: "a/b.txt" gives "b.txt". Without a slash rfind gives
    // npos, and npos + 1 wraps to 0, so "link" is kept whole.
    file.name = at(5).is_null() ? relative.substr(relative.rfind('/') + 1) : at(5).get<std::string>();
    file.path = at(6).is_null() ? rebuilt_path(root, relative) : at(6).get<std::string>();
    file.is_dir = (flags & 1U) != 0;
    file.is_symlink = (flags & 2U) != 0;
    file.hidden = (flags & 4U) != 0;
    file.incomplete_upload = (flags & 8U) != 0;
    file.size = at(1).is_null() ? 0 : at(1).get<std::uint64_t>();
    // The time, the mode and the child count stay unset on null, which keeps "not known" apart
    // from zero. The size has no such state and becomes 0.
    if (!at(2).is_null()) file.modified = at(2).get<std::int64_t>();
    if (!at(3).is_null()) file.mode = at(3).get<std::uint32_t>();
    if (!at(4).is_null()) file.child_count = at(4).get<std::uint32_t>();
    return file;
  };
  for (const nlohmann::json& row : wire["rows"]) {
    const std::string relative = row[0];
    // The target is a fifth element only when joining the destination root and the path does not
    // give it. The status is looked up by its index in the table of the answer.
    comparison.rows.push_back({relative, side(row[2], comparison.source_root, relative),
                               side(row[3], comparison.destination_root, relative),
                               row.size() > 4 ? row[4].get<std::string>()
                                              : rebuilt_path(comparison.destination_root, relative),
                               wire["statuses"][row[1].get<std::size_t>()]});
  }
  return comparison;
}

// The answer leaves out what the rows share and reads back to exactly the rows the comparison made, on a
// location whose paths join by "/" and on one whose targets do not, with entries whose own names and paths
// cannot be rebuilt from the roots and every member away from its default.
TEST_F(ComparisonTest, TheAnswerReadsBackToTheSameRows) {
  // Both files have 3 bytes, so only their contents tell them apart.
  memory->put_file("/src/a/b.txt", "abc");
  memory->put_file("/dst/a/b.txt", "abd");
  memory->put_file("/src/.hidden", "h");
  memory->put_file("/dst/only", "o");
  ASSERT_THAT(memory->create_symlink("t", "/src/link"), testing_support::IsOk());
  // Neither the name nor the path follows from the row's "x/naive", so both have to be written
  // out; the negative time checks that the sign survives.
  vfs::FileMeta odd{"Naïve", "sftp://host/elsewhere/Naïve", false, false, true, 7, -5, 0100644, 3,
                    std::nullopt, true};
  FolderComparison made{"compare-2-2", "sftp://host/src/", "sftp://host/dst", {}, "partial", {"cut"}, true};
  made.rows.push_back({"x/naive", odd, std::nullopt, "sftp://host/dst/x/naive", "missing"});
  vfs::FileMeta plain;
  plain.name = "y";
  plain.path = "sftp://host/dst/y";
  // The entry's own path does follow from the destination root, but the target lies on another
  // host, so this row needs its fifth element.
  made.rows.push_back({"y", std::nullopt, plain, "sftp://other/y", "destination_only"});
  struct Case {
    const char* name;
    FolderComparison comparison;
  };
  const Case cases[] = {
      {"local", compare(true)},
      {"archive", compare(false, kVerificationBudget, std::make_shared<ArchiveJoinFs>(memory))},
      {"server rows", made},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    base::JsonWriter json;
    serialize_folder_comparison(json, test.comparison);
    EXPECT_EQ(decoded(json.text()), test.comparison);
    // Every row's path, name and target is rebuilt by joining, so none is written out.
    if (std::string_view(test.name) == "local") {
      // The root itself does not match, since "/src" is followed there by a quote and not by a
      // slash.
      EXPECT_EQ(json.text().find("/src/"), std::string::npos);
    }
  }
  // Makes sure the archive case really had targets that plain joining cannot rebuild. The rows
  // before this one are ".hidden" and "a".
  EXPECT_EQ(cases[1].comparison.rows[2].target, "/dst!/a/b.txt");
}

TEST_F(ComparisonTest, EmptyFoldersGiveNoRows) {
  // Both folders have to exist, even with nothing in them: a folder that cannot be walked makes
  // the run "partial".
  memory->put_folder("/src");
  memory->put_folder("/dst");
  const FolderComparison compared = compare(true);
  EXPECT_TRUE(compared.rows.empty());
  EXPECT_EQ(compared.status, "complete");
  EXPECT_TRUE(compared.errors.empty());
  // With no pair to digest nothing can go unverified, so the flag asked for stands.
  EXPECT_TRUE(compared.verified);
}

// A pair too large for what is left stays unverified, with the limit message once per side refused, while
// a smaller pair after it is still verified.
TEST_F(ComparisonTest, TheBudgetRefusesLargePairsAndStillVerifiesSmallOnes) {
  const std::string hundred(100, 'h');
  memory->put_file("/src/a.bin", hundred);
  memory->put_file("/dst/a.bin", hundred);
  memory->put_file("/src/b.bin", "0123456789");
  memory->put_file("/dst/b.bin", "0123456789");
  struct Case {
    std::uint64_t budget;
    std::size_t messages;
  };
  // With 50 bytes both sides of "a.bin" are refused, which gives two messages. With 150 the source
  // takes 100 and only the destination, finding 50 left, is refused. Either way 50 bytes remain,
  // enough for the 20 that "b.bin" needs.
  for (const Case& test : {Case{50, 2}, Case{150, 1}}) {
    SCOPED_TRACE(test.budget);
    const FolderComparison compared = compare(true, test.budget);
    EXPECT_EQ(statuses(compared), (Rows{{"a.bin", "unverified"}, {"b.bin", "equal"}}));
    EXPECT_EQ(compared.errors, std::vector<std::string>(test.messages, budget_reached().message));
    EXPECT_EQ(compared.status, "partial");
    EXPECT_FALSE(compared.verified);
  }
}

// The digests run side by side, yet each has the budget it would have one after another: a digest that
// failed before reading leaves its bytes to the files after it.
TEST_F(ComparisonTest, AFailedDigestLeavesItsBudgetToTheFilesAfterIt) {
  const std::string hundred(100, 'h');
  // The names are made strings so that "/src/" + name joins them; two character pointers could not
  // be added.
  for (const std::string name : {"a.bin", "b.bin", "c.bin"}) {
    memory->put_file("/src/" + name, hundred);
    memory->put_file("/dst/" + name, hundred);
  }
  // The refused source takes nothing, while its destination copy takes 100. From 350 that leaves
  // 250, then 50 after "b.bin", so both sides of "c.bin" meet the limit. From 450 there are 150
  // left for "c.bin", enough for one side. From 550 there are 250, enough for both. If the refused
  // file kept its 100 bytes, 450 would give two limit messages and 550 would give one.
  struct Case {
    std::uint64_t budget;
    Rows rows;
    std::vector<std::string> errors;
  };
  const std::string refused = "cannot open /src/a.bin: refused";
  const std::string limit = budget_reached().message;
  // 100 bytes for each file; the source "a.bin" is refused as it is opened, after its check.
  for (const Case& test : {Case{350, {{"a.bin", "unverified"}, {"b.bin", "equal"}, {"c.bin", "unverified"}},
                                {refused, limit, limit}},
                           Case{450, {{"a.bin", "unverified"}, {"b.bin", "equal"}, {"c.bin", "unverified"}},
                                {refused, limit}},
                           Case{550, {{"a.bin", "unverified"}, {"b.bin", "equal"}, {"c.bin", "equal"}}, {refused}}}) {
    SCOPED_TRACE(test.budget);
    const FolderComparison compared =
        compare(true, test.budget, std::make_shared<OpeningFs>(memory, "/src/a.bin", nullptr));
    EXPECT_EQ(statuses(compared), test.rows);
    EXPECT_EQ(compared.errors, test.errors);
    EXPECT_EQ(compared.status, "partial");
    EXPECT_FALSE(compared.verified);
  }
}

// A file that holds more than its listed size runs out of its own share of the budget while the digests run
// side by side; digested again in its turn on the run's budget, it fails as a changed size, as it does
// when the files are digested one after another.
TEST_F(ComparisonTest, AFileLargerThanListedFailsAsAChangedSize) {
  memory->put_file("/src/grown", "abcd");
  // The listed sizes now agree at 3, so the pair is not settled by size and has to be digested.
  memory->set_reported_size("/src/grown", 3);
  memory->put_file("/dst/grown", "abc");
  const FolderComparison compared = compare(true);
  EXPECT_EQ(statuses(compared), (Rows{{"grown", "unverified"}}));
  // One message only: the destination copy matches its listing and its digest does not fail.
  EXPECT_EQ(compared.errors, std::vector<std::string>{std::string(kSizeChangedMessage)});
}

// A cancel met by a digest ends the rows after that digest's row, whatever the digests beside it did.
TEST_F(ComparisonTest, ACancelDuringTheDigestsEndsTheRowsAfterItsRow) {
  memory->put_file("/src/a.txt", "a");
  // Gives the run many more digests to work on beside the one for "f0". Whether or not they
  // finish, their rows must not appear.
  for (int i = 0; i < 40; ++i) {
    memory->put_file("/src/f" + std::to_string(i), "same");
    memory->put_file("/dst/f" + std::to_string(i), "same");
  }
  const FolderComparison compared =
      compare(true, kVerificationBudget, std::make_shared<OpeningFs>(memory, "/src/f0", control));
  EXPECT_EQ(statuses(compared), (Rows{{"a.txt", "missing"}, {"f0", "unverified"}}));
  // The first two messages are from the two sides of "f0", as both digests end cancelled; the last
  // is the comparison's own.
  EXPECT_EQ(compared.errors, (std::vector<std::string>{std::string(base::kCancelledMessage),
                                                       std::string(base::kCancelledMessage), "Comparison cancelled"}));
  EXPECT_EQ(compared.status, "partial");
  EXPECT_FALSE(compared.verified);
}

TEST_F(ComparisonTest, ACancelKeepsTheRowsSoFar) {
  memory->put_file("/src/a.txt", "a");
  memory->put_folder("/dst");
  // The pair of links is where the cancel falls: "a.txt" sorts before it and has its row already,
  // while "c.txt" sorts after it and must get none.
  ASSERT_THAT(memory->create_symlink("t", "/src/b"), testing_support::IsOk());
  ASSERT_THAT(memory->create_symlink("t", "/dst/b"), testing_support::IsOk());
  memory->put_file("/src/c.txt", "c");
  const FolderComparison compared = compare(true, kVerificationBudget, std::make_shared<CancellingFs>(memory, control));
  EXPECT_EQ(statuses(compared), (Rows{{"a.txt", "missing"}, {"b", "equal"}}));
  // No digest was under way when the cancel came, so only the comparison's own message is there.
  EXPECT_EQ(compared.errors, std::vector<std::string>{"Comparison cancelled"});
  EXPECT_EQ(compared.status, "partial");
  EXPECT_FALSE(compared.verified);
}

TEST_F(ComparisonTest, AFailedWalkMakesThePartialStatus) {
  memory->put_file("/src/a.txt", "a");
  const FolderComparison compared = compare(false);  // no destination folder at all
  // The source was walked without trouble, so its entry is still listed, as one that has no copy.
  EXPECT_EQ(statuses(compared), (Rows{{"a.txt", "missing"}}));
  EXPECT_EQ(compared.status, "partial");
  EXPECT_EQ(compared.errors.size(), 1u);
}

TEST(StrictlyInsideTest, NeedsASlashAfterThePrefix) {
  EXPECT_TRUE(is_strictly_inside("a/b", "a"));
  EXPECT_TRUE(is_strictly_inside("a/b/c", "a/b"));
  // "ab" starts with "a" but is its neighbour, which a plain prefix test would get wrong. The next
  // line checks that a path is not inside itself.
  EXPECT_FALSE(is_strictly_inside("ab", "a"));
  EXPECT_FALSE(is_strictly_inside("a", "a"));
  EXPECT_FALSE(is_strictly_inside("b/a", "a"));
}

class ContentDigestTest : public ComparisonTest {
 protected:
  // Takes the metadata right before the digest, so the two agree; a test that needs outdated
  // metadata calls content_digest itself. `budget` is the caller's variable and goes down by what
  // is read.
  base::Result<std::string> digest(const std::string& path, std::uint64_t& budget) {
    auto meta = memory->stat(path);
    if (!meta) return base::fail(meta.error());
    return content_digest(memory, *meta, *control, budget, pool);
  }
};

TEST_F(ContentDigestTest, DigestsWithinTheBudget) {
  memory->put_file("/empty", "");
  memory->put_file("/abc", "abc");
  memory->put_file("/elsewhere/abc", "abc");
  // Just enough for one "abc": the empty file takes nothing, "/abc" takes 3 and leaves 0. The same
  // bytes under another path have to be paid for again and are refused, while an empty file still
  // passes with nothing left.
  std::uint64_t budget = 3;
  EXPECT_EQ(digest("/empty", budget).value_or(""),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(digest("/abc", budget).value_or(""), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(budget, 0u);
  EXPECT_THAT(digest("/elsewhere/abc", budget), testing_support::FailsWith(base::ErrorKind::limit, budget_reached().message));
  EXPECT_TRUE(digest("/empty", budget).has_value());
}

TEST_F(ContentDigestTest, RefusesLinksFoldersAndChangedFiles) {
  memory->put_file("/file", "abc");
  // The link leads to a plain file and is refused all the same, so a digest does not follow links.
  ASSERT_THAT(memory->create_symlink("/file", "/link"), testing_support::IsOk());
  std::uint64_t budget = kVerificationBudget;
  EXPECT_THAT(digest("/link", budget), testing_support::FailsWith(base::ErrorKind::other, std::string(kDigestExcludesMessage)));
  memory->put_folder("/folder");
  EXPECT_THAT(digest("/folder", budget), testing_support::FailsWith(base::ErrorKind::other, std::string(kDigestExcludesMessage)));

  auto listed = memory->stat("/file").value();
  listed.size = 4;  // listed larger than the bytes there are
  // The file reports 4 as well, so its metadata match the listing and only the read, which ends
  // after 3 bytes, shows the difference.
  memory->set_reported_size("/file", 4);
  auto grown = content_digest(memory, listed, *control, budget, pool);
  EXPECT_THAT(grown, testing_support::FailsWith(base::ErrorKind::other, std::string(kSizeChangedMessage)));

  memory->set_reported_size("/file", std::nullopt);
  // The file now really has 4 bytes, the same as listed, so the size cannot give the change away;
  // something else in the captured metadata has to.
  memory->append("/file", "d");
  auto changed = content_digest(memory, listed, *control, budget, pool);
  ASSERT_FALSE(changed.has_value());
  EXPECT_NE(changed.error().message.find("changed since its metadata was captured"), std::string::npos);

  // Comes last because the control is shared: a digest after this point would end cancelled,
  // whatever it was meant to show.
  control->cancel();
  // Fresh metadata rule out the refusals tested above and leave the cancel as the one reason to
  // fail.
  auto now = memory->stat("/file").value();
  EXPECT_THAT(content_digest(memory, now, *control, budget, pool), testing_support::FailsWith(base::ErrorKind::cancelled));
}

}  // namespace
}  // namespace analysis
