/*
 * Turns a location into the backend that serves it, together with the root that converts between
 * that backend's paths and full locations. `resolve_backend` picks the backend by kind: one of the
 * router's own, a connected session, an opened archive or a list of a server's shares. The session
 * lookups hand out only sessions that report themselves usable and otherwise fail with a message
 * for the user; they do not connect. `ArchiveCache` keeps recently used archives open under one
 * lock, so repeated lookups share a backend.
 */
#include "router/resolve.h"

#include <algorithm>

#include "router/router.h"

namespace router {
namespace {

constexpr std::string_view kLocalPrefix = "local://";
constexpr std::string_view kPoisoned = runtime::kPoisonedLockMessage;

base::Error not_connected(std::string message) { return {base::ErrorKind::unreachable, std::move(message)}; }

std::string server_name(location::RemoteKind kind) {
  switch (kind) {
    case location::RemoteKind::S3: return "S3";
    case location::RemoteKind::WebDav: return "WebDAV";
    case location::RemoteKind::Ftp: return "FTP";
  }
  return {};
}

// Shared by the S3, WebDAV and FTP lookups. A failed lookup in the map keeps its own error, while
// a missing session and a closed one give the same "not connected" answer. The null test must come
// first, as `is_open` is called through the pointer.
template <class Session>
base::Result<std::shared_ptr<Session>> remote_session(const SessionMap<Session>& map, const std::string& id,
                                                      location::RemoteKind kind) {
  auto found = map.get(id);
  if (!found) return base::fail(found.error());
  if (*found == nullptr || !(*found)->is_open()) {
    return base::fail(not_connected(server_name(kind) + ": not connected. Open the location again to reconnect"));
  }
  return std::move(*found);
}

/// A server and the shares in its list are served by the read-only list of shares: nothing there connects a
/// share or can change one. Opening a share is `Router::resolve`'s, which connects it and answers its
/// folder on this computer.
base::Result<ResolvedLocation> resolve_smb(const Router& router, const location::ParsedLocation::Smb& smb) {
  ResolvedLocation resolved;
  // The cast assigns just the root part of the result; the backend is filled in on its own. The
  // location is built from an SMB value, so its root is present.
  static_cast<LocationRoot&>(resolved) = *location_root(location::ParsedLocation{smb});
  resolved.backend = std::make_shared<ServerSharesFs>(std::string(smb.server), router.list_shares());
  return resolved;
}

}  // namespace

std::string LocationRoot::location_of(std::string_view backend_path) const {
  std::string text = root_prefix;
  if (slash_rooted && !backend_path.empty() && backend_path.front() != '/') text.push_back('/');
  text.append(backend_path);
  return text;
}

// Empty for a virtual root and filled for each other kind; callers that dereference the result
// rule out virtual roots first. std::visit needs an overload for every alternative, so a new kind
// of location does not compile until it is given a root here.
std::optional<LocationRoot> location_root(const location::ParsedLocation& parsed) {
  struct Visitor {
    std::optional<LocationRoot> operator()(const location::ParsedLocation::Local& l) const {
      return LocationRoot{std::string(kLocalPrefix), std::string(l.path), false};
    }
    std::optional<LocationRoot> operator()(const location::ParsedLocation::Device& d) const {
      return LocationRoot{"device://", std::string(d.rest), false};
    }
    std::optional<LocationRoot> operator()(const location::ParsedLocation::Ssh& s) const {
      return LocationRoot{"ssh://" + std::string(s.host), std::string(s.path), true};
    }
    std::optional<LocationRoot> operator()(const location::ParsedLocation::GoogleDrive& g) const {
      return LocationRoot{"gdrive://" + std::string(g.account), std::string(g.path), true};
    }
    std::optional<LocationRoot> operator()(const location::ParsedLocation::Remote& r) const {
      return LocationRoot{std::string(location::remote_prefix(r.kind)) + std::string(r.connection_id),
                          std::string(r.path), true};
    }
    std::optional<LocationRoot> operator()(const location::ParsedLocation::Archive& a) const {
      return LocationRoot{"zip://" + std::string(a.archive_path) + "::", std::string(a.inner_path), true};
    }
    std::optional<LocationRoot> operator()(const location::ParsedLocation::RecycleBin& b) const {
      return LocationRoot{"recycle-bin://", std::string(b.rest), false};
    }
    std::optional<LocationRoot> operator()(const location::ParsedLocation::VirtualRoot&) const { return std::nullopt; }
    std::optional<LocationRoot> operator()(const location::ParsedLocation::Smb& s) const {
      return LocationRoot{"smb://" + std::string(s.server), std::string(s.path), true};
    }
  };
  return std::visit(Visitor{}, parsed.value);
}

base::Result<ResolvedLocation> resolve_backend(const Router& router, const location::ParsedLocation& location) {
  if (const auto* root = location.get<location::ParsedLocation::VirtualRoot>()) {
    return base::fail(base::ErrorKind::invalid_input,
                      "Choose a folder in " + std::string(location::virtual_root_name(root->root)));
  }
  if (const auto* smb = location.get<location::ParsedLocation::Smb>()) return resolve_smb(router, *smb);
  // The lambda brings the different session types to one result type, so a failure or a null
  // backend is handled once below for all kinds.
  auto backend = [&]() -> base::Result<std::shared_ptr<vfs::Vfs>> {
    if (location.get<location::ParsedLocation::Local>()) return router.local();
    if (location.get<location::ParsedLocation::Device>()) return router.devices();
    if (location.get<location::ParsedLocation::RecycleBin>()) return router.recycle_bin();
    if (const auto* ssh = location.get<location::ParsedLocation::Ssh>()) {
      return ssh_session(router, std::string(ssh->host));
    }
    if (const auto* drive = location.get<location::ParsedLocation::GoogleDrive>()) {
      return gdrive_session(router, std::string(drive->account));
    }
    if (const auto* archive = location.get<location::ParsedLocation::Archive>()) {
      return archive_backend(router, std::string(archive->archive_path));
    }
    // Remote is the one kind left at this point, which keeps the dereference valid.
    const auto& remote = *location.get<location::ParsedLocation::Remote>();
    const std::string id(remote.connection_id);
    switch (remote.kind) {
      case location::RemoteKind::S3: return s3_session(router.s3_sessions(), id);
      case location::RemoteKind::WebDav: return webdav_session(router.webdav_sessions(), id);
      case location::RemoteKind::Ftp: return ftp_session(router.ftp_sessions(), id);
    }
    return base::fail(base::ErrorKind::other, "unknown server kind");
  }();
  if (!backend) return base::fail(backend.error());
  // A null backend without an error means the router has none for this kind. Sessions were already
  // tested for null by their own lookups.
  if (*backend == nullptr) return base::fail(base::ErrorKind::unsupported, vfs::default_unsupported());
  ResolvedLocation resolved;
  static_cast<LocationRoot&>(resolved) = *location_root(location);
  resolved.backend = std::move(*backend);
  return resolved;
}

base::Result<ResolvedLocation> resolve_backend(const Router& router, std::string_view text) {
  auto parsed = location::parse_location(text);
  if (!parsed) return base::fail(parsed.error());
  return resolve_backend(router, *parsed);
}

// Tells a host with no session apart from one whose connection dropped, so the message can say
// which. The caller gets shared ownership, and the session object outlives its entry in the map
// for as long as the caller holds it.
base::Result<std::shared_ptr<vfs::SshSession>> ssh_session(const Router& router, const std::string& host) {
  auto found = session_map_get(router.ssh_sessions(), host);
  if (!found) return base::fail(found.error());
  if (*found == nullptr) {
    return base::fail(not_connected("Not connected to " + host +
                                    ". Open the location again or press Ctrl+Shift+S to connect."));
  }
  if (!(*found)->is_alive()) {
    return base::fail(not_connected("Connection to " + host + " lost. Open the location again to reconnect."));
  }
  return std::move(*found);
}

base::Result<std::shared_ptr<vfs::DriveSession>> gdrive_session(const Router& router, const std::string& account) {
  auto found = router.drive_sessions().get(account);
  if (!found) return base::fail(found.error());
  if (*found == nullptr) {
    return base::fail(
        not_connected("Not connected to Google Drive as " + account + ". Open the location again to connect."));
  }
  // Reported as a permission failure and not as unreachable: the session exists, but the cure is
  // to sign in again, not to reopen the location.
  if (!(*found)->is_signed_in()) {
    return base::fail(base::ErrorKind::permission,
                      "Google Drive sign-in has expired or was revoked. Sign in again from Edit Server");
  }
  return std::move(*found);
}

// Takes the map instead of the router, so `Router::remote_root_label` can pass its own member.
base::Result<std::shared_ptr<vfs::S3Session>> s3_session(const SessionMap<vfs::S3Session>& map,
                                                        const std::string& id) {
  return remote_session(map, id, location::RemoteKind::S3);
}

base::Result<std::shared_ptr<vfs::WebDavSession>> webdav_session(const SessionMap<vfs::WebDavSession>& map,
                                                                 const std::string& id) {
  return remote_session(map, id, location::RemoteKind::WebDav);
}

base::Result<std::shared_ptr<vfs::FtpSession>> ftp_session(const SessionMap<vfs::FtpSession>& map,
                                                          const std::string& id) {
  return remote_session(map, id, location::RemoteKind::Ftp);
}

base::Result<std::shared_ptr<vfs::Vfs>> archive_backend(const Router& router, const std::string& archive_path) {
  return router.archives().get(archive_path);
}

// Reduces an address to its host for display. The authority "user:pw@nas:8443" loses everything up
// to the "@" and then the port, leaving "nas", so credentials do not reach the label. An address
// without a scheme or host gives "WebDAV".
std::string webdav_label(std::string_view address) {
  const std::size_t scheme_end = address.find("://");
  if (scheme_end == std::string_view::npos || scheme_end == 0) return "WebDAV";
  std::string_view authority = address.substr(scheme_end + 3);
  // The path is cut off before the search for "@", or an "@" in a folder name would be taken for
  // the end of the user part.
  authority = authority.substr(0, authority.find_first_of("/?#"));
  if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) authority = authority.substr(at + 1);
  std::string_view host;
  // An IPv6 host contains colons, so it is cut at its closing bracket instead: "[::1]:80" gives
  // "[::1]". Without a closing bracket the host stays empty and the fallback applies.
  if (!authority.empty() && authority.front() == '[') {
    const std::size_t close = authority.find(']');
    host = close == std::string_view::npos ? std::string_view() : authority.substr(0, close + 1);
  } else {
    host = authority.substr(0, authority.find(':'));
  }
  return host.empty() ? std::string("WebDAV") : std::string(host);
}

// Entries are ordered from least to most recently used. With a, b and c cached, asking for a moves
// it to the back, giving b, c, a, and b is the next to go. The lock is held while an archive
// opens, so two callers asking for the same path open it once, and callers for other paths wait
// meanwhile.
base::Result<std::shared_ptr<vfs::Vfs>> ArchiveCache::get(const std::string& archive_path) {
  auto guard = lock_.lock();
  if (guard.poisoned()) return base::fail(base::ErrorKind::other, std::string(kPoisoned));
  const auto found = std::find_if(entries_.begin(), entries_.end(),
                                  [&](const auto& entry) { return entry.first == archive_path; });
  if (found != entries_.end()) {
    // The entry is moved out first because erasing it invalidates `found`.
    auto entry = std::move(*found);
    entries_.erase(found);
    entries_.push_back(std::move(entry));
    return entries_.back().second;
  }
  if (!open_) return base::fail(base::ErrorKind::unsupported, vfs::default_unsupported());
  auto opened = open_(archive_path);
  if (!opened) return base::fail(opened.error());
  // Room is made only after a successful open, so a failed one neither evicts an archive nor is
  // remembered, and the next call tries again. Callers still holding the evicted backend keep it
  // alive.
  if (entries_.size() >= kCapacity) entries_.erase(entries_.begin());
  entries_.emplace_back(archive_path, *opened);
  return std::move(*opened);
}

// Lists the least recently used path first and leaves that order untouched. A poisoned lock gives
// an empty list, since there is no error to return.
std::vector<std::string> ArchiveCache::paths() const {
  std::vector<std::string> paths;
  auto guard = lock_.lock();
  if (guard.poisoned()) return paths;
  for (const auto& entry : entries_) paths.push_back(entry.first);
  return paths;
}

}  // namespace router
