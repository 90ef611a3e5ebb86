// The hidden files that killed copies leave, and the journal that tells a later start where to look for them.
#include "transfer/leftovers.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <set>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "localfs/local_fs.h"
#include "os/unix_socket.h"
#include "router/router.h"
#include "support/processes.h"
#include "support/matchers.h"
#include "support/temp_dir.h"
#include "support/waiting.h"
#include "transfer/copy_file.h"
#include "transfer/write_journal.h"
#include "vfs_testing/mem_fs.h"

namespace transfer {
namespace {

namespace fs = std::filesystem;
using testing_support::IsOk;
using testing_support::read_file;
using testing_support::TempDir;

using testing_support::ended_process;

std::string hidden_name(std::uint32_t owner, int n = 1) {
  return std::string(kTemporaryPrefix) + std::to_string(owner) + "-1700000000000000000-" + std::to_string(n);
}

std::set<std::string> names_in(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
  return names;
}

void make_old(const fs::path& path) {
  const timespec times[2] = {{0, UTIME_OMIT}, {::time(nullptr) - 3600, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
}

class LeftoversTest : public ::testing::Test {
 protected:
  runtime::ElasticPool pool;
  TempDir temp;
  localfs::LocalFs local{pool};
  const std::uint32_t gone = ended_process();
  const std::uint32_t alive = os::process_id();
};

TEST_F(LeftoversTest, OnlyItemsOfEndedWritersGoNeverALink) {
  temp.write(hidden_name(gone, 1), "half");
  temp.write(hidden_name(gone, 2), "");
  temp.write(hidden_name(alive, 3), "being written");
  temp.write("finished.txt", "whole");
  temp.write(".plovik-transfer-notes", "not of the form");
  temp.write(".plovik-rename-" + std::to_string(gone) + "-1-1", "another operation's");
  // A folder copy's hidden tree, left read-only part way, with a link out of it that is never followed.
  temp.write(hidden_name(gone, 4) + "/sub/half", "half");
  fs::create_directory_symlink(temp.path() / "kept", temp.path() / hidden_name(gone, 4) / "out");
  temp.write("kept/file", "outside the tree");
  fs::permissions(temp.path() / hidden_name(gone, 4) / "sub", fs::perms::owner_read | fs::perms::owner_exec);
  temp.write(hidden_name(alive, 6) + "/being", "copied now");
  fs::create_symlink("finished.txt", temp.path() / hidden_name(gone, 5));

  auto removed = remove_leftovers(local, temp.str(), Writers::this_machine);
  ASSERT_THAT(removed, IsOk());
  EXPECT_EQ(*removed, 3u);
  EXPECT_EQ(names_in(temp.path()),
            (std::set<std::string>{hidden_name(alive, 3), "finished.txt", ".plovik-transfer-notes",
                                   ".plovik-rename-" + std::to_string(gone) + "-1-1", hidden_name(gone, 5),
                                   hidden_name(alive, 6), "kept"}));
  EXPECT_EQ(read_file(temp.path() / "kept/file"), "outside the tree");
}

TEST_F(LeftoversTest, OnAServerOnlyItemsQuietForLongGo) {
  make_old(temp.write(hidden_name(gone, 1), "left long ago"));
  temp.write(hidden_name(gone, 2), "another machine may be writing this now");
  // A tree whose own time looks old while a folder inside it changed just now.
  make_old(temp.write(hidden_name(gone, 3) + "/deep/file", "a folder's time says nothing of its inside"));
  make_old(temp.path() / hidden_name(gone, 3));
  // A tree in which nothing changed for long: its writer is gone.
  const fs::path quiet = temp.path() / hidden_name(gone, 4);
  make_old(temp.write(hidden_name(gone, 4) + "/deep/file", "left long ago"));
  fs::create_symlink("file", quiet / "deep/link");
  make_old(quiet / "deep/link");
  make_old(quiet / "deep");
  make_old(quiet);
  // A quiet tree of a writer that runs here.
  make_old(temp.write(hidden_name(alive, 5) + "/file", "paused"));
  make_old(temp.path() / hidden_name(alive, 5));
  auto removed = remove_leftovers(local, temp.str(), Writers::anywhere);
  ASSERT_THAT(removed, IsOk());
  EXPECT_EQ(*removed, 2u);
  EXPECT_EQ(names_in(temp.path()),
            (std::set<std::string>{hidden_name(gone, 2), hidden_name(gone, 3), hidden_name(alive, 5)}));
  EXPECT_EQ(read_file(temp.path() / hidden_name(gone, 3) / "deep/file"), "a folder's time says nothing of its inside");
}

TEST_F(LeftoversTest, AFolderIsCleanedOncePerProcess) {
  temp.write(hidden_name(gone, 1), "half");
  remove_leftovers_once(local, "local://" + temp.str(), temp.str(), Writers::this_machine);
  EXPECT_TRUE(names_in(temp.path()).empty());
  temp.write(hidden_name(gone, 2), "half");
  remove_leftovers_once(local, "local://" + temp.str(), temp.str(), Writers::this_machine);
  EXPECT_EQ(names_in(temp.path()).size(), 1u);
}

TEST(WriteJournal, ARunningTransferIsNotedUntilItEnds) {
  TempDir data;
  const std::string folder = data.str() + "/transfers";
  WriteJournal journal(folder);
  const std::string own = folder + "/" + std::to_string(os::process_id());
  {
    auto first = journal.note_writing("local:///home/ann/in box", {"a.txt", "new\nline"});
    ASSERT_THAT(first, IsOk());
    auto second = journal.note_writing("ssh://host/srv", {"b"});
    ASSERT_THAT(second, IsOk());
    EXPECT_EQ(read_file(own), "local%3A///home/ann/in%20box a.txt new%0Aline\nssh%3A//host/srv b\n");
  }
  EXPECT_FALSE(fs::exists(own));
}

TEST(WriteJournal, ANoteThatCannotBeWrittenFailsAndNotesNothing) {
  TempDir data;
  // The journal folder's place is taken by a file: nothing can be written there.
  data.write("transfers", "not a folder");
  WriteJournal journal(data.str() + "/transfers");
  auto note = journal.note_writing("local:///home/ann", {"a.txt"});
  EXPECT_THAT(note, ::testing::Not(IsOk()));
  if (!note) {
    EXPECT_THAT(note.error().message, ::testing::StartsWith(data.str() + "/transfers: "));
  }
  EXPECT_EQ(read_file(data.path() / "transfers"), "not a folder");
}

TEST(WriteJournal, TheStartCleansWhereEndedProcessesWrote) {
  TempDir data;
  TempDir disk;
  runtime::ElasticPool pool;
  router::RouterParts parts;
  parts.local = std::make_shared<localfs::LocalFs>(pool);
  parts.recycle_bin = std::make_shared<vfs_testing::MemFs>();
  router::Router locations(std::move(parts));
  const std::uint32_t gone = ended_process();
  const std::uint32_t alive = os::process_id();
  const std::string dest = disk.str() + "/dest";
  const std::vector<std::string> files = {"/dest/" + hidden_name(gone), "/dest/tree/sub/" + hidden_name(gone),
                                          "/dest/tree/" + hidden_name(alive), "/dest/other/" + hidden_name(gone),
                                          "/dest/tree/sub/kept.txt"};
  for (const std::string& file : files) disk.write(file.substr(1), "half");
  data.write("transfers/" + std::to_string(gone), "local://" + dest + " tree\n");
  data.write("transfers/" + std::to_string(alive), dest + "/other\n");

  EXPECT_EQ(clean_up_after_ended_processes(data.str() + "/transfers", locations), 2u);
  EXPECT_FALSE(fs::exists(dest + "/" + hidden_name(gone)));
  EXPECT_FALSE(fs::exists(dest + "/tree/sub/" + hidden_name(gone)));
  EXPECT_TRUE(fs::exists(dest + "/tree/" + hidden_name(alive))) << "its writer still runs";
  EXPECT_TRUE(fs::exists(dest + "/other/" + hidden_name(gone))) << "no ended run wrote there";
  EXPECT_TRUE(fs::exists(dest + "/tree/sub/kept.txt"));
  EXPECT_FALSE(fs::exists(data.str() + "/transfers/" + std::to_string(gone)));
  EXPECT_TRUE(fs::exists(data.str() + "/transfers/" + std::to_string(alive)));
}

// Only an upload the location claimed (the server made the file under the exact name for it) can leave the
// program's own partial file; one that never got the name leaves nothing of its own, so a file already
// there is never taken for one. The records of an ended process are adopted, the claimed ones as
// interrupted, and those of a running one are left alone.
TEST(UploadJournal, OnlyAClaimedUploadLeavesAPartialFileOfItsOwn) {
  TempDir data;
  const std::string folder = data.str() + "/transfers";
  const std::uint32_t gone = ended_process();
  auto record = [](const std::string& name) {
    return UploadRecord{"ftp://c/pub/" + name, "ftp://c/pub", "/src/" + name, 100};
  };
  const std::string own_file = folder + "/uploads-" + std::to_string(os::process_id());
  {
    UploadJournal journal(folder);
    journal.end(journal.begin(record("refused.bin")), /*whole=*/false);  // e.g. the name was already taken
    EXPECT_FALSE(journal.stopped_at("ftp://c/pub/refused.bin"));
    EXPECT_FALSE(fs::exists(own_file)) << "an unclaimed upload was written down";

    const std::size_t first = journal.begin(record("twice.bin"));
    const std::size_t second = journal.begin(record("twice.bin"));
    ASSERT_THAT(journal.claim("ftp://c/pub/twice.bin"), IsOk());
    journal.end(first, false);
    journal.end(second, false);
    EXPECT_FALSE(journal.stopped_at("ftp://c/pub/twice.bin")) << "which upload got the name cannot be told";

    const std::size_t cut = journal.begin(record("cut.bin"));
    ASSERT_THAT(journal.claim("ftp://c/pub/cut.bin"), IsOk());
    EXPECT_TRUE(fs::exists(own_file)) << "a claimed upload was not on disk before its first byte";
    journal.end(cut, false);
    // Claimed and stopped before a byte went out: only an empty file is the upload's.
    EXPECT_EQ(journal.stopped_at("ftp://c/pub/cut.bin"),
              (UploadRecord{"ftp://c/pub/cut.bin", "ftp://c/pub", "/src/cut.bin", 100, true,
                            SentBytes{0, UploadDigest().hex(), 0}}));
    const std::size_t whole = journal.begin(record("whole.bin"));
    ASSERT_THAT(journal.claim("ftp://c/pub/whole.bin"), IsOk());
    journal.end(whole, true);
    EXPECT_FALSE(journal.stopped_at("ftp://c/pub/whole.bin"));
  }
  fs::rename(own_file, folder + "/uploads-" + std::to_string(gone));
  // "killed.bin" is a line of the earlier journal, which noted no bytes sent: still read.
  data.write("transfers/uploads-" + std::to_string(gone), read_file(folder + "/uploads-" + std::to_string(gone)) +
                                                           "sending ftp%3A%2F%2Fc%2Fpub%2Fkilled.bin ftp%3A%2F%2Fc%2Fpub "
                                                           "%2Fsrc%2Fkilled.bin 100 - -\nnot a record\n");
  const std::string running = folder + "/uploads-" + std::to_string(::getppid());
  data.write("transfers/uploads-" + std::to_string(::getppid()),
             "sending ftp%3A%2F%2Fc%2Fpub%2Fother.bin x y 1 - -\n");  // the test runner's upload

  UploadJournal next(folder);
  const std::vector<UploadRecord> interrupted = next.adopt_ended_processes();
  ASSERT_EQ(interrupted.size(), 1u);
  EXPECT_EQ(interrupted[0].target, "ftp://c/pub/killed.bin");
  EXPECT_EQ(interrupted[0].source, "/src/killed.bin");
  EXPECT_EQ(interrupted[0].sent, std::nullopt);
  EXPECT_TRUE(next.stopped_at("ftp://c/pub/killed.bin"));
  EXPECT_TRUE(next.stopped_at("ftp://c/pub/cut.bin"));
  EXPECT_FALSE(next.stopped_at("ftp://c/pub/other.bin")) << "a running process's upload was adopted";
  EXPECT_FALSE(fs::exists(folder + "/uploads-" + std::to_string(gone)));
  EXPECT_TRUE(fs::exists(running));
  EXPECT_TRUE(fs::exists(own_file)) << "the adopted records were not kept in this process's file";
}

// A retry removes a stopped upload's file only while it is surely what the upload wrote: no longer than
// what may have gone out, the bytes up to the last note with the noted digest, the rest the source's.
// Anything else is kept and refuses the retry; a file found gone is forgotten.
TEST(UploadJournal, ARetryRemovesOnlyTheFileTheUploadWrote) {
  std::string source(300000, '\0');
  for (std::size_t i = 0; i < source.size(); ++i) source[i] = static_cast<char>((i * 2654435761u) >> 13);
  const std::uint64_t checked = 100000;
  const std::uint64_t bound = 200000;
  const std::string partial = source.substr(0, 150000);
  auto flipped = [&](std::size_t at) {
    std::string changed = partial;
    changed[at] = static_cast<char>(~changed[at]);
    return changed;
  };
  struct Case {
    const char* what;
    std::optional<std::string> on_server;  // none: a folder stands there
    bool removed;
  };
  const Case cases[] = {
      {"its own partial file", partial, true},
      {"exactly the bytes up to the note", source.substr(0, checked), true},
      {"everything that may have gone out", source.substr(0, bound), true},
      {"12 bytes of someone else's appended", partial + "someone's 12", false},
      {"longer than what may have gone out", source.substr(0, bound + 1), false},
      {"a byte changed before the note", flipped(50), false},
      {"a byte changed after the note", flipped(120000), false},
      {"shorter than what had gone out", source.substr(0, checked - 1), false},
      {"a folder in its place", std::nullopt, false},
  };
  const std::string target = "/srv/up.bin";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir data;
    UploadJournal journal(data.str());
    const std::size_t id = journal.begin(UploadRecord{target, "/srv", "/src/up.bin", source.size()});
    ASSERT_THAT(journal.claim(target), IsOk());
    UploadDigest digest;
    digest.add(std::string_view(source).substr(0, checked));
    ASSERT_THAT(journal.note_sent(target, SentBytes{checked, digest.hex(), bound}), IsOk());
    journal.end(id, /*whole=*/false);

    vfs_testing::MemFs locations;
    locations.put_file("/src/up.bin", source);
    if (c.on_server) {
      locations.put_file(target, *c.on_server);
    } else {
      locations.put_folder(target);
    }
    auto taken = journal.take_back(locations, {"/src"});
    if (c.removed) {
      EXPECT_THAT(taken, IsOk());
      EXPECT_FALSE(locations.exists(target));
      EXPECT_FALSE(journal.stopped_at(target));
    } else {
      ASSERT_FALSE(taken.has_value());
      EXPECT_EQ(taken.error().kind, base::ErrorKind::already_exists);
      EXPECT_EQ(taken.error().message,
                target + " changed after its upload stopped; it was kept. Move or delete it before retrying");
      EXPECT_TRUE(locations.exists(target));
      if (c.on_server) {
        EXPECT_EQ(locations.content(target), c.on_server);
      }
      EXPECT_TRUE(journal.stopped_at(target)) << "the record of a kept file went";
      // Out of the way, the file no longer holds the retry back.
      ASSERT_THAT(locations.delete_entry(target, vfs::FolderDelete::only_if_empty), IsOk());
      EXPECT_THAT(journal.take_back(locations, {"/src"}), IsOk());
      EXPECT_FALSE(journal.stopped_at(target));
    }
  }

  // A record of the earlier journal noted nothing sent: its file can never be told for the upload's own.
  TempDir data;
  const std::uint32_t gone = ended_process();
  data.write("uploads-" + std::to_string(gone), "sending %2Fsrv%2Fup.bin %2Fsrv %2Fsrc%2Fup.bin 300000 150000 -\n");
  UploadJournal journal(data.str());
  ASSERT_EQ(journal.adopt_ended_processes().size(), 1u);
  vfs_testing::MemFs locations;
  locations.put_file("/src/up.bin", source);
  locations.put_file(target, partial);
  EXPECT_FALSE(journal.take_back(locations, {"/src"}).has_value());
  EXPECT_EQ(locations.content(target), partial);
}

TEST(WriteJournal, TheStartRemovesTheHiddenTreeOfAFolderCopyKilledPartWay) {
  // A child process notes its copy in the journal and copies a folder tree; it is killed once the tree's
  // hidden copy holds a whole file, with more to come. The start then removes the hidden tree, keeps the
  // source whole and leaves no item under the copy's final name.
  TempDir data;
  TempDir disk;
  disk.write("outside/kept", "never followed");
  const std::string journal = data.str() + "/transfers";
  auto hidden_trees = [&] {
    std::vector<fs::path> trees;
    for (const auto& entry : fs::directory_iterator(disk.path())) {
      if (entry.path().filename().string().starts_with(kTemporaryPrefix)) trees.push_back(entry.path());
    }
    return trees;
  };
  int files = 4;
  // Any of the files: the copy takes them in the folder's order, which the file system chooses.
  auto holds_a_whole_file = [&] {
    for (const fs::path& tree : hidden_trees()) {
      for (int i = 0; i < files; ++i) {
        std::error_code error;
        if (fs::file_size(tree / ("sub/big" + std::to_string(i)), error) == (16u << 20)) return true;
      }
    }
    return false;
  };

  // A copy can end before it is seen holding a whole file: each try after that copies twice as many files,
  // so more of the copy is left when its first file is whole, until a try is killed part-way.
  constexpr int kTries = 4;
  pid_t child = -1;
  bool killed = false;
  for (int attempt = 0; attempt < kTries && !killed; ++attempt) {
    if (attempt > 0) files *= 2;
    // What the copy that ended left: its journal entry (the child ends without unwinding), its result.
    fs::remove_all(journal);
    fs::remove_all(disk.path() / "copy");
    for (const fs::path& tree : hidden_trees()) fs::remove_all(tree);
    fs::remove_all(disk.path() / "source");
    for (int i = 0; i < files; ++i) {
      disk.write("source/sub/big" + std::to_string(i), std::string(16u << 20, static_cast<char>('a' + i % 26)));
    }
    disk.write("source/small", "small");
    fs::create_directory_symlink(disk.path() / "outside", disk.path() / "source/link");

    child = ::fork();
    if (child == 0) {
      WriteJournal writes(journal);
      runtime::BlockingPool pool(1);
      localfs::LocalFs local(pool);
      vfs::OperationControl control;
      std::atomic<bool> copied{false};
      // Paused once the first file is whole, so the copy is still running when it is killed; a copy that
      // ended first ends the child at once.
      std::thread pauser([&] {
        if (testing_support::eventually([&] { return copied || holds_a_whole_file(); }) && !copied) {
          control.set_paused(true);
        }
      });
      auto note = writes.note_writing("local://" + disk.str(), {"copy"});
      if (!note) ::_exit(1);
      (void)local.copy_within(disk.str() + "/source", disk.str() + "/copy", control);
      copied = true;
      pauser.join();
      ::_exit(0);
    }
    ASSERT_GT(child, 0);
    int status = 0;
    bool ended = false;
    const bool seen = testing_support::eventually([&] {
      ended = ::waitpid(child, &status, WNOHANG) == child;
      return ended || holds_a_whole_file();
    });
    if (!ended) {
      ::kill(child, SIGKILL);
      ASSERT_EQ(::waitpid(child, &status, 0), child);
    }
    ASSERT_TRUE(seen) << "the copy neither held a whole file nor ended";
    killed = !ended && !fs::exists(disk.path() / "copy");
  }
  ASSERT_TRUE(killed) << "each of " << kTries << " copies, the last of " << files
                      << " files of 16 MiB, ended before it could be killed";
  ASSERT_EQ(hidden_trees().size(), 1u);

  runtime::ElasticPool pool;
  router::RouterParts parts;
  parts.local = std::make_shared<localfs::LocalFs>(pool);
  parts.recycle_bin = std::make_shared<vfs_testing::MemFs>();
  router::Router locations(std::move(parts));
  EXPECT_EQ(clean_up_after_ended_processes(journal, locations), 1u);
  EXPECT_TRUE(hidden_trees().empty());
  EXPECT_FALSE(fs::exists(fs::symlink_status(disk.path() / "copy")));
  EXPECT_EQ(read_file(disk.path() / "source/small"), "small");
  EXPECT_EQ(fs::file_size(disk.path() / ("source/sub/big" + std::to_string(files - 1))), 16u << 20);
  EXPECT_EQ(read_file(disk.path() / "outside/kept"), "never followed");
  EXPECT_FALSE(fs::exists(journal + "/" + std::to_string(child)));
}

}  // namespace
}  // namespace transfer
