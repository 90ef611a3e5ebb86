#pragma once
/// The connect steps of each kind of server, as the router calls them when it opens a server location. Each
/// server backend implements the steps of its kind; the router decides when to connect and what to keep.

#include <cstdint>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>

#include "base/result.h"
#include "vfs/sessions.h"

namespace vfs {

/// The user's ssh configuration entry for one host text: the alias as typed and what it stands for.
struct SshHostEntry {
  std::string alias;
  std::string host;
  std::uint16_t port = 22;
  std::string user;
  std::optional<std::string> identity_file;

  friend bool operator==(const SshHostEntry&, const SshHostEntry&) = default;
};

/// The OAuth client of this build of the program.
struct DriveClientCredentials {
  std::string client_id;
  std::string client_secret;
};

/// The connect steps of each kind of server. Each step blocks for the whole attempt and bounds its own
/// connect time; `cancel` is raised when the caller gives the attempt up, and a step may then stop early
/// (its result is dropped either way). Failures carry the user-facing message unchanged to the caller.
///
/// Every step a build does not offer fails with kind `unsupported` and the default unsupported text, and
/// there is no Google Drive client, so each server kind plugs in its own steps.
class ServerConnectors {
 public:
  virtual ~ServerConnectors() = default;

  /// The user's ssh configuration entry whose alias equals `host` byte for byte, or a default entry (host
  /// the same text, port 22, the user from the environment); fails only when the configuration cannot be
  /// read.
  virtual base::Result<SshHostEntry> find_ssh_host(const std::string& host);
  /// Opens an SFTP session to the entry's host; the session answers `is_alive()` true.
  virtual base::Result<std::shared_ptr<SshSession>> connect_ssh(const SshHostEntry& entry, std::stop_token cancel);
  /// Closes a session that nobody else holds (at most 5 s) and waits for its background work. Default:
  /// drops it.
  virtual void close_ssh(std::shared_ptr<SshSession> session);

  /// Load the saved connection of `target` ("s3:", "webdav:" or "ftp:" + connection id) from the
  /// credential store, build the backend and prove it with one request (S3: lists the connection root;
  /// WebDAV: the address is a collection; FTP: logs in and lists the connection root). The backend answers
  /// `is_open()` true.
  virtual base::Result<std::shared_ptr<S3Session>> connect_s3(const std::string& target, std::stop_token cancel);
  virtual base::Result<std::shared_ptr<WebDavSession>> connect_webdav(const std::string& target,
                                                                      std::stop_token cancel);
  virtual base::Result<std::shared_ptr<FtpSession>> connect_ftp(const std::string& target, std::stop_token cancel);

  /// The OAuth client id and secret when both are configured and not empty. Default: none.
  virtual std::optional<DriveClientCredentials> drive_client_credentials();
  /// The account's saved refresh token, none when nothing is saved, or the credential store's failure.
  virtual base::Result<std::optional<std::string>> load_drive_refresh_token(const std::string& account);
  /// Builds the HTTPS client ("cannot start a secure connection: {}" on failure) and the Drive location of
  /// `account` over a client with no access token yet; the location answers `is_signed_in()` true.
  virtual base::Result<std::shared_ptr<DriveSession>> open_drive(const DriveClientCredentials& client,
                                                                 const std::string& refresh_token,
                                                                 const std::string& account);
  /// Asks the service for the account's information, which proves the sign-in.
  virtual base::Status check_drive(DriveSession& session, std::stop_token cancel);
};

}  // namespace vfs
