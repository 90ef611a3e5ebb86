/*
 * The answers a server kind gets for the connect steps it does not override. They look at none of
 * their arguments and return at once: the steps that can fail do so with `unsupported`, and the
 * other two answer no credentials or just let the session go.
 */
#include "vfs/connectors.h"

namespace vfs {
namespace {

// Returns the bare unexpected value, which converts to a `Status` as well as to each `Result` type
// used below.
tl::unexpected<base::Error> not_offered() { return base::fail(base::ErrorKind::unsupported, default_unsupported()); }

}  // namespace

base::Result<SshHostEntry> ServerConnectors::find_ssh_host(const std::string&) { return not_offered(); }

base::Result<std::shared_ptr<SshSession>> ServerConnectors::connect_ssh(const SshHostEntry&, std::stop_token) {
  return not_offered();
}

// The parameter is taken by value, so this reference ends with the call.
void ServerConnectors::close_ssh(std::shared_ptr<SshSession>) {}

base::Result<std::shared_ptr<S3Session>> ServerConnectors::connect_s3(const std::string&, std::stop_token) {
  return not_offered();
}

base::Result<std::shared_ptr<WebDavSession>> ServerConnectors::connect_webdav(const std::string&, std::stop_token) {
  return not_offered();
}

base::Result<std::shared_ptr<FtpSession>> ServerConnectors::connect_ftp(const std::string&, std::stop_token) {
  return not_offered();
}

std::optional<DriveClientCredentials> ServerConnectors::drive_client_credentials() { return std::nullopt; }

// Fails rather than answering none, which would mean that the account has no saved token.
base::Result<std::optional<std::string>> ServerConnectors::load_drive_refresh_token(const std::string&) {
  return not_offered();
}

base::Result<std::shared_ptr<DriveSession>> ServerConnectors::open_drive(const DriveClientCredentials&,
                                                                         const std::string&, const std::string&) {
  return not_offered();
}

base::Status ServerConnectors::check_drive(DriveSession&, std::stop_token) { return not_offered(); }

}  // namespace vfs
