// A killed FTP upload leaves its file partial under its final name: the next start knows it from the upload
// journal, the history and every listing say the file is incomplete, and the retry removes it only while it
// is surely what the upload wrote before uploading it again: a file someone else changed while the program
// was not running is kept.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ftp/ftp_fs.h"
#include "localfs/local_fs.h"
#include "operations/interrupted_upload.h"
#include "router/router.h"
#include "support/temp_dir.h"
#include "support/waiting.h"
#include "transfer/copy_file.h"
#include "transfer/write_journal.h"
#include "vfs_testing/mem_fs.h"
#include "vsftpd_peer.h"

namespace ftp {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kFileBytes = 32u << 20;  // far more than the sockets between the two hold
constexpr std::uint64_t kServerRate = 4u << 20;  // bytes per second: the upload takes about eight seconds
// A saved connection's id, as the router reads it from a location string.
const std::string kId(64, 'c');
const std::string kPrefix = "ftp://" + kId;

Credentials peer_credentials(const ftp_testing::VsftpdPeer& peer) {
  Credentials credentials = peer.credentials("plain", "127.0.0.1");
  credentials.connection.target = "ftp:" + kId;
  return credentials;
}

base::Result<std::shared_ptr<FtpFs>> open_peer(const ftp_testing::VsftpdPeer& peer, runtime::ElasticPool& pool) {
  auto config = protocol::tls_client_config();
  if (!config) return base::fail(config.error().error());
  return connect(peer_credentials(peer), std::make_shared<protocol::Connector>(*config), pool);
}

base::Status upload(runtime::ElasticPool& pool, const std::shared_ptr<vfs::Vfs>& local, const std::string& source,
                    const std::shared_ptr<FtpFs>& location, const std::string& path) {
  vfs::OperationControl control;
  bool created = false;
  return transfer::copy_file(pool, {local, "", source}, {location, kPrefix, path}, control, std::nullopt,
                             created, transfer::Staging::beside);
}

TEST(FtpUploadKill, TheNextStartCallsTheFileIncompleteAndTheRetryCompletesOnlyItsOwnPartialFile) {
  ftp_testing::VsftpdPeer peer(kServerRate);
  ASSERT_TRUE(peer.started()) << peer.failure();
  testing_support::TempDir data;
  testing_support::TempDir disk;
  std::string content(kFileBytes, '\0');
  std::mt19937 random(7);
  for (char& c : content) c = static_cast<char>(random());
  disk.write("big.bin", content);
  const std::string source = disk.str() + "/big.bin";
  const std::string journal = data.str() + "/transfers";
  const fs::path on_server = fs::path(peer.served_folder()) / "pub/big.bin";
  const std::string target = kPrefix + "/pub/big.bin";
  auto server_size = [&] {
    std::error_code error;
    const std::uintmax_t size = fs::file_size(on_server, error);
    return error ? std::uintmax_t{0} : size;
  };

  const pid_t child = ::fork();
  if (child == 0) {
    transfer::set_upload_journal(std::make_shared<transfer::UploadJournal>(journal));
    runtime::ElasticPool pool;
    auto location = open_peer(peer, pool);
    if (!location) ::_exit(2);
    (void)upload(pool, std::make_shared<localfs::LocalFs>(pool), source, *location, "/pub/big.bin");
    ::_exit(0);
  }
  ASSERT_GT(child, 0);
  int status = 0;
  bool ended = false;
  // Mid-way: the server holds part of the file.
  const bool midway = testing_support::eventually(
      [&] {
        ended = ::waitpid(child, &status, WNOHANG) == child;
        return ended || server_size() > 0;
      },
      std::chrono::seconds(30));
  if (!ended) {
    ::kill(child, SIGKILL);
    ASSERT_EQ(::waitpid(child, &status, 0), child);
  }
  ASSERT_TRUE(midway) << "the upload never reached the server";
  ASSERT_FALSE(ended) << "the upload ended before it could be killed (status " << status << ")";
  // The server ends the file once it has read what the killed upload had sent: its log says so.
  ASSERT_TRUE(testing_support::eventually(
      [&] {
        std::error_code error;
        if (!fs::exists(peer.log_path(), error)) return false;
        return testing_support::read_file(peer.log_path()).find(" UPLOAD: ") != std::string::npos;
      },
      std::chrono::seconds(30)))
      << "the server never ended the killed upload";
  ASSERT_LT(server_size(), kFileBytes);
  const std::uintmax_t partial = server_size();
  // While the program is down, someone else adds to the file.
  {
    std::ofstream more(on_server, std::ios::binary | std::ios::app);
    more << "someone's 12";
  }

  // The next start: the interrupted upload's record, and the history's word for it.
  auto uploads = std::make_shared<transfer::UploadJournal>(journal);
  transfer::set_upload_journal(uploads);
  const std::vector<transfer::UploadRecord> interrupted = uploads->adopt_ended_processes();
  ASSERT_EQ(interrupted.size(), 1u);
  EXPECT_EQ(interrupted[0].target, target);
  EXPECT_EQ(interrupted[0].source, source);
  EXPECT_EQ(interrupted[0].folder, kPrefix + "/pub");
  EXPECT_EQ(interrupted[0].size, kFileBytes);
  ASSERT_TRUE(interrupted[0].sent) << "the upload noted nothing of what it sent";
  EXPECT_LE(interrupted[0].sent->checked, partial);
  EXPECT_GE(interrupted[0].sent->bound, partial);
  EXPECT_FALSE(fs::exists(journal + "/uploads-" + std::to_string(child))) << "the ended process's file stayed";

  runtime::ElasticPool pool;
  auto local = std::make_shared<localfs::LocalFs>(pool);
  const operations::OperationRecord record =
      operations::interrupted_upload_record(interrupted[0], *local, "upload-recovery-1");
  EXPECT_EQ(record.status, operations::OperationStatus::failed);
  EXPECT_EQ(record.label, "Copying \u201cbig.bin\u201d");
  EXPECT_EQ(record.destination, kPrefix + "/pub");
  EXPECT_EQ(record.source_locations, std::vector<std::string>{disk.str()}) << "the record names no source";
  EXPECT_EQ(record.failed, std::vector<std::string>{source});
  ASSERT_EQ(record.sources_at_start.size(), 1u) << "the source was not read for the retry";
  EXPECT_EQ(record.sources_at_start[0].path, source);
  EXPECT_EQ(record.errors, std::vector<std::string>{
                               target + " is incomplete: its upload was interrupted when the program ended. Retry "
                                        "removes it while it is unchanged and uploads it again"});

  // Every listing says so, in a field of the entry: the name stays the file's own.
  auto location = open_peer(peer, pool);
  ASSERT_TRUE(location.has_value()) << location.error().message;
  auto listed = (*location)->list_dir_stream("/pub");
  ASSERT_TRUE(listed.has_value()) << listed.error().message;
  std::optional<vfs::ListingItem> batch = (*listed)->next();
  ASSERT_TRUE(batch && batch->has_value());
  ASSERT_EQ((*batch)->entries.size(), 1u);
  EXPECT_EQ((*batch)->entries[0].name, "big.bin");
  EXPECT_TRUE((*batch)->entries[0].incomplete_upload);
  auto refreshed = (*location)->list_dir("/pub");
  ASSERT_TRUE(refreshed.has_value()) << refreshed.error().message;
  ASSERT_EQ(refreshed->size(), 1u);
  EXPECT_EQ((*refreshed)[0].name, "big.bin");
  EXPECT_TRUE((*refreshed)[0].incomplete_upload) << "a refreshed listing calls the file whole";

  router::RouterParts parts;
  parts.local = local;
  parts.recycle_bin = std::make_shared<vfs_testing::MemFs>();
  router::Router locations(std::move(parts));
  locations.ftp_sessions().put(kId, *location);

  // Changed while the program was down: the retry keeps it and says why.
  auto refused = uploads->take_back(locations, {source});
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind, base::ErrorKind::already_exists);
  EXPECT_EQ(refused.error().message,
            target + " changed after its upload stopped; it was kept. Move or delete it before retrying");
  EXPECT_EQ(server_size(), partial + 12) << "a changed file was touched";
  EXPECT_TRUE(uploads->stopped_at(target));

  // Put back as the upload left it, it is the program's own partial file again: the retry removes it and
  // uploads anew.
  fs::resize_file(on_server, partial);
  auto taken = uploads->take_back(locations, {source});
  ASSERT_TRUE(taken.has_value()) << taken.error().message;
  EXPECT_FALSE(fs::exists(on_server));
  EXPECT_FALSE(uploads->stopped_at(target));
  ASSERT_TRUE(upload(pool, local, source, *location, "/pub/big.bin").has_value());
  EXPECT_TRUE(testing_support::read_file(on_server) == content);
  EXPECT_FALSE(uploads->stopped_at(target));
  EXPECT_FALSE(fs::exists(journal + "/uploads-" + std::to_string(::getpid()))) << "a finished upload stayed noted";
  transfer::set_upload_journal(nullptr);
}

}  // namespace
}  // namespace ftp
