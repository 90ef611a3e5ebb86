/*
 * Runs `transfer_entries` with the error, skip, keep-both, merge and replace choices and checks
 * both the answer it returns and the files it leaves. The choice tests run each case on an
 * in-memory location and on a local folder. The rollback and merge-failure tests put a `FaultFs`
 * in front of the in-memory location, so that one step of the engine fails. A replacement copies
 * beside the target, trashes the old target and renames the copy into place, so the state a case
 * expects depends on how far that sequence got. Most cases compare a flattened `Answer`; those
 * concerned with undo or notes open `ItemDone` directly.
 */
#include "operations/transfer_entries.h"

#include <unistd.h>

#include <filesystem>
#include <functional>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "localfs/local_fs.h"
#include "support/temp_dir.h"
#include "vfs_testing/fault_fs.h"
#include "vfs_testing/mem_fs.h"

namespace operations {
namespace {

using base::ErrorKind;
using testing_support::TempDir;
using vfs_testing::Fault;
using vfs_testing::FaultFs;

/// The engine's answer in a form a case compares whole: which outcome, the failure, and for a done entry
/// its target, whether it built its own undo group, its note and whether a move kept its source.
struct Answer {
  // One of "done", "failed", "skipped", "unchanged" or "refused", as `answer_of` assigns them.
  std::string outcome;
  std::optional<base::Error> error = std::nullopt;
  // Holds the first output only, so an outcome with several outputs compares by the first of them.
  std::string target = {};
  bool own_undo = false;
  std::optional<std::string> note = std::nullopt;
  bool keeps_source = false;

  // Compares each field, so an expected value that leaves fields at their defaults also asserts
  // that there is no note, no undo group and no kept source.
  friend bool operator==(const Answer&, const Answer&) = default;
  // Prints only the fields that are set, with the error kind as its number, so a failed comparison
  // shows what distinguishes the two sides.
  friend std::ostream& operator<<(std::ostream& out, const Answer& answer) {
    out << answer.outcome;
    if (answer.error) out << " (" << static_cast<int>(answer.error->kind) << ") " << answer.error->message;
    if (!answer.target.empty()) out << " " << answer.target;
    if (answer.own_undo) out << " with its undo group";
    if (answer.note) out << " noting " << *answer.note;
    if (answer.keeps_source) out << " keeping its source";
    return out;
  }
};

// Probes the variant one alternative at a time; `get_if` gives null for an alternative that is not
// held, so exactly one return is reached.
Answer answer_of(const ItemOutcome& outcome) {
  if (const auto* done = std::get_if<ItemDone>(&outcome)) {
    // Undo is reduced to whether a group is present. A test that cares about the entries in it has
    // to read `done->undo` itself.
    return {"done", std::nullopt, done->outputs.empty() ? "" : done->outputs.front(), done->undo.has_value(),
            done->notes.empty() ? std::nullopt : std::optional(done->notes.front().message), done->keeps_source};
  }
  if (const auto* failed = std::get_if<ItemFailed>(&outcome)) return {"failed", failed->error};
  if (const auto* skipped = std::get_if<ItemSkipped>(&outcome)) {
    // The flag is carried over so that a skip reporting a kept source does not compare equal to
    // `kSkipped`.
    return {"skipped", std::nullopt, {}, false, std::nullopt, skipped->keeps_source};
  }
  if (std::holds_alternative<ItemUnchanged>(outcome)) return {"unchanged"};
  // Reached by an outcome that matched none of the alternatives tested above.
  return {"refused"};
}

// Lets `EXPECT_EQ` take the engine's outcome on the left and an `Answer` on the right without
// converting at each call.
bool operator==(const ItemOutcome& outcome, const Answer& expected) { return answer_of(outcome) == expected; }

Answer failed_with(ErrorKind kind, std::string message) { return {"failed", base::Error{kind, std::move(message)}}; }
/// A plain copy or move done at `target`: no undo group of its own, no note, its source not kept.
Answer done_at(std::string target) { return {"done", std::nullopt, std::move(target)}; }
const Answer kSkipped{"skipped"};
const Answer kUnchanged{"unchanged"};

/// The note a done entry tells, and its kind.
std::optional<std::string> warning_of(const ItemDone& done) {
  // Only the first note is read. An entry without notes gives nullopt, which is unequal to any
  // expected text.
  if (done.notes.empty()) return std::nullopt;
  return done.notes.front().message;
}
std::optional<ItemNote::Kind> note_kind(const ItemDone& done) {
  if (done.notes.empty()) return std::nullopt;
  return done.notes.front().kind;
}

/// An in-memory location with a recoverable trash ("/.trash/<n>") and the `replace` capability. `after`
/// runs after each successful copy, trash and rename, so a test can change things between the engine's
/// steps.
class TrashingFs final : public vfs_testing::MemoryBackedFs {
 public:
  // Receives "copy", "trash" or "rename". Left empty, it is not called; a failed operation does
  // not call it either.
  std::function<void(std::string_view operation)> after;

  vfs::Capabilities capabilities(const std::string& path) const override {
    // Starts from what the memory location reports and switches on just the three capabilities
    // that a recoverable replacement depends on here.
    vfs::Capabilities caps = memory->capabilities(path);
    caps.trash = caps.restore_trash = caps.replace = true;
    return caps;
  }
  base::Result<vfs::TrashRecovery> trash_recoverable(const std::string& path) override {
    // Put in place on each call, so the id's parent folder is there before the rename moves the
    // item into it.
    memory->put_folder("/.trash");
    // The counter keeps ids apart when items share a name: trashing "/dst/a.txt" twice gives
    // "/.trash/1" and then "/.trash/2". A failed rename still uses up its number.
    const std::string id = "/.trash/" + std::to_string(++trashed_);
    if (auto moved = memory->rename(path, id); !moved) return base::fail(moved.error());
    notify("trash");
    // The id is itself a path in memory, which lets `restore_trashed` rename it back and lets a
    // test read the trashed content. The name is what follows the last slash, so "/dst/a.txt"
    // gives "a.txt".
    return vfs::TrashRecovery{path, vfs::RecycleItem{id, path.substr(path.rfind('/') + 1), "", 0}};
  }
  vfs::TrashOutcome trash_recoverable_many(const std::vector<std::string>& paths) override {
    // The qualified name selects the base version; an unqualified call would dispatch back to this
    // override and recurse without end.
    return vfs::Vfs::trash_recoverable_many(paths);  // one by one through the override above
  }
  base::Status restore_trashed(const vfs::TrashRecovery& record) override {
    // Does not notify, so a rollback that restores the target does not run the `after` hook.
    return memory->rename(record.item.id, record.path);
  }
  base::Status copy_entries(const std::string& from, const std::string& to, vfs::OperationControl& control,
                            vfs::LossPolicy loss) override {
    auto copied = memory->copy_entries(from, to, control, loss);
    // The hook runs before the result is returned, so whatever it changes is in place when the
    // engine takes its next step.
    if (copied) notify("copy");
    return copied;
  }
  base::Status rename(const std::string& from, const std::string& to) override {
    auto renamed = memory->rename(from, to);
    // Only renames requested through this class are reported here. Trashing renames in `memory`
    // directly and therefore reports "trash" alone.
    if (renamed) notify("rename");
    return renamed;
  }

 private:
  void notify(std::string_view operation) {
    if (after) after(operation);
  }
  int trashed_ = 0;
};

// Gives "<missing>" when the path cannot be opened, the marker `RollbackCase::target_now` uses for
// a target that is gone. A read error ends the loop as the end of the data does, returning what
// was read so far.
std::string read(vfs::Vfs& location, const std::string& path) {
  auto reader = location.open_read(path);
  if (!reader) return "<missing>";
  std::string content;
  char buffer[4096];
  for (;;) {
    auto got = (*reader)->read(buffer, sizeof buffer);
    if (!got || *got == 0) break;
    content.append(buffer, *got);
  }
  return content;
}

void put(vfs::Vfs& location, const std::string& path, std::string_view content) {
  auto writer = location.open_write(path);
  // An `ASSERT` that fails here returns from this helper only; the calling test is marked failed
  // but carries on.
  ASSERT_TRUE(writer) << writer.error().message;
  ASSERT_TRUE((*writer)->write(content.data(), content.size()));
  ASSERT_TRUE((*writer)->shutdown());
}

/// The names in `folder`, sorted.
std::vector<std::string> names(vfs::Vfs& location, const std::string& folder) {
  std::vector<std::string> found;
  // A folder that cannot be listed gives the same empty result as an empty one. Sorting makes the
  // comparisons independent of the listing order.
  if (auto entries = location.list_dir(folder)) {
    for (const vfs::FileMeta& entry : *entries) found.push_back(entry.name);
  }
  std::sort(found.begin(), found.end());
  return found;
}

enum class PlaceKind { memory, local };

/// The choices by situation, on an in-memory location with a trash and on a local folder.
class TransferChoicesTest : public ::testing::TestWithParam<PlaceKind> {
 protected:
  void SetUp() override {
    if (GetParam() == PlaceKind::memory) {
      // Filled in for the memory runs only; in the local runs this pointer stays null and tests
      // work through `location`.
      trashing = std::make_shared<TrashingFs>();
      location = trashing;
      // Trashed items go to "/.trash", outside this root, so they do not turn up when a test lists
      // its own folders.
      root = "/t";
      ASSERT_TRUE(location->create_dir(root));
    } else {
      // A trash of the test's own, beside its files: nothing lands in the user's.
      localfs::LocalServices local_services;
      local_services.trash = localfs::TrashPlaces{
          os::TrashConfig{temp.str() + "/data/Trash", static_cast<std::uint32_t>(::getuid())},
          [] { return std::vector<std::string>(); }};
      location = std::make_shared<localfs::LocalFs>(pool, local_services);
      // A sibling of "data", where the trash lives, which keeps the trash out of listings of the
      // root.
      root = temp.str() + "/place";
      ASSERT_TRUE(location->create_dir(root));
    }
    // The callback captures `this`, which holds because `services` is a member of the same fixture
    // and goes away with it.
    services = TransferServices{location, &pool, [this](std::string label, std::vector<UndoGroup> groups) {
                                  pushed.emplace_back(std::move(label), std::move(groups));
                                }};
  }

  std::string at(const std::string& relative) const { return root + "/" + relative; }
  void folder(const std::string& relative) { ASSERT_TRUE(location->create_dir(at(relative))); }
  void file(const std::string& relative, std::string_view content) { put(*location, at(relative), content); }
  std::string content(const std::string& relative) { return read(*location, at(relative)); }

  ItemOutcome transfer(const std::string& source, const std::string& destination, ConflictChoice choice,
                        bool is_move = false) {
    // An empty destination stands for the root itself; passing it through `at` would give a path
    // ending in a slash, such as "/t/".
    return transfer_entries(services, EntryRequest{at(source), destination.empty() ? root : at(destination), choice,
                                                   is_move, false},
                            control);
  }

  /// Whether a recoverable trash works on this location (the local one may not offer it).
  bool trash_works() {
    if (GetParam() == PlaceKind::memory) return true;
    // The local location is asked by doing it: a probe file is trashed, restored and deleted
    // again. If trashing is refused, the probe stays in the root, which does not disturb the tests
    // that call this because they list only folders below it.
    file("probe", "p");
    auto record = location->trash_recoverable(at("probe"));
    if (!record) return false;
    EXPECT_TRUE(location->restore_trashed(*record));
    EXPECT_TRUE(location->delete_entry(at("probe"), vfs::FolderDelete::only_if_empty));
    return true;
  }

  // Declared before `location` and `services`, which are both given this pool, so it is destroyed
  // after them.
  runtime::ElasticPool pool;
  TempDir temp;
  std::shared_ptr<TrashingFs> trashing;
  std::shared_ptr<vfs::Vfs> location;
  std::string root;
  TransferServices services;
  // Collects what the engine pushes to undo by itself, apart from the undo group it returns inside
  // `ItemDone`.
  std::vector<std::pair<std::string, std::vector<UndoGroup>>> pushed;
  vfs::OperationControl control;
};

// Moving an entry to the folder it is already in changes nothing, while copying it there makes a
// new name, whether the choice is skip or replace.
TEST_P(TransferChoicesTest, OntoItself) {
  folder("d");
  file("d/a.txt", "alpha");
  EXPECT_EQ(transfer("d/a.txt", "d", ConflictChoice::replace, /*is_move=*/true), kUnchanged);
  for (ConflictChoice choice : {ConflictChoice::skip, ConflictChoice::replace}) {
    auto outcome = transfer("d/a.txt", "d", choice);
    ASSERT_TRUE(std::holds_alternative<ItemDone>(outcome));
    // The first pass yields "a (copy).txt"; the second finds that name taken and yields "a (copy
    // 2).txt". The pattern accepts both, and the listing below shows that each was made.
    EXPECT_THAT(std::get<ItemDone>(outcome).outputs.front(), ::testing::MatchesRegex(".*/d/a \\(copy( 2)?\\)\\.txt"));
  }
  // "a (copy 2).txt" sorts first because a space orders before a closing parenthesis, and both
  // copies precede "a.txt" because a space orders before a dot.
  EXPECT_EQ(names(*location, at("d")), (std::vector<std::string>{"a (copy 2).txt", "a (copy).txt", "a.txt"}));
  EXPECT_EQ(content("d/a (copy).txt"), "alpha");
}

TEST_P(TransferChoicesTest, FolderIntoItsOwnSubFolder) {
  folder("f");
  folder("f/sub");
  EXPECT_EQ(transfer("f", "f/sub", ConflictChoice::merge), failed_with(ErrorKind::invalid_input, "Cannot transfer a folder inside itself"));
  // The refusal comes before anything is created, so the destination is still empty.
  EXPECT_EQ(names(*location, at("f/sub")), std::vector<std::string>{});
}

// The steps share one source, which works because the first three attempts leave it in place; the
// move comes last since it takes the source away.
TEST_P(TransferChoicesTest, ErrorSkipAndKeepBoth) {
  folder("src");
  folder("dst");
  file("src/a.txt", "new");
  file("dst/a.txt", "old");
  EXPECT_EQ(transfer("src/a.txt", "dst", ConflictChoice::error), failed_with(ErrorKind::already_exists, at("dst/a.txt") + " already exists"));
  EXPECT_EQ(transfer("src/a.txt", "dst", ConflictChoice::skip), kSkipped);
  EXPECT_EQ(content("dst/a.txt"), "old");
  EXPECT_EQ(transfer("src/a.txt", "dst", ConflictChoice::keep_both),
            done_at(at("dst/a (copy).txt")));
  EXPECT_EQ(content("dst/a (copy).txt"), "new");
  EXPECT_EQ(content("dst/a.txt"), "old");
  // A free target is a plain move whatever the choice.
  EXPECT_EQ(transfer("src/a.txt", "", ConflictChoice::error, /*is_move=*/true),
            done_at(at("a.txt")));
  EXPECT_FALSE(location->exists(at("src/a.txt")));
}

// Merge descends into folders present on both sides, copies what the target lacks and leaves a
// file that is already there as it was.
TEST_P(TransferChoicesTest, MergeKeepsCollisionsAndCopiesWhatIsMissing) {
  folder("src");
  folder("src/m");
  folder("src/m/sub");
  file("src/m/x", "new x");
  file("src/m/y", "new y");
  file("src/m/sub/z", "z");
  folder("dst");
  folder("dst/m");
  folder("dst/m/sub");
  file("dst/m/x", "old x");
  auto outcome = transfer("src/m", "dst", ConflictChoice::merge);
  ASSERT_TRUE(std::holds_alternative<ItemDone>(outcome));
  const auto& done = std::get<ItemDone>(outcome);
  // Only "x" is counted. "sub" also exists on both sides, but it is merged rather than preserved.
  // The trailing space precedes a list of failure messages, empty here.
  EXPECT_EQ(warning_of(done), "Merge preserved 1 colliding entries. ");
  EXPECT_EQ(note_kind(done), ItemNote::Kind::merge_preserved) << "collisions alone are what a merge keeps";
  EXPECT_EQ(content("dst/m/x"), "old x");
  EXPECT_EQ(content("dst/m/y"), "new y");
  EXPECT_EQ(content("dst/m/sub/z"), "z");
  ASSERT_TRUE(done.undo);
  std::vector<std::string> created;
  // The undo group lists the copied items only. "dst/m" and "dst/m/sub" existed before, so undoing
  // the merge must not name them.
  for (const UndoEntry& entry : *done.undo) created.push_back(entry.get<UndoEntry::Created>()->path);
  std::sort(created.begin(), created.end());
  EXPECT_EQ(created, (std::vector<std::string>{at("dst/m/sub/z"), at("dst/m/y")}));

  // Every child already there as a file: nothing copied, the warning with an empty message list.
  auto again = transfer("src/m", "dst", ConflictChoice::merge);
  ASSERT_TRUE(std::holds_alternative<ItemDone>(again));
  // After the first merge "x", "y" and "sub/z" all collide, hence 3.
  EXPECT_EQ(warning_of(std::get<ItemDone>(again)), "Merge preserved 3 colliding entries. ");
  // The group is present but empty, which differs from having no group: `own_undo` would be true
  // for this outcome.
  EXPECT_TRUE(std::get<ItemDone>(again).undo->empty());

  // A merge may leave colliding children behind in the source, so a move is refused as a whole
  // instead of being half carried out.
  EXPECT_EQ(transfer("src/m", "dst", ConflictChoice::merge, /*is_move=*/true),
            failed_with(ErrorKind::unsupported, "Folder merge copies missing children and preserves both source folders; choose Copy"));
  // Nothing is at "dst/m/sub/x", so there is no conflict to merge and the file is simply copied.
  // The next call meets an existing file "x" and is refused, as neither side is a folder.
  EXPECT_EQ(transfer("src/m/x", "dst/m/sub", ConflictChoice::merge),
            done_at(at("dst/m/sub/x")));
  EXPECT_EQ(transfer("src/m/x", "dst/m", ConflictChoice::merge), failed_with(ErrorKind::invalid_input, "Merge requires two real folders"));
}

// Without a working trash a replacement is refused and the old items stay, so the closing
// expectations choose between new and old content by `works`.
TEST_P(TransferChoicesTest, ReplaceOfAFileAndOfAFolder) {
  folder("src");
  folder("dst");
  file("src/a.txt", "new");
  file("dst/a.txt", "old");
  folder("src/r");
  file("src/r/inside", "new inside");
  folder("dst/r");
  file("dst/r/old", "old inside");
  const bool works = trash_works();
  for (const std::string name : {"a.txt", "r"}) {
    auto outcome = transfer("src/" + name, "dst", ConflictChoice::replace);
    if (!works) {
      EXPECT_EQ(outcome, failed_with(ErrorKind::unsupported, std::string(vfs::kNoRecoverableTrash)));
      continue;
    }
    // The streamed message is evaluated only if the assertion fails, so `std::get<ItemFailed>`
    // does not throw for a done outcome.
    ASSERT_TRUE(std::holds_alternative<ItemDone>(outcome)) << std::get<ItemFailed>(outcome).error.message;
    const auto& done = std::get<ItemDone>(outcome);
    EXPECT_EQ(done.outputs.front(), at("dst/" + name));
    ASSERT_TRUE(done.undo);
    // Two entries at the same path: the new item first, then the trashed old one with the record
    // needed to bring it back.
    ASSERT_EQ(done.undo->size(), 2u);
    EXPECT_EQ((*done.undo)[0].get<UndoEntry::Created>()->path, at("dst/" + name));
    EXPECT_EQ((*done.undo)[1].get<UndoEntry::Trashed>()->recovery.path, at("dst/" + name));
  }
  // Exactly the two targets remain, so no temporary transfer folder was left beside them.
  EXPECT_EQ(names(*location, at("dst")), (std::vector<std::string>{"a.txt", "r"}));
  EXPECT_EQ(content("dst/a.txt"), works ? "new" : "old");
  // The folder is replaced, not merged: "old" is gone and only the source's "inside" is there.
  EXPECT_EQ(names(*location, at("dst/r")), std::vector<std::string>{works ? "inside" : "old"});
  EXPECT_EQ(content("src/a.txt"), "new");
}

TEST_P(TransferChoicesTest, ReplaceOfAMoveRemovesTheSource) {
  if (!trash_works()) GTEST_FAIL() << "no recoverable trash on this location";
  folder("src");
  folder("dst");
  file("src/a.txt", "new");
  file("dst/a.txt", "old");
  auto outcome = transfer("src/a.txt", "dst", ConflictChoice::replace, /*is_move=*/true);
  ASSERT_TRUE(std::holds_alternative<ItemDone>(outcome));
  const auto& done = std::get<ItemDone>(outcome);
  EXPECT_FALSE(done.keeps_source);
  // A move records `Moved` with its origin where a copy records `Created`, so that undo can return
  // the item to its source path.
  EXPECT_EQ((*done.undo)[0].get<UndoEntry::Moved>()->origin, at("src/a.txt"));
  EXPECT_FALSE(location->exists(at("src/a.txt")));
  EXPECT_EQ(content("dst/a.txt"), "new");
}

TEST_P(TransferChoicesTest, ReplaceOfADanglingLinkReplacesTheLinkItself) {
  folder("src");
  folder("dst");
  file("src/a.txt", "new");
  // The link's destination does not exist, so a check that followed the link would take the target
  // for free.
  ASSERT_TRUE(location->create_symlink(at("nowhere/else"), at("dst/a.txt")));
  const bool works = trash_works();
  auto outcome = transfer("src/a.txt", "dst", ConflictChoice::replace);
  if (works) {
    ASSERT_TRUE(std::holds_alternative<ItemDone>(outcome)) << std::get<ItemFailed>(outcome).error.message;
    EXPECT_EQ(content("dst/a.txt"), "new");
  } else {
    EXPECT_EQ(outcome, failed_with(ErrorKind::unsupported, std::string(vfs::kNoRecoverableTrash)));
  }
  EXPECT_EQ(names(*location, at("dst")), std::vector<std::string>{"a.txt"}) << "the temporary folder sits beside the link";
  // Nothing was written through the link to the path it names.
  EXPECT_FALSE(location->exists(at("nowhere")));
}

TEST_P(TransferChoicesTest, ReplaceRefusals) {
  folder("x");
  folder("x/x");
  // The target for "x/x" in the root is "x", the source's own parent. Trashing it would take the
  // source along, so the request is refused and "x" stays.
  EXPECT_EQ(transfer("x/x", "", ConflictChoice::replace),
            failed_with(ErrorKind::invalid_input, "cannot replace " + at("x") + ": it contains " + at("x/x")));
  EXPECT_EQ(names(*location, root), std::vector<std::string>{"x"});

  // A location without `replace`.
  auto plain = std::make_shared<vfs_testing::MemFs>();
  plain->put_file("/src/a.txt", "new");
  plain->put_file("/dst/a.txt", "old");
  // No undo callback is supplied, because the request is refused before there is anything to
  // record.
  TransferServices without{plain, &pool, {}};
  EXPECT_EQ(transfer_entries(without, EntryRequest{"/src/a.txt", "/dst", ConflictChoice::replace, false, false}, control),
            failed_with(ErrorKind::unsupported, "recoverable replacement is unavailable here; choose Skip or Keep Both"));
  EXPECT_EQ(names(*plain, "/dst"), std::vector<std::string>{"a.txt"});
}

INSTANTIATE_TEST_SUITE_P(Places, TransferChoicesTest, ::testing::Values(PlaceKind::memory, PlaceKind::local),
                         [](const auto& info) { return info.param == PlaceKind::memory ? "Memory" : "Local"; });

/// Replacement rollback by the step that fails.
struct RollbackCase {
  const char* name;
  /// Sets the fault up; gets the wrapper, the inner location and the control.
  std::function<void(FaultFs&, TrashingFs&, vfs::OperationControl&)> arrange;
  // The regular expression has to match the entire message, so literal dots are escaped and a
  // varying tail needs ".*".
  const char* message;      ///< the failure, or null for a replacement that stands with a warning
  const char* target_now;   ///< the content at the target afterwards, "<missing>" when gone
  bool undo_pushed;
  std::optional<ErrorKind> kind = std::nullopt;  ///< the failure's kind, where the case pins it
};

class ReplaceRollbackTest : public ::testing::TestWithParam<RollbackCase> {};

// The engine works through `faults`, while the checks read `inner->memory` directly and so are not
// hit by the injected failures.
TEST_P(ReplaceRollbackTest, TargetIsUntouchedRestoredOrRecoverable) {
  runtime::ElasticPool pool;
  auto inner = std::make_shared<TrashingFs>();
  auto faults = std::make_shared<FaultFs>(inner);
  inner->memory->put_file("/src/a.txt", "new");
  inner->memory->put_file("/dst/a.txt", "old");
  vfs::OperationControl control;
  GetParam().arrange(*faults, *inner, control);
  std::vector<std::pair<std::string, std::vector<UndoGroup>>> pushed;
  TransferServices services{faults, &pool, [&](std::string label, std::vector<UndoGroup> groups) {
                              pushed.emplace_back(std::move(label), std::move(groups));
                            }};
  auto outcome =
      transfer_entries(services, EntryRequest{"/src/a.txt", "/dst", ConflictChoice::replace, false, false}, control);
  faults->release();

  std::string said;
  if (GetParam().message) {
    ASSERT_TRUE(std::holds_alternative<ItemFailed>(outcome));
    said = std::get<ItemFailed>(outcome).error.message;
    EXPECT_THAT(said, ::testing::MatchesRegex(GetParam().message));
    if (GetParam().kind) {
      EXPECT_EQ(std::get<ItemFailed>(outcome).error.kind, *GetParam().kind);
    }
  } else {
    ASSERT_TRUE(std::holds_alternative<ItemDone>(outcome));
    // A missing note becomes an empty text, so the search for a leftover folder's path below fails
    // rather than reading an absent value.
    said = warning_of(std::get<ItemDone>(outcome)).value_or("");
  }
  EXPECT_EQ(read(*inner->memory, "/dst/a.txt"), GetParam().target_now);
  // The engine pushes undo by itself only in the cases where it returns a failure although the old
  // version is still in the trash; otherwise nothing may be pushed.
  ASSERT_EQ(pushed.size(), GetParam().undo_pushed ? 1u : 0u);
  if (GetParam().undo_pushed) {
    EXPECT_EQ(pushed[0].first, kRestoreReplacedLabel);
    ASSERT_EQ(pushed[0].second.size(), 1u);
    const auto* trashed = pushed[0].second[0].front().get<UndoEntry::Trashed>();
    ASSERT_NE(trashed, nullptr);
    // Follows the pushed record to the trashed item, showing that the old content can still be
    // recovered.
    EXPECT_EQ(read(*inner->memory, trashed->recovery.item.id), "old");
  }
  // A temporary folder may stay behind only if the failure or warning names its full path. With
  // none left, the loop checks nothing.
  for (const std::string& name : names(*inner->memory, "/dst")) {
    if (name.starts_with(operations_support::kTransferPrefix)) {
      EXPECT_THAT(said, ::testing::HasSubstr("/dst/" + name));
    }
  }
  // The request is a copy, so the source must survive whichever step fails.
  EXPECT_EQ(read(*inner->memory, "/src/a.txt"), "new");
}

// An empty `path` is for faults that should strike whatever path the engine passes to the
// operation.
Fault fail(std::string operation, std::string path = "", std::string message = "injected failure") {
  return Fault{Fault::Kind::fail, std::move(operation), std::move(path), {ErrorKind::other, std::move(message)}};
}

INSTANTIATE_TEST_SUITE_P(
    Steps, ReplaceRollbackTest,
    ::testing::Values(
        RollbackCase{"CopyFails", [](FaultFs& f, TrashingFs&, vfs::OperationControl&) { f.add(fail("copy_entries")); },
                     "injected failure", "old", false, ErrorKind::other},
        RollbackCase{"CancelledAfterCopy",
                     [](FaultFs&, TrashingFs& inner, vfs::OperationControl& control) {
                       // Cancels once the copy has succeeded but before the target is trashed, so
                       // the old content is still in place.
                       inner.after = [&control](std::string_view op) {
                         if (op == "copy") control.cancel();
                       };
                     },
                     "cancelled", "old", false, ErrorKind::cancelled},
        RollbackCase{"TargetChangedDuringCopy",
                     [](FaultFs&, TrashingFs& inner, vfs::OperationControl&) {
                       // Appends through `memory` behind the engine's back, turning "old" into
                       // "old+". The changed target must be noticed before it is trashed, and the
                       // change kept.
                       inner.after = [&inner](std::string_view op) {
                         if (op == "copy") inner.memory->append("/dst/a.txt", "+");
                       };
                     },
                     "/dst/a.txt changed since its metadata was captured.*", "old+", false},
        RollbackCase{"TrashFails",
                     [](FaultFs& f, TrashingFs&, vfs::OperationControl&) { f.add(fail("trash_recoverable_many")); },
                     "injected failure", "old", false},
        RollbackCase{"RenameFailsAndTheTargetComesBack",
                     [](FaultFs& f, TrashingFs&, vfs::OperationControl&) { f.add(fail("rename")); },
                     "injected failure", "old", false},
        RollbackCase{"RenameAndRestoreFail",
                     [](FaultFs& f, TrashingFs&, vfs::OperationControl&) {
                       // With the rename and then the restore failing, the old version exists only
                       // in the trash. The target is therefore missing and the recovery record has
                       // to be pushed.
                       f.add(fail("rename"));
                       f.add(fail("restore_trashed", "", "restore refused"));
                     },
                     "injected failure; recovery is pending in Undo: restore refused", "<missing>", true},
        RollbackCase{"NewTargetUnreadable",
                     [](FaultFs& f, TrashingFs& inner, vfs::OperationControl&) {
                       // The fault is added only after the rename, because an earlier one could
                       // also strike a look at the old target. By then the new content is in
                       // place, so the old version is offered through undo and not restored.
                       inner.after = [&f](std::string_view op) {
                         if (op == "rename") f.add(fail("stat", "/dst/a.txt", "stat refused"));
                       };
                     },
                     "replacement committed at /dst/a.txt, but its metadata could not be read; Undo retains the old "
                     "version: stat refused",
                     "new", true},
        RollbackCase{"CopyFailsAndTheTemporaryFolderStays",
                     [](FaultFs& f, TrashingFs&, vfs::OperationControl&) {
                       // The second fault hits the cleanup after the failed copy, so the message
                       // carries both the first failure and the folder that remains.
                       f.add(fail("copy_entries"));
                       f.add(fail("delete_entry", "", "busy"));
                     },
                     "injected failure; temporary transfer folder remains at /dst/\\.plovik-transfer-[0-9]+-[0-9]+-[0-9]+: busy",
                     "old", false},
        RollbackCase{"DoneButTheTemporaryFolderStays",
                     [](FaultFs& f, TrashingFs&, vfs::OperationControl&) { f.add(fail("delete_entry", "", "busy")); },
                     nullptr, "new", false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(MergeFailingPartWay, ReportsAndRecordsWhatItCopied) {
  runtime::ElasticPool pool;
  auto inner = std::make_shared<TrashingFs>();  // undo records only what a trash can take back
  auto faults = std::make_shared<FaultFs>(inner);
  const std::shared_ptr<vfs_testing::MemFs>& memory = inner->memory;
  memory->put_file("/src/m/a", "a");
  memory->put_file("/src/m/sub/z", "z");
  memory->put_file("/src/m/tree/t", "t");
  // Makes "sub" exist on both sides, so the merge has to examine the target folder, which is where
  // the fault waits.
  memory->put_file("/dst/m/sub/old", "old");
  faults->add(fail("stat", "/dst/m/sub", "stat refused"));
  TransferServices services{faults, &pool, nullptr};
  vfs::OperationControl control;
  auto outcome =
      transfer_entries(services, EntryRequest{"/src/m", "/dst", ConflictChoice::merge, false, false}, control);
  faults->release();
  ASSERT_TRUE(std::holds_alternative<ItemDone>(outcome)) << std::get<ItemFailed>(outcome).error.message;
  const auto& done = std::get<ItemDone>(outcome);
  // No file collided, so the count is 0, and the failed child's message fills the list after it.
  EXPECT_EQ(warning_of(done), "Merge preserved 0 colliding entries. stat refused");
  EXPECT_EQ(note_kind(done), ItemNote::Kind::warning) << "a child that could not be examined failed";
  ASSERT_TRUE(done.undo);
  std::vector<std::string> created;
  for (const UndoEntry& entry : *done.undo) created.push_back(entry.get<UndoEntry::Created>()->path);
  std::sort(created.begin(), created.end());
  // "tree" was missing from the target, so it is copied and recorded as one entry, not as
  // "tree/t". "sub" is absent because the merge never got into it, yet its siblings were still
  // copied.
  EXPECT_EQ(created, (std::vector<std::string>{"/dst/m/a", "/dst/m/tree"}));
  EXPECT_EQ(read(*memory, "/dst/m/tree/t"), "t");
  EXPECT_EQ(read(*memory, "/dst/m/sub/z"), "<missing>");
}

}  // namespace
}  // namespace operations
