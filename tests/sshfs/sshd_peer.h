#pragma once
// A private OpenSSH server on a loopback port for the session tests: its own host key, client key,
// authorized_keys, known_hosts and client configuration in a temporary folder. The client side is an "ssh"
// wrapper put first on PATH that runs the real ssh with that configuration (ssh ignores $HOME) and records
// its arguments. The server is ended by its pid.

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "os/child_process.h"
#include "support/temp_dir.h"

namespace sshfs_testing {

/// True when the machine has the IPv6 loopback address.
bool has_ipv6_loopback();

/// Runs a program to its end; answers its wait status (-1 when it cannot start).
int run_program(const std::vector<std::string>& argv);

class SshdPeer {
 public:
  struct Options {
    bool sftp_subsystem = true;
    bool also_ipv6 = false;  ///< listen on ::1 as well
    std::string user_path;   ///< PATH the server gives the client key's sessions (PermitUserEnvironment)
  };
  explicit SshdPeer(Options options);
  SshdPeer() : SshdPeer(Options{}) {}
  ~SshdPeer();

  bool started() const { return server_ != nullptr; }
  const std::string& failure() const { return failure_; }
  int port() const { return port_; }
  /// The listening server's pid: each session it serves runs in a process below it.
  int server_pid() const { return server_ != nullptr ? server_->pid() : -1; }
  /// The temporary folder: keys, configurations, the served folder "root" and the wrapper's "bin".
  std::string folder() const { return dir_.str(); }
  std::string served_folder() const { return dir_.str() + "/root"; }
  /// Appends a block to the client configuration.
  void add_client_config(const std::string& text);
  /// The arguments the wrapper recorded for its latest run, one per element.
  std::vector<std::string> last_arguments() const;
  /// How many times the wrapper ran ssh.
  int runs() const;
  /// PATH with the wrapper's folder first.
  std::string wrapper_path() const;

 private:
  testing_support::TempDir dir_;
  std::shared_ptr<os::ChildProcess> server_;
  std::string failure_;
  int port_ = 0;
};

/// A test suite with one server for all its cases, started before the first and ended after the last.
class SshdSuite : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { peer = new SshdPeer(); }
  static void TearDownTestSuite() {
    delete peer;
    peer = nullptr;
  }
  void SetUp() override { ASSERT_TRUE(peer->started()) << peer->failure(); }

  static inline SshdPeer* peer = nullptr;
};

/// Sets PATH for its lifetime.
class ScopedPath {
 public:
  explicit ScopedPath(const std::string& path);
  ~ScopedPath();

 private:
  std::string saved_;
};

}  // namespace sshfs_testing
