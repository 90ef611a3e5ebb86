#include "router/connect.h"

#include <set>
#include <type_traits>
#include <utility>

#include "router/router.h"
#include "vfs/vfs.h"

namespace router {
namespace {

constexpr std::string_view kSignInPrefix = "Not signed in to Google Drive as ";
constexpr std::string_view kSignInSuffix = ". Sign in from Edit Server";

/// The connect lock, or nothing when the caller gave up while waiting for it.
std::optional<runtime::FifoLock::Guard> take_connect_lock(Router& router, const std::stop_token& cancel) {
  if (!cancel.stop_possible()) return router.connect_lock().lock();
  return router.connect_lock().lock(cancel);
}

/// Steps 2 to 5 of a saved connection (the connect lock held): an open backend in the map is enough;
/// otherwise connect and keep the new backend, replacing what the map held.
template <class Session, class Lookup, class Connect>
base::Status connect_saved(SessionMap<Session>& map, const std::string& id, std::string_view target_prefix,
                           Lookup lookup, Connect connect, const std::stop_token& cancel) {
  if (lookup(map, id)) return {};
  auto session = connect(std::string(target_prefix) + id, cancel);
  if (!session) return base::fail(session.error());
  // An abandoned call keeps nothing: the new backend is dropped with this frame.
  if (cancel.stop_requested()) return base::cancelled();
  auto replaced = map.exchange(id, std::move(*session));
  if (!replaced) return base::fail(replaced.error());
  return {};
}

base::Status connect_drive(Router& router, const std::string& account, const std::stop_token& cancel) {
  if (gdrive_session(router, account)) return {};
  vfs::ServerConnectors& connectors = router.connectors();
  const auto client = connectors.drive_client_credentials();
  if (!client) return base::fail(base::ErrorKind::unsupported, std::string(kDriveNotSetUp));
  auto token = connectors.load_drive_refresh_token(account);
  if (!token) return base::fail(token.error());
  if (!*token) {
    return base::fail(base::ErrorKind::permission,
                      std::string(kSignInPrefix) + account + std::string(kSignInSuffix));
  }
  auto session = connectors.open_drive(*client, **token, account);
  if (!session) return base::fail(session.error());
  if (auto proven = connectors.check_drive(**session, cancel); !proven) return proven;
  if (cancel.stop_requested()) return base::cancelled();
  auto replaced = router.drive_sessions().exchange(account, std::move(*session));
  if (!replaced) return base::fail(replaced.error());
  return {};
}

base::Status connect_ssh(Router& router, const std::string& host, const std::stop_token& cancel) {
  // The fast path: an open session answers without waiting for a connection attempt elsewhere.
  if (ssh_session(router, host)) return {};
  vfs::ServerConnectors& connectors = router.connectors();
  auto entry = connectors.find_ssh_host(host);
  if (!entry) return base::fail(entry.error());

  auto guard = take_connect_lock(router, cancel);
  if (!guard) return base::cancelled();
  auto kept = session_map_get(router.ssh_sessions(), host);
  if (!kept) return base::fail(kept.error());
  if (*kept != nullptr && (*kept)->is_alive()) return {};
  kept->reset();

  auto session = connectors.connect_ssh(*entry, cancel);
  if (!session) return base::fail(session.error());
  if (cancel.stop_requested()) {
    connectors.close_ssh(std::move(*session));
    return base::cancelled();
  }
  std::shared_ptr<vfs::SshSession> fresh = *session;
  session->reset();
  auto replaced = router.ssh_sessions().exchange(host, fresh);
  if (!replaced) {
    connectors.close_ssh(std::move(fresh));
    return base::fail(replaced.error());
  }
  // New references to a session come only from the map, so once it is out of the map a count of one means
  // nobody else holds it: close it now, before the lock is released, so no ssh process is left behind.
  std::shared_ptr<vfs::SshSession> old = std::move(*replaced);
  if (old != nullptr && old.use_count() == 1) connectors.close_ssh(std::move(old));
  return {};
}

}  // namespace

base::Status backend_for_path(Router& router, const location::ParsedLocation& location, std::stop_token cancel) {
  if (const auto* ssh = location.get<location::ParsedLocation::Ssh>()) {
    return connect_ssh(router, std::string(ssh->host), cancel);
  }
  const auto* drive = location.get<location::ParsedLocation::GoogleDrive>();
  const auto* remote = location.get<location::ParsedLocation::Remote>();
  if (drive == nullptr && remote == nullptr) return {};

  auto guard = take_connect_lock(router, cancel);
  if (!guard) return base::cancelled();
  if (drive != nullptr) return connect_drive(router, std::string(drive->account), cancel);
  vfs::ServerConnectors& connectors = router.connectors();
  const std::string id(remote->connection_id);
  switch (remote->kind) {
    case location::RemoteKind::S3:
      return connect_saved(router.s3_sessions(), id, "s3:", s3_session,
                           [&](const std::string& target, const std::stop_token& token) {
                             return connectors.connect_s3(target, token);
                           },
                           cancel);
    case location::RemoteKind::WebDav:
      return connect_saved(router.webdav_sessions(), id, "webdav:", webdav_session,
                           [&](const std::string& target, const std::stop_token& token) {
                             return connectors.connect_webdav(target, token);
                           },
                           cancel);
    case location::RemoteKind::Ftp:
      return connect_saved(router.ftp_sessions(), id, "ftp:", ftp_session,
                           [&](const std::string& target, const std::stop_token& token) {
                             return connectors.connect_ftp(target, token);
                           },
                           cancel);
  }
  return {};
}

namespace {

/// Whether the map keeps a backend for `key` whose connection is gone.
template <class Session>
bool kept_and_lost(const SessionMap<Session>& map, const std::string& key) {
  auto kept = map.get(key);
  if (!kept || *kept == nullptr) return false;
  if constexpr (std::is_same_v<Session, vfs::SshSession>) {
    return !(*kept)->is_alive();
  } else {
    return !(*kept)->is_open();
  }
}

template <class Session>
base::Result<bool> kept_in(const SessionMap<Session>& map, const std::string& key) {
  auto kept = map.get(key);
  if (!kept) return base::fail(kept.error());
  return *kept != nullptr;
}

bool lost(const Router& router, const location::ParsedLocation& location) {
  if (const auto* ssh = location.get<location::ParsedLocation::Ssh>()) {
    return kept_and_lost(router.ssh_sessions(), std::string(ssh->host));
  }
  const auto* remote = location.get<location::ParsedLocation::Remote>();
  if (remote == nullptr) return false;
  const std::string id(remote->connection_id);
  switch (remote->kind) {
    case location::RemoteKind::S3: return kept_and_lost(router.s3_sessions(), id);
    case location::RemoteKind::WebDav: return kept_and_lost(router.webdav_sessions(), id);
    case location::RemoteKind::Ftp: return kept_and_lost(router.ftp_sessions(), id);
  }
  return false;
}

}  // namespace

std::size_t reconnect_lost(Router& router, const std::vector<std::string>& locations, std::stop_token cancel) {
  std::set<std::string> tried;
  std::size_t reconnected = 0;
  for (const std::string& text : locations) {
    if (cancel.stop_requested()) break;
    auto parsed = location::parse_location(text);
    if (!parsed) continue;
    auto root = location_root(*parsed);
    if (!root || !tried.insert(root->root_prefix).second) continue;
    if (!lost(router, *parsed)) continue;
    if (backend_for_path(router, *parsed, cancel)) ++reconnected;
  }
  return reconnected;
}

base::Status forget_session(Router& router, std::string_view key) {
  auto forget = [](auto& map, std::string_view rest) -> base::Status {
    auto removed = map.remove(std::string(rest));
    if (!removed) return base::fail(removed.error());
    return {};
  };
  if (key.starts_with("s3:")) return forget(router.s3_sessions(), key.substr(3));
  if (key.starts_with("webdav:")) return forget(router.webdav_sessions(), key.substr(7));
  if (key.starts_with("ftp:")) return forget(router.ftp_sessions(), key.substr(4));
  if (key.starts_with("gdrive:")) return forget(router.drive_sessions(), key.substr(7));
  auto removed = router.ssh_sessions().remove(std::string(key));
  if (!removed) return base::fail(removed.error());
  // Out of the map, a count of one means nobody else holds the session: close it (the map lock is released
  // by now). A session still in use ends when its last user lets it go.
  std::shared_ptr<vfs::SshSession> session = std::move(*removed);
  if (session != nullptr && session.use_count() == 1) router.connectors().close_ssh(std::move(session));
  return {};
}

}  // namespace router

namespace router {

base::Status renew_session(Router& router, std::string_view key) {
  struct Kind {
    std::string_view key_prefix;
    std::string_view location_prefix;
  };
  static constexpr Kind kKinds[] = {{"s3:", "s3://"}, {"webdav:", "webdav://"}, {"ftp:", "ftp://"}};
  std::optional<std::string> location;
  bool kept = false;
  for (const Kind& kind : kKinds) {
    if (!key.starts_with(kind.key_prefix)) continue;
    const std::string id(key.substr(kind.key_prefix.size()));
    location = std::string(kind.location_prefix) + id + "/";
    base::Result<bool> found = kind.key_prefix == "s3:"       ? kept_in(router.s3_sessions(), id)
                               : kind.key_prefix == "webdav:" ? kept_in(router.webdav_sessions(), id)
                                                              : kept_in(router.ftp_sessions(), id);
    if (!found) return base::fail(found.error());
    kept = *found;
  }
  if (auto forgotten = forget_session(router, key); !forgotten) return forgotten;
  if (!kept || !location) return {};
  auto parsed = location::parse_location(*location);
  if (!parsed) return {};
  // The save itself succeeded: a server that does not answer now is reported by its next use.
  (void)backend_for_path(router, *parsed);
  return {};
}

}  // namespace router
