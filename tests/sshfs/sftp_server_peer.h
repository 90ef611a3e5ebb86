#pragma once
// A local OpenSSH sftp-server on pipes, serving a folder: the SFTP peer of the client and location tests.

#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "os/child_process.h"
#include "sshfs/sftp_client.h"
#include "sshfs/sftp_fs.h"

namespace sshfs_testing {

inline constexpr const char* kSftpServer = "/usr/lib/openssh/sftp-server";

class SftpServerPeer {
 public:
  /// Starts `sftp-server -e -l DEBUG1 -d folder` with `extra` arguments (such as "-P", "posix-rename").
  explicit SftpServerPeer(const std::string& folder, std::vector<std::string> extra = {});
  ~SftpServerPeer();

  std::shared_ptr<sshfs::SftpClient> client;
  std::shared_ptr<os::ChildProcess> process;
  std::string start_error;

  /// The SFTP location over this server's client, named "testhost", its login folder the served folder.
  std::shared_ptr<sshfs::SftpFs> location();

  /// What the server has logged so far.
  std::string log();

 private:
  std::mutex mutex_;
  std::string log_;
  std::thread drain_;
};

}  // namespace sshfs_testing
