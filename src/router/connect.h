#pragma once
/// Opening server connections: `backend_for_path` makes sure the backend of a server location is open and
/// kept in the router's maps before the location is used. It is the one place where connections are made;
/// every other router operation only looks a kept backend up and answers "not connected" without one.
///
/// All connection attempts of all kinds run one at a time under the router's connect lock (a first-in
/// first-out lock held across the whole attempt), so two callers never connect one server twice; callers
/// for different servers wait for each other too, which is why every connector bounds its own connect
/// time. An open SSH session is found without the connect lock, so it answers at once even while another
/// attempt runs. The map locks are held only for one lookup or one insertion.
///
/// How each kind of server is reached (the ssh client, the credential store, HTTP clients) is behind
/// `vfs::ServerConnectors`, which the server backends implement; the router only decides when to connect
/// and what to keep.

#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "location/location.h"
#include "router/sessions.h"
#include "vfs/connectors.h"

namespace router {

class Router;

inline constexpr std::string_view kDriveNotSetUp = "Google Drive is not set up in this build of Plovik";

/// Makes sure the backend of `location` is open. Local, device, archive, Recycle Bin and virtual-root
/// locations need nothing and succeed at once without any lock. For a server location:
/// - SSH: an open session of the host is found without the connect lock; otherwise the host's ssh entry is
///   read, and under the connect lock the map is looked at again and, when still without an open session,
///   a new one is connected and kept. A replaced session that nobody else holds is closed (and the close
///   awaited) before the call succeeds.
/// - S3, WebDAV, FTP (keyed by connection id) and Google Drive (keyed by account): under the connect lock,
///   an open backend succeeds; otherwise a new one is connected and kept, replacing a closed one.
/// Failures: the connect steps' messages unchanged, `kDriveNotSetUp`, "Not signed in to Google Drive as
/// {account}. Sign in from Edit Server", "poisoned lock: another task failed inside".
/// A failed attempt leaves the maps as they were. When `cancel` is raised while the call waits for the
/// connect lock or connects, it ends with kind `cancelled`, holds no lock and keeps nothing it connected.
[[nodiscard]] base::Status backend_for_path(Router& router, const location::ParsedLocation& location,
                                          std::stop_token cancel = {});

/// Connects again each server of `locations` whose kept backend lost its connection: an SSH session whose
/// ssh has ended, an S3, WebDAV or FTP backend whose open flag was cleared. A server with no kept backend
/// (never opened, disconnected or removed) stays as it is, so a refresh never opens what the user closed.
/// Each server is tried once, in the order given, through `backend_for_path`; a failed attempt leaves the
/// lost backend in place, so the next use reports the loss again. Answers how many servers were reconnected.
std::size_t reconnect_lost(Router& router, const std::vector<std::string>& locations, std::stop_token cancel = {});

/// After a saved connection's details changed: drops the kept backend of `key` (as `forget_session`) and,
/// when one was kept, connects the server again with the saved details, so that the tabs showing it go on
/// working instead of finding it gone. A failed reconnection keeps nothing, and the next use of the server
/// reports it not connected; only a poisoned map lock fails the call.
[[nodiscard]] base::Status renew_session(Router& router, std::string_view key);

/// Removes the kept backend of `key` ("s3:", "webdav:" or "ftp:" + connection id, "gdrive:" + account, or
/// an SSH host) from the router's maps. A backend still in use lives on until its users let it go; an SSH
/// session that nobody else holds is closed with `vfs::ServerConnectors::close_ssh` before the call returns.
[[nodiscard]] base::Status forget_session(Router& router, std::string_view key);

}  // namespace router
