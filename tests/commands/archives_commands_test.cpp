/*
 * Runs the archive commands (extract, create, compress, and the undo and retry that follow them)
 * against real files in a temporary folder and checks the answer, the folder's contents and the
 * recorded history. A test first puts files and archives in place, then lists the folder into the
 * left tab, because the commands name their files through that tab, and only then calls a command.
 * The call goes through the harness as JSON and comes back as parsed JSON, with a shared flag
 * telling whether it was rejected. Archives are made or checked with outside tools such as bsdtar,
 * python3, unzip, gzip and 7z, so these must be installed.
 */
#include "commands/archives_commands.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "commands/table.h"
#include "harness.h"
#include "localfs/local_fs.h"
#include "localfs/recycle_bin.h"
#include "router/router.h"
#include "state/undo_history.h"
#include "support/scoped_mount.h"
#include "support/temp_dir.h"
#include "support/write_limit.h"

namespace commands {
namespace {

namespace fs = std::filesystem;
using commands_testing::Harness;

/// A local folder "work" shown in the left tab "tab-1", a private trash, and the program's command table.
class ArchiveCommandsTest : public ::testing::Test {
 protected:
  // The runner given to the command table calls its work at once on the calling thread, so that
  // work is done before the runner returns. The history registered here is the fixture's own
  // object, which lets tests read the records that the commands write.
  ArchiveCommandsTest() {
    fs::create_directories(temp.path() / "work");
    backend = commands_testing::local_backend(pool, temp.str() + "/data/Trash");
    harness = std::make_unique<Harness>(command_table([](std::function<void()> work) { work(); }, pool),
                                        [this](StateRegistry& states) {
                                          states.manage(backend);
                                          states.manage(std::make_shared<operations::ActiveOperations>());
                                          states.manage(history);
                                          // This sink accepts each event by returning true and
                                          // drops it; the tests judge by answers, files and
                                          // history instead.
                                          states.manage(std::make_shared<operations::EventSink>(operations::EventSink{
                                              [](std::string_view, std::string) { return true; }}));
                                        });
  }

  fs::path at(const std::string& relative) const { return temp.path() / "work" / relative; }
  std::string local(const std::string& relative) const { return "local://" + at(relative).string(); }
  // Creates missing parent folders, so "Photos/one.jpg" also makes "Photos". An existing file is
  // truncated and replaced. The stream is a temporary, so the text is flushed and the file closed
  // before the function returns and a command or tool reads it.
  void write(const std::string& relative, const std::string& text) {
    fs::create_directories(at(relative).parent_path());
    std::ofstream(at(relative)) << text;
  }
  /// Packs `members` (paths below a fresh folder, each holding its own name) into `archive` in "work".
  void pack(const std::string& archive, const std::vector<std::string>& members) {
    // The members are laid out beside "work", not in it, so they never show up in names_in_work().
    const fs::path source = temp.path() / ("source-" + archive);
    for (const std::string& member : members) {
      fs::create_directories((source / member).parent_path());
      // The content equals the member path, so a test can tell where a file came from after it was
      // placed under another name: "b (copy).txt" holding "b.txt" came from member "b.txt".
      std::ofstream(source / member) << member;
    }
    // With -a, bsdtar picks the format from the archive's suffix, so "set.zip" becomes a zip and
    // "photos.tar.gz" a gzipped tar. Paths are wrapped in single quotes for the shell, which lets
    // them hold spaces but not a single quote.
    const std::string command = "cd '" + source.string() + "' && bsdtar -a -cf '" + at(archive).string() + "' " +
                                [&] {
                                  std::string names;
                                  for (const std::string& member : members) names += "'" + member + "' ";
                                  return names;
                                }();
    // A fatal assertion leaves only this helper; the calling test records the failure but runs on.
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
  }
  /// Lists "work" into the tab again.
  void show() { commands_testing::show_in_left_tab(*backend, local(""), backend->router->list_dir(local("")).value()); }
  // Sends the arguments as JSON text and overwrites `rejected`, so that flag speaks only for the
  // latest call. An empty body becomes JSON null, and a body that is not JSON becomes a discarded
  // value instead of an exception.
  nlohmann::json call(std::string_view name, const nlohmann::json& arguments = nlohmann::json::object()) {
    auto outcome = harness->invoke(name, arguments.dump());
    rejected = outcome.answer.kind == AnswerKind::rejection;
    return nlohmann::json::parse(outcome.answer.body.empty() ? "null" : outcome.answer.body, nullptr, false);
  }
  // The operation id is the same on every call, so tests that read the history look up "extract-1"
  // or take the newest record.
  nlohmann::json extract(const std::vector<std::string>& names, const std::string& mode) {
    return call("extract_archives", {{"paneId", "left"}, {"tabId", "tab-1"}, {"fileNames", names}, {"mode", mode},
                                     {"destination", nullptr}, {"opId", "extract-1"}});
  }
  // Lists the top level only; files within subfolders do not appear. Directory iteration has no
  // fixed order, so the names are sorted bytewise: "b (copy).txt" comes before "b.txt" because a
  // space sorts before a dot, and capitals come before small letters.
  std::vector<std::string> names_in_work() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(temp.path() / "work")) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }
  // A file that cannot be opened reads as an empty string, so comparing with a non-empty text also
  // proves that the file exists.
  std::string read(const std::string& relative) const {
    std::ifstream in(at(relative));
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  // Order matters: members are destroyed from the last to the first, so the harness and this
  // fixture's hold on the backend go before the history, the temporary folder and the pool they
  // were built with.
  runtime::ElasticPool pool;
  testing_support::TempDir temp;
  std::shared_ptr<operations::OperationHistory> history = std::make_shared<operations::OperationHistory>();
  std::shared_ptr<state::Backend> backend;
  std::unique_ptr<Harness> harness;
  bool rejected = false;
};

// Only "b.txt" collides, so it alone is renamed while "a.txt" and "c" keep their names. The user's
// own "b.txt" must survive both the extraction and the undo.
TEST_F(ArchiveCommandsTest, HerePlacesUnderFreeNamesAndUndoTakesThemBack) {
  pack("set.zip", {"b.txt", "a.txt", "c/inner.txt"});
  write("b.txt", "mine");
  show();
  const nlohmann::json outcome = extract({"set.zip"}, "here");
  ASSERT_FALSE(rejected) << outcome.dump();
  EXPECT_EQ(outcome["errors"], nlohmann::json::array());
  EXPECT_EQ(names_in_work(), (std::vector<std::string>{"a.txt", "b (copy).txt", "b.txt", "c", "set.zip"}));
  EXPECT_EQ(read("b.txt"), "mine");
  EXPECT_EQ(read("b (copy).txt"), "b.txt");
  EXPECT_EQ(read("c/inner.txt"), "c/inner.txt");
  {
    // The guard ends with this block, so the test no longer holds the undo lock when it calls
    // "undo", which works on the same records.
    auto held = backend->undo.lock.lock();
    ASSERT_EQ(backend->undo.records.size(), 1u);
    EXPECT_EQ(backend->undo.records.back().label, "Extract archives");
  }
  call("undo");
  ASSERT_FALSE(rejected);
  EXPECT_EQ(names_in_work(), (std::vector<std::string>{"b.txt", "set.zip"}));
}

// Both suffixes are dropped, so "photos.tar.gz" asks for the folder "photos". That name counts as
// taken even though the folder is empty, so the files go to "photos (copy)" and nothing is merged
// into the existing one.
TEST_F(ArchiveCommandsTest, FolderModeTakesAFreeFolderName) {
  pack("photos.tar.gz", {"one.jpg"});
  fs::create_directories(at("photos"));
  show();
  const nlohmann::json outcome = extract({"photos.tar.gz"}, "folder");
  ASSERT_FALSE(rejected) << outcome.dump();
  EXPECT_EQ(names_in_work(), (std::vector<std::string>{"photos", "photos (copy)", "photos.tar.gz"}));
  EXPECT_TRUE(fs::is_empty(at("photos")));
  EXPECT_EQ(read("photos (copy)/one.jpg"), "one.jpg");
}

TEST_F(ArchiveCommandsTest, RefusesBeforeRegistering) {
  pack("set.zip", {"a.txt"});
  fs::create_directories(at("folder"));
  show();
  // Modes are matched by case: "here" is accepted elsewhere, "Here" is not.
  EXPECT_EQ(extract({"set.zip"}, "Here")["message"], "Unknown extraction method");
  // One unsuitable name refuses the whole call, so the good "set.zip" is not unpacked either; the
  // folder listing at the end confirms it. The literal is split only to set the escape apart from
  // the "f" after it, which is itself a hex digit.
  EXPECT_EQ(extract({"set.zip", "folder"}, "here")["message"], "\u201c" "folder\u201d is not a supported archive");
  EXPECT_EQ(extract({}, "here")["message"], "Select archives to extract");
  EXPECT_TRUE(rejected);
  EXPECT_EQ(names_in_work(), (std::vector<std::string>{"folder", "set.zip"}));
}

// Two failures out of three do not reject the call. The errors follow the order of the selection,
// each starting with its archive's name, and "kept.txt" from the good archive is still placed
// between them.
TEST_F(ArchiveCommandsTest, EachArchiveFailsAloneAndNothingIsLeftBehind) {
  write("broken.zip", "this is no archive");
  pack("good.tar", {"kept.txt"});
  pack("changed.tar", {"never.txt"});
  show();
  // The archive changes after the tab listed it.
  write("changed.tar", "changed since it was listed, and longer than before it");
  const nlohmann::json outcome = extract({"broken.zip", "good.tar", "changed.tar"}, "here");
  ASSERT_FALSE(rejected) << outcome.dump();
  ASSERT_EQ(outcome["errors"].size(), 2u) << outcome.dump();
  EXPECT_TRUE(outcome["errors"][0].get<std::string>().starts_with("broken.zip: invalid Zip archive: "));
  EXPECT_TRUE(outcome["errors"][1].get<std::string>().starts_with("changed.tar: "));
  EXPECT_EQ(names_in_work(), (std::vector<std::string>{"broken.zip", "changed.tar", "good.tar", "kept.txt"}));
}

// A record counts as processed only what was placed: an archive that fails part way places nothing, so the
// members it had unpacked before the failure count for nothing.
TEST_F(ArchiveCommandsTest, AnArchiveThatFailsPartWayCountsNothingProcessed) {
  pack("good.tar", {"kept.txt"});
  // Builds a zip with two members of the same name, the second of which makes the extraction fail
  // after the first was unpacked. Python warns about the duplicate, hence the filter.
  const std::string made = "import zipfile, warnings\nwarnings.simplefilter('ignore')\n"
                           "with zipfile.ZipFile('" + at("twice.zip").string() + "', 'w') as z:\n"
                           "    z.writestr('same.txt', 'first')\n    z.writestr('same.txt', 'second')\n";
  std::ofstream(temp.path() / "make_zip.py") << made;
  ASSERT_EQ(std::system(("python3 '" + (temp.path() / "make_zip.py").string() + "'").c_str()), 0);
  show();
  struct Case {
    std::vector<std::string> archives;
    operations::OperationStatus status;
    std::uint64_t processed;
  };
  // The order counts: the first case must place nothing, so the second starts from the same
  // folder. Swapped, "kept.txt" would already be there and throw off the count of names. One
  // failed archive is enough for the status `failed`, even where another one succeeded.
  const std::vector<Case> cases{
      {{"twice.zip"}, operations::OperationStatus::failed, 0},
      {{"twice.zip", "good.tar"}, operations::OperationStatus::failed, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.archives.size());
    const nlohmann::json outcome = extract(c.archives, "here");
    // The 2 stands for the archives themselves, "good.tar" and "twice.zip". With both extracted,
    // processed is 1 and the folder holds 1 + 2 = 3 names, the third being "kept.txt".
    EXPECT_EQ(names_in_work().size(), c.processed + 2) << outcome.dump();
    // Both cases use the id "extract-1", so the record is taken from the front of the newest-first
    // list rather than looked up by id.
    const std::vector<operations::OperationRecord> records = history->newest_first().value();
    ASSERT_FALSE(records.empty());
    EXPECT_EQ(records.front().status, c.status) << operations::status_name(records.front().status);
    EXPECT_EQ(records.front().processed, c.processed);
    EXPECT_EQ(records.front().skipped, 0u);
  }
}

/// A call of `create_archive` in the left tab.
nlohmann::json create_arguments(const std::vector<std::string>& names, const std::string& name, const std::string& format,
                                const std::string& policy, const nlohmann::json& password = nullptr) {
  return {{"paneId", "left"}, {"tabId", "tab-1"}, {"fileNames", names}, {"name", name}, {"format", format},
          {"policy", policy}, {"password", password}, {"opId", "create-1"}};
}
nlohmann::json compress_arguments(const std::vector<std::string>& names, const std::string& format,
                                  const nlohmann::json& password = nullptr) {
  return {{"paneId", "left"}, {"tabId", "tab-1"}, {"fileNames", names}, {"format", format},
          {"password", password}, {"opId", "compress-1"}};
}

// Copies the label while the lock is held, since the return value is built before the guard is
// released. Gives an empty string when there is nothing to undo.
std::string last_undo_label(state::Backend& backend) {
  auto held = backend.undo.lock.lock();
  return backend.undo.records.empty() ? std::string() : backend.undo.records.back().label;
}

// keep_both takes the first free name, which the outcome and the undo label carry; undo removes the archive.
TEST_F(ArchiveCommandsTest, CreateArchiveKeepBothTakesAFreeNameAndUndoRemovesIt) {
  write("Photos/one.jpg", "jpeg");
  write("Photos.zip", "old");
  write("Photos (copy).zip", "older");
  show();
  // "Photos.zip" and "Photos (copy).zip" are both taken, so the search goes on to "Photos (copy
  // 2).zip". The number goes before the suffix.
  const nlohmann::json outcome = call("create_archive", create_arguments({"Photos"}, "Photos.zip", "zip", "keep_both"));
  ASSERT_FALSE(rejected) << outcome.dump();
  EXPECT_EQ(outcome["names"], nlohmann::json::array({"Photos (copy 2).zip"}));
  EXPECT_EQ(outcome["errors"], nlohmann::json::array());
  EXPECT_EQ(std::system(("unzip -tq '" + at("Photos (copy 2).zip").string() + "' >/dev/null").c_str()), 0);
  EXPECT_EQ(read("Photos.zip"), "old");
  EXPECT_EQ(last_undo_label(*backend), "Create archive Photos (copy 2).zip");
  call("undo");
  ASSERT_FALSE(rejected);
  EXPECT_EQ(names_in_work(), (std::vector<std::string>{"Photos", "Photos (copy).zip", "Photos.zip"}));
}

// Every other policy refuses a taken name before registering; the checks come in their order.
TEST_F(ArchiveCommandsTest, CreateArchiveRefusals) {
  write("Docs/a.txt", "a");
  write("Docs.zip", "mine");
  show();
  // These four are known policies that a taken name defeats, whereas "overwrite" further down is
  // refused even though "x.zip" is free.
  for (const char* policy : {"error", "skip", "replace", "merge"}) {
    EXPECT_EQ(call("create_archive", create_arguments({"Docs"}, "Docs.zip", "zip", policy))["message"],
              "Archive name already exists")
        << policy;
    EXPECT_TRUE(rejected);
  }
  call("create_archive", create_arguments({"Docs"}, "x.zip", "zip", "overwrite"));
  EXPECT_TRUE(rejected);
  EXPECT_EQ(call("create_archive", create_arguments({}, "x.zip", "zip", "error"))["message"], "Select entries to archive");
  // A bad format is refused by the build, once the operation runs.
  EXPECT_EQ(call("create_archive", create_arguments({"Docs"}, "x.7z", "7z", "error"))["message"],
            "Unknown archive format");
  EXPECT_EQ(call("create_archive", create_arguments({"Docs"}, "x.tar", "tar", "error", "pw"))["message"],
            "Only ZIP archives can be encrypted");
  EXPECT_EQ(read("Docs.zip"), "mine");
  EXPECT_EQ(names_in_work(), (std::vector<std::string>{"Docs", "Docs.zip"}));
}

// One archive per folder beside it; a folder that fails gives one line and the other's archive stays; the
// undo label names the one archive.
TEST_F(ArchiveCommandsTest, CompressFoldersReportsEachFolderAlone) {
  // On Linux a backslash is an ordinary character in a file name, so this makes one file called
  // "x\y" in "A". The archive build refuses such a member, which gives a failure that touches "A"
  // alone.
  write("A/x\\y", "a name no archive may hold");
  write("B/b.txt", "b");
  write("B.tar.gz", "taken");
  show();
  const nlohmann::json outcome = call("compress_folders", compress_arguments({"A", "B"}, "tar.gz"));
  ASSERT_FALSE(rejected) << outcome.dump();
  // "B.tar.gz" is taken, and the copy mark goes before the whole ".tar.gz", not just before ".gz".
  // The call is not rejected, because one of the two archives was made.
  EXPECT_EQ(outcome["names"], nlohmann::json::array({"B (copy).tar.gz"}));
  EXPECT_EQ(outcome["errors"], nlohmann::json::array({"A: Unsupported archive member name: A/x\\y"}));
  EXPECT_EQ(std::system(("gzip -t '" + at("B (copy).tar.gz").string() + "'").c_str()), 0);
  EXPECT_EQ(last_undo_label(*backend), "Compress \u201c" "B (copy).tar.gz\u201d");
  EXPECT_EQ(names_in_work(), (std::vector<std::string>{"A", "B", "B (copy).tar.gz", "B.tar.gz"}));
}

// With more than one archive the undo label gives a count instead of a name, and a single undo
// removes all three archives while the source folders stay.
TEST_F(ArchiveCommandsTest, CompressFoldersUndoesAllArchivesAsOne) {
  for (const char* name : {"A", "B", "C"}) write(std::string(name) + "/f.txt", name);
  show();
  const nlohmann::json outcome = call("compress_folders", compress_arguments({"A", "B", "C"}, "zip", "secret"));
  ASSERT_FALSE(rejected) << outcome.dump();
  EXPECT_EQ(outcome["names"], nlohmann::json::array({"A.zip", "B.zip", "C.zip"}));
  // Opens the archive with the password the call was given; exit status 0 means that the contents
  // tested well.
  EXPECT_EQ(std::system(("7z t -psecret '" + at("C.zip").string() + "' >/dev/null").c_str()), 0);
  EXPECT_EQ(last_undo_label(*backend), "Compress 3 folders");
  call("undo");
  ASSERT_FALSE(rejected);
  EXPECT_EQ(names_in_work(), (std::vector<std::string>{"A", "B", "C"}));
}

TEST_F(ArchiveCommandsTest, CompressFoldersRefusals) {
  write("A/f.txt", "a");
  write("B/f.txt", "b");
  write("file.txt", "f");
  show();
  EXPECT_EQ(call("compress_folders", compress_arguments({}, "zip"))["message"], "Select folders to compress");
  // The plain file refuses the call before any work starts: "A" is a proper folder, yet no "A.zip"
  // appears in the final listing.
  EXPECT_EQ(call("compress_folders", compress_arguments({"A", "file.txt"}, "zip"))["message"],
            "\u201c" "file.txt\u201d is not a folder");
  // Every folder fails alike: the call rejects with all lines.
  EXPECT_EQ(call("compress_folders", compress_arguments({"A", "B"}, "tar", "pw"))["message"],
            "A: Only ZIP archives can be encrypted\nB: Only ZIP archives can be encrypted");
  EXPECT_TRUE(rejected);
  EXPECT_EQ(names_in_work(), (std::vector<std::string>{"A", "B", "file.txt"}));
}

/// `size` bytes that no compression makes smaller.
std::string noise(std::size_t size) {
  std::mt19937 random(7);
  std::string bytes(size, '\0');
  for (char& byte : bytes) byte = static_cast<char>(random() & 0xff);
  return bytes;
}

// A writing operation that runs out of room fails with a record in the history naming what it did not do;
// once there is room, retry_operation does it through the same step, under a record of its own.
TEST_F(ArchiveCommandsTest, AWriteThatRunsOutOfRoomIsRetriedFromTheHistory) {
  constexpr std::size_t kBlob = 1 << 20;
  const std::string blob = noise(kBlob);
  write("Big/blob.bin", blob);
  const std::string pack_blob = "bsdtar -cf '" + at("set.tar").string() + "' -C '" + at("Big").string() + "' blob.bin";
  ASSERT_EQ(std::system(pack_blob.c_str()), 0);
  show();
  struct Case {
    // Must match the id that the helper used in `start` sends, since the record is looked up by
    // it.
    std::string op_id;
    // Deferred, so that the command runs inside the loop while the write limit is in force, not
    // while the table is built.
    std::function<nlohmann::json()> start;
    std::string made;  ///< what the retry leaves in "work"
    std::string failed;  ///< the source the record gives to the retry
  };
  const std::vector<Case> cases = {
      {"extract-1", [&] { return extract({"set.tar"}, "here"); }, "blob.bin", "set.tar"},
      {"create-1", [&] { return call("create_archive", create_arguments({"Big"}, "Big.tar", "tar", "error")); },
       "Big.tar", "Big"},
      {"compress-1", [&] { return call("compress_folders", compress_arguments({"Big"}, "tar")); }, "Big.tar", "Big"},
  };
  for (const Case& one : cases) {
    SCOPED_TRACE(one.op_id);
    const std::vector<std::string> before = names_in_work();
    nlohmann::json outcome;
    {
      // The limit is 1048576 / 4 = 262144 bytes, a quarter of the blob, so neither the unpacked
      // file nor a tar holding it fits. The block closes before the retry, which needs the room.
      testing_support::WriteLimit limit(kBlob / 4);
      outcome = one.start();
    }
    EXPECT_TRUE(rejected) << outcome.dump();
    EXPECT_EQ(names_in_work(), before);
    auto record = history->find(one.op_id);
    // The outer value tells that the lookup worked, the inner one that a record with this id
    // exists. Both must hold before the record is read.
    ASSERT_TRUE(record.has_value() && record->has_value());
    EXPECT_EQ((*record)->status, operations::OperationStatus::failed);
    EXPECT_EQ((*record)->failed, std::vector<std::string>{local(one.failed)});
    EXPECT_FALSE((*record)->errors.empty());
    EXPECT_TRUE((*record)->finished.has_value());

    outcome = call("retry_operation", {{"id", one.op_id}, {"opId", "retry-" + one.op_id}});
    ASSERT_FALSE(rejected) << outcome.dump();
    EXPECT_EQ(outcome["errors"], nlohmann::json::array());
    EXPECT_TRUE(fs::exists(at(one.made)));
    // Only the extraction brings the blob back as a file to compare; for the two builds the test
    // checks that the archive exists.
    if (one.made == "blob.bin") {
      EXPECT_EQ(read("blob.bin"), blob);
    }
    auto retried = history->find("retry-" + one.op_id);
    ASSERT_TRUE(retried.has_value() && retried->has_value());
    EXPECT_EQ((*retried)->status, operations::OperationStatus::complete);
    EXPECT_TRUE((*retried)->failed.empty());
    // The create and compress cases both make "Big.tar". Left in place, it would have the compress
    // case find its name taken, so it is removed and the tab listed again.
    fs::remove(at(one.made));
    show();
  }
}

// A full disk fails an extraction and an archive build alike: the answer carries the kind of the write that
// found no room, the history record keeps the same kind, and nothing is left in the full folder.
TEST_F(ArchiveCommandsTest, AFullDiskAnswersItsKindAndTheHistoryKeepsIt) {
  // Mounted before anything is written below "full", so that those files count against its 256
  // KiB. As a local it is destroyed before the fixture's temporary folder.
  testing_support::ScopedMount full(at("full").string(), "tmpfs", "size=256k");
  if (!full.ok()) GTEST_FAIL() << "mounting a small tmpfs needs root";
  // The blob takes 160 of the 256 KiB. It fits once, but a tar of it beside the original would
  // need at least 320 KiB, so the build runs out of room.
  const std::string blob = noise(160 * 1024);
  write("full/Big/blob.bin", blob);
  // A megabyte of zeros packs into a few kilobytes and unpacks into more room than the folder has.
  const fs::path zeros = temp.path() / "zeros";
  fs::create_directories(zeros);
  std::ofstream(zeros / "zeros.bin") << std::string(1 << 20, '\0');
  const std::string pack_zeros =
      "bsdtar -czf '" + at("full/zeros.tar.gz").string() + "' -C '" + zeros.string() + "' zeros.bin";
  ASSERT_EQ(std::system(pack_zeros.c_str()), 0);
  // The tab shows "full" here instead of "work", so the names in the calls below refer to files in
  // the small mount.
  commands_testing::show_in_left_tab(*backend, local("full"), backend->router->list_dir(local("full")).value());
  const std::vector<std::string> before{"Big", "zeros.tar.gz"};
  const auto names_in_full = [&] {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(at("full"))) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  };
  // Confirms the starting state, since each case is later compared with the same two names.
  ASSERT_EQ(names_in_full(), before);
  struct Case {
    std::string op_id;
    std::function<nlohmann::json()> start;
  };
  const std::vector<Case> cases = {
      {"extract-1", [&] { return extract({"zeros.tar.gz"}, "here"); }},
      {"create-1", [&] { return call("create_archive", create_arguments({"Big"}, "Big.tar", "tar", "error")); }},
  };
  for (const Case& one : cases) {
    SCOPED_TRACE(one.op_id);
    const nlohmann::json answer = one.start();
    ASSERT_TRUE(rejected) << answer.dump();
    // The answer carries the kind as text, while the record below holds the matching enum value.
    EXPECT_EQ(answer["kind"], "limit") << answer.dump();
    EXPECT_NE(answer["message"].get<std::string>().find("No space left on device"), std::string::npos)
        << answer.dump();
    auto record = history->find(one.op_id);
    ASSERT_TRUE(record.has_value() && record->has_value());
    EXPECT_EQ((*record)->status, operations::OperationStatus::failed);
    EXPECT_EQ((*record)->error_kind, base::ErrorKind::limit);
    EXPECT_EQ(names_in_full(), before);
  }
}

// A build with a password keeps no password in the history, so its failure is recorded but cannot be taken
// up again.
TEST_F(ArchiveCommandsTest, AFailedBuildWithAPasswordIsRecordedButNotRetried) {
  write("A/f.txt", "a");
  show();
  EXPECT_EQ(call("compress_folders", compress_arguments({"A"}, "tar", "pw"))["message"],
            "A: Only ZIP archives can be encrypted");
  auto record = history->find("compress-1");
  ASSERT_TRUE(record.has_value() && record->has_value());
  EXPECT_EQ((*record)->status, operations::OperationStatus::failed);
  EXPECT_EQ(call("retry_operation", {{"id", "compress-1"}, {"opId", "again"}})["message"],
            "No failed entries to retry");
  EXPECT_TRUE(rejected);
  // The refused retry leaves no record under its own id.
  EXPECT_FALSE(history->find("again")->has_value());
}

}  // namespace
}  // namespace commands
