/*
 * Runs a local sftp-server child, gathers its stderr on a drain thread and opens a client over its
 * stdin and stdout. If either the spawn or the client start fails, start_error is set and client
 * stays null, so test client before calling location(), which dereferences it.
 */
#include "sftp_server_peer.h"

#include <csignal>

#include "os/item_changes.h"

namespace sshfs_testing {

SftpServerPeer::SftpServerPeer(const std::string& folder, std::vector<std::string> extra) {
  // Writing to a pipe whose server has ended then fails with EPIPE instead of killing the test
  // process.
  std::signal(SIGPIPE, SIG_IGN);
  os::ChildSpawn spawn;
  spawn.argv = {kSftpServer, "-e", "-l", "DEBUG1", "-d", folder};
  spawn.argv.insert(spawn.argv.end(), extra.begin(), extra.end());
  auto started = os::ChildProcess::spawn(spawn);
  if (!started) {
    start_error = started.error().message;
    return;
  }
  process = *started;
  // The thread owns the stderr descriptor; constant reading keeps a full pipe from blocking the
  // server.
  drain_ = std::thread([this, error = process->take_error()] {
    char buffer[4096];
    for (;;) {
      auto got = os::read_some(error.get(), buffer, sizeof buffer);
      if (!got || *got == 0) return;
      std::lock_guard lock(mutex_);
      log_.append(buffer, *got);
    }
  });
  auto connected = sshfs::SftpClient::start(process->take_input(), process->take_output());
  if (!connected) {
    start_error = connected.error().message;
    return;
  }
  client = *connected;
}

SftpServerPeer::~SftpServerPeer() {
  client.reset();
  // Must precede the join: the drain thread leaves its loop when the pipe reaches its end.
  if (process) process->kill();
  if (drain_.joinable()) drain_.join();
  process.reset();
}

std::shared_ptr<sshfs::SftpFs> SftpServerPeer::location() {
  auto connection = std::make_unique<sshfs::SshConnection>();
  connection->host = "testhost";
  connection->destination = "testhost";
  connection->login_dir = client->realpath(".").value_or("/");
  connection->sftp = client;
  connection->alive = std::make_shared<std::atomic<bool>>(true);
  auto location = std::make_shared<sshfs::SftpFs>(std::move(connection));
  // A server on pipes has no shell to run lines on: no ssh is started for its searches.
  location->tools().tools = sshfs::HostTools{};
  return location;
}

std::string SftpServerPeer::log() {
  std::lock_guard lock(mutex_);
  return log_;
}

}  // namespace sshfs_testing
