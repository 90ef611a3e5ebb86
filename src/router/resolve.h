#pragma once
/// Resolution: a location text to the backend that serves it, the inner path that backend understands, and
/// the root prefix that turns the backend's paths back into location texts. Also the session lookups with
/// their messages and the cache of opened archives.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"
#include "location/location.h"
#include "router/sessions.h"
#include "runtime/poison_lock.h"
#include "vfs/vfs.h"

namespace router {

class Router;

/// The root prefix and inner path of a location, without its backend.
struct LocationRoot {
  std::string root_prefix;
  std::string inner_path;
  /// The backend's paths begin with "/" (servers, archives); one that does not gets a "/" after the prefix
  /// so that the joined text parses back to the same path ("ssh://box" + "~/x" gives "ssh://box/~/x").
  bool slash_rooted = false;

  /// `root_prefix` + `backend_path`, with the separator `slash_rooted` asks for.
  std::string location_of(std::string_view backend_path) const;

  friend bool operator==(const LocationRoot&, const LocationRoot&) = default;
};

/// Per kind: "local://" + path, "device://" + rest, "ssh://" + host, "gdrive://" + account, kind prefix +
/// connection id, "zip://" + archive + "::", "recycle-bin://" + rest. None for a virtual root.
std::optional<LocationRoot> location_root(const location::ParsedLocation& parsed);

struct ResolvedLocation : LocationRoot {
  std::shared_ptr<vfs::Vfs> backend;
};

/// Finds the backend of a parsed location. Fails with the session messages below, or "Choose a folder in
/// This PC" / "Choose a folder in Network" for a virtual root.
[[nodiscard]] base::Result<ResolvedLocation> resolve_backend(const Router& router,
                                                             const location::ParsedLocation& location);

/// Parses `text` and finds its backend; fails with the parse message too.
[[nodiscard]] base::Result<ResolvedLocation> resolve_backend(const Router& router, std::string_view text);

/// "Not connected to {host}. Open the location again or press Ctrl+Shift+S to connect." when absent;
/// "Connection to {host} lost. Open the location again to reconnect." when its connection has ended (the
/// dead entry stays).
[[nodiscard]] base::Result<std::shared_ptr<vfs::SshSession>> ssh_session(const Router& router,
                                                                       const std::string& host);

/// "Not connected to Google Drive as {account}. Open the location again to connect." when absent; "Google
/// Drive sign-in has expired or was revoked. Sign in again from Edit Server" when signed out.
[[nodiscard]] base::Result<std::shared_ptr<vfs::DriveSession>> gdrive_session(const Router& router,
                                                                             const std::string& account);

/// "S3: not connected. Open the location again to reconnect" when absent or closed; likewise "WebDAV" and
/// "FTP".
[[nodiscard]] base::Result<std::shared_ptr<vfs::S3Session>> s3_session(const SessionMap<vfs::S3Session>& map,
                                                                      const std::string& id);
[[nodiscard]] base::Result<std::shared_ptr<vfs::WebDavSession>> webdav_session(
    const SessionMap<vfs::WebDavSession>& map, const std::string& id);
[[nodiscard]] base::Result<std::shared_ptr<vfs::FtpSession>> ftp_session(const SessionMap<vfs::FtpSession>& map,
                                                                       const std::string& id);

/// The archive backend of `archive_path` from the router's archive cache.
[[nodiscard]] base::Result<std::shared_ptr<vfs::Vfs>> archive_backend(const Router& router,
                                                                    const std::string& archive_path);

/// The display label of a WebDAV server: the host of its address, or "WebDAV" when it has none.
std::string webdav_label(std::string_view address);

/// Makes the backend of one archive file. It must not open or read the file: errors about the file appear
/// when the backend is first used. The format is the opener's to take from the file name.
using ArchiveOpener = std::function<base::Result<std::shared_ptr<vfs::Vfs>>(const std::string& archive_path)>;

/// The eight most recently used archive backends, least recently used first, behind one lock.
class ArchiveCache {
 public:
  static constexpr std::size_t kCapacity = 8;

  explicit ArchiveCache(ArchiveOpener open) : open_(std::move(open)) {}

  /// The cached backend of `archive_path` (byte equality), moved to the most recent end; else a new one,
  /// appended, dropping the least recently used when eight were held. A failed open adds nothing. Fails
  /// with "poisoned lock: another task failed inside" once an opener failed inside the lock.
  base::Result<std::shared_ptr<vfs::Vfs>> get(const std::string& archive_path);

  /// The cached archive paths, least recently used first.
  std::vector<std::string> paths() const;

 private:
  ArchiveOpener open_;
  mutable runtime::PoisonLock lock_;
  std::vector<std::pair<std::string, std::shared_ptr<vfs::Vfs>>> entries_;
};

}  // namespace router
