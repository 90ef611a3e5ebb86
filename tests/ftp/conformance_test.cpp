// The FTP location under the shared conformance suite, against a private vsftpd on loopback with an
// explicit TLS login, every case in its own folder under the writable "pub".

#include <cstdlib>
#include <memory>

#include "ftp/ftp_fs.h"
#include "vfs/conformance_suite.h"
#include "vsftpd_peer.h"

namespace vfs_testing {
namespace {

// One pair of servers serves every case: each case works in a fresh folder of its own.
ConformanceSetup open_ftp() {
  static ftp_testing::VsftpdPeer peer;
  EXPECT_TRUE(peer.started()) << peer.failure();
  setenv("SSL_CERT_FILE", peer.certificate().c_str(), 1);
  auto config = ftp::protocol::tls_client_config();
  EXPECT_TRUE(config.has_value());
  auto location = ftp::connect(peer.credentials("explicit"),
                               std::make_shared<ftp::protocol::Connector>(*config), runtime::task_pool());
  EXPECT_TRUE(location.has_value()) << location.error().message;
  return ConformanceSetup{location.value_or(nullptr), "/pub", {}};
}

// A command is one line, so the name with a line break is refused, and a backslash, which some servers
// read as a separator. Renaming is declared absent by the capabilities (FTP has no rename that refuses to
// overwrite), and the cases take that declaration. Documented exception: FTP cannot delete conditionally,
// so the clean-up of a failed copy's output refuses, saying whether a file it uploaded there is whole, and
// leaves the output for the user (the FTP location's own tests hold that refusal).
INSTANTIATE_TEST_SUITE_P(FtpFs, ConformanceTest,
                         ::testing::Values(ConformanceTarget{"vsftpd",
                                                             open_ftp,
                                                             {"CleanupRemovesAFolderOfOutput",
                                                              "AFailedTransferWriteLeavesNothing"},
                                                             {"newline", "backslash"}}),
                         conformance_target_name);

}  // namespace
}  // namespace vfs_testing
