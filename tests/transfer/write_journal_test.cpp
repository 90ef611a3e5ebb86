/*
 * Tests the journal in which a running process notes where it writes, and the start-up clean-up
 * that works from such notes. The first case checks the text of the journal file and its removal
 * once the notes have ended. The second lays out hidden files and journal files by hand, for a
 * process that has ended and for this one, and checks which of them the clean-up removes.
 */
#include "transfer/write_journal.h"

#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <set>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "localfs/local_fs.h"
#include "os/unix_socket.h"
#include "support/temp_dir.h"
#include "router/router.h"
#include "transfer/copy_file.h"
#include "vfs_testing/mem_fs.h"

namespace transfer {
namespace {

namespace fs = std::filesystem;
using testing_support::read_file;
using testing_support::TempDir;

std::uint32_t ended_process() {
  // The child leaves through `_exit`, so it runs none of the exit handlers or buffer flushes it
  // inherited from the test process.
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  // Until it is waited for, an ended child still holds its process id, so the id is handed out
  // only after this wait.
  int status = 0;
  ::waitpid(child, &status, 0);
  return static_cast<std::uint32_t>(child);
}

std::string hidden_name(std::uint32_t owner) {
  return std::string(kTemporaryPrefix) + std::to_string(owner) + "-1700000000000000000-1";
}

TEST(WriteJournal, ARunningTransferIsNotedUntilItEnds) {
  TempDir data;
  const std::string folder = data.str() + "/transfers";
  open_write_journal(folder);
  const std::string own = folder + "/" + std::to_string(os::process_id());
  {
    WritingNote first = note_writing("local:///home/ann/in box", {"a.txt", "new\nline"});
    WritingNote second = note_writing("ssh://host/srv", {"b"});
    // One line per note: the folder, then its names, parted by spaces. A space, colon or newline
    // inside a text is escaped (%20, %3A, %0A), so it cannot be taken for a separator; the slash
    // stays.
    EXPECT_EQ(read_file(own), "local%3A///home/ann/in%20box a.txt new%0Aline\nssh%3A//host/srv b\n");
  }
  EXPECT_FALSE(fs::exists(own));
  open_write_journal("");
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
  for (const std::string& file : std::vector<std::string>{"/dest/" + hidden_name(gone), "/dest/tree/sub/" + hidden_name(gone),
                                  "/dest/tree/" + hidden_name(alive), "/dest/other/" + hidden_name(gone),
                                  "/dest/tree/sub/kept.txt"}) {
    disk.write(file.substr(1), "half");
  }
  // The ended process noted the name "tree" in `dest`, which covers the hidden file directly in
  // `dest` and the one deep in `tree`: the two removals counted below.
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

}  // namespace
}  // namespace transfer
