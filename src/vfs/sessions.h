#pragma once
/// What the router reads of each kind of server session beyond the location interface. Each server backend
/// implements its kind here; the router keeps open sessions by these types and never names a backend.

#include <cstdint>
#include <string>

#include "base/result.h"
#include "vfs/vfs.h"

namespace vfs {

/// An SFTP location of one host.
class SshSession : public Vfs {
 public:
  /// False once the session's ssh connection has ended. Immediate.
  virtual bool is_alive() const = 0;
};

/// A Google Drive location of one account.
class DriveSession : public Vfs {
 public:
  /// False once the sign-in has expired or been revoked. Immediate.
  virtual bool is_signed_in() const = 0;
};

/// An S3 location of one saved bucket.
class S3Session : public Vfs {
 public:
  virtual bool is_open() const = 0;
  virtual std::string endpoint() const = 0;
  virtual std::string bucket() const = 0;
  /// The connection's key prefix followed by `path` without its leading "/", after the S3 key checks; or
  /// the refusal. Immediate.
  virtual base::Result<std::string> object_key(const std::string& path) const = 0;
};

/// A WebDAV location of one saved server.
class WebDavSession : public Vfs {
 public:
  virtual bool is_open() const = 0;
  /// The server's address as saved (a URL).
  virtual std::string address() const = 0;
};

/// An FTP location of one saved connection.
class FtpSession : public Vfs {
 public:
  virtual bool is_open() const = 0;
  virtual std::string host() const = 0;
  virtual std::uint16_t port() const = 0;
  virtual std::string user() const = 0;
  /// The folder under which the connection's paths lie, as recorded when it connected.
  virtual std::string base_folder() const = 0;
  /// The normalised absolute "/"-path, or the refusal of `path`. Immediate.
  virtual base::Result<std::string> check_path(const std::string& path) const = 0;
};

}  // namespace vfs
