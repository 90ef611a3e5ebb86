#pragma once
// Two private vsftpd servers on loopback for the FTP tests, run as the current user: one for plain and
// explicit TLS logins, one for implicit TLS, both anonymous with a writable "pub" folder, sharing one served
// folder and a test certificate for "localhost" and 127.0.0.1 that the tests trust through SSL_CERT_FILE.
// The servers are ended by their pids.

#include <cstdint>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "ftp/connection.h"
#include "os/child_process.h"
#include "support/temp_dir.h"

namespace ftp_testing {

class VsftpdPeer {
 public:
  /// `max_rate`: the bytes per second each data connection may carry, 0 for no limit.
  explicit VsftpdPeer(std::uint64_t max_rate = 0);
  ~VsftpdPeer();

  bool started() const { return explicit_server_ && implicit_server_; }
  const std::string& failure() const { return failure_; }
  /// The pid of the plain and explicit TLS server: each session it serves runs in a process below it.
  int explicit_pid() const { return explicit_server_ != nullptr ? explicit_server_->pid() : -1; }
  /// The served folder (the anonymous login's folder).
  std::string served_folder() const { return dir_.str() + "/ftp"; }
  /// The log of the plain and explicit TLS server: a line per ended transfer (" UPLOAD: " for an upload, its end of data seen).
  std::string log_path() const { return dir_.str() + "/explicit.log"; }
  /// The certificate to trust.
  std::string certificate() const { return dir_.str() + "/cert.pem"; }
  /// Anonymous credentials of `security` ("plain", "explicit" or "implicit") on `host`.
  ftp::Credentials credentials(const std::string& security, const std::string& host = "localhost") const;

 private:
  std::shared_ptr<os::ChildProcess> start(const std::string& name, bool implicit, int& port);
  testing_support::TempDir dir_;
  std::shared_ptr<os::ChildProcess> explicit_server_;
  std::shared_ptr<os::ChildProcess> implicit_server_;
  int explicit_port_ = 0;
  int implicit_port_ = 0;
  std::uint64_t max_rate_ = 0;
  std::string failure_;
};

/// A test suite with one pair of servers for all its cases; SSL_CERT_FILE names their certificate.
class VsftpdSuite : public ::testing::Test {
 protected:
  static void SetUpTestSuite();
  static void TearDownTestSuite();
  void SetUp() override { ASSERT_TRUE(peer->started()) << peer->failure(); }

  static inline VsftpdPeer* peer = nullptr;
};

}  // namespace ftp_testing
