/*
 * Gathers the sidebar's rows into one value by asking the router, and through it every session it
 * keeps, for places. `sidebar` drives the work: it reads places and volumes first, passes those
 * volumes on to `sidebar_devices`, and last collects capabilities for the paths found.
 * `sidebar_devices` puts this computer in front and then lets `add_sessions` turn each session map
 * into rows. Backend paths become location texts in `backend_roots`, so the later capability
 * lookup can hand them straight to the router.
 */
#include "router/sidebar.h"

#include <utility>

#include "router/resolve.h"
#include "router/router.h"

namespace router {
namespace {

/// Adds one entry per session of `map`, in key order; each backend is asked for its places in turn, with
/// no map lock held.
template <class Session, class Entry>
void add_sessions(std::vector<SidebarDevice>& devices, const SessionMap<Session>& map, Entry entry) {
  for (const auto& [key, session] : snapshot_sessions(map)) devices.push_back(entry(key, *session));
}

}  // namespace

std::vector<vfs::Place> backend_roots(vfs::Vfs& backend, const std::string& prefix) {
  std::vector<vfs::Place> roots = backend.places();
  for (vfs::Place& root : roots) root.path = prefix + root.path;
  return roots;
}

std::vector<vfs::Place> local_roots(Router& router, const std::vector<vfs::Volume>& volumes) {
  std::vector<vfs::Place> roots;
  for (vfs::Place& place : router.places()) {
    // Places of other kinds stay out of the device's roots; `sidebar` still reports them in its
    // own list of places.
    if (place.kind == "home") roots.push_back(std::move(place));
  }
  for (const vfs::Volume& volume : volumes) roots.push_back({"volume", volume.name, volume.path});
  for (vfs::Place& place : router.device_places(router.cached_devices())) roots.push_back(std::move(place));
  return roots;
}

std::vector<SidebarDevice> sidebar_devices(Router& router, const std::vector<vfs::Volume>& volumes,
                                           const std::optional<std::string>& computer_name) {
  std::vector<SidebarDevice> devices;
  const bool named = computer_name && !computer_name->empty();
  devices.push_back({"local", "local", named ? *computer_name : std::string(kThisComputer), true,
                     local_roots(router, volumes)});
  // A session that is no longer alive still gets a row and is still asked for its places; only
  // `connected` tells the difference.
  add_sessions(devices, router.ssh_sessions(), [](const std::string& host, vfs::SshSession& session) {
    return SidebarDevice{"ssh", host, host, session.is_alive(), backend_roots(session, "ssh://" + host)};
  });
  add_sessions(devices, router.drive_sessions(), [](const std::string& account, vfs::DriveSession& session) {
    return SidebarDevice{"gdrive", "gdrive:" + account, account, session.is_signed_in(),
                         backend_roots(session, "gdrive://" + account)};
  });
  add_sessions(devices, router.s3_sessions(), [](const std::string& id, vfs::S3Session& session) {
    // The bucket is only the displayed name. Two connections to one bucket look alike but keep
    // different ids, and their roots are built from the id.
    return SidebarDevice{"s3", "s3:" + id, session.bucket(), session.is_open(), backend_roots(session, "s3://" + id)};
  });
  add_sessions(devices, router.webdav_sessions(), [](const std::string& id, vfs::WebDavSession& session) {
    return SidebarDevice{"webdav", "webdav:" + id, webdav_label(session.address()), session.is_open(),
                         backend_roots(session, "webdav://" + id)};
  });
  add_sessions(devices, router.ftp_sessions(), [](const std::string& id, vfs::FtpSession& session) {
    return SidebarDevice{"ftp", "ftp:" + id, session.host(), session.is_open(), backend_roots(session, "ftp://" + id)};
  });
  return devices;
}

Sidebar sidebar(Router& router, const std::optional<std::string>& computer_name) {
  Sidebar answer;
  answer.places = router.places();
  answer.volumes = router.volumes();
  answer.devices = sidebar_devices(router, answer.volumes, computer_name);
  auto add = [&](const std::string& location) {
    // The test comes before the call because `emplace` would evaluate `router.capabilities` even
    // for a key already present. A home folder that is both a place and a root of this computer is
    // asked about once.
    if (!answer.capabilities.contains(location)) answer.capabilities.emplace(location, router.capabilities(location));
  };
  for (const vfs::Place& place : answer.places) add(place.path);
  for (const vfs::Volume& volume : answer.volumes) add(volume.path);
  for (const SidebarDevice& device : answer.devices) {
    for (const vfs::Place& root : device.roots) add(root.path);
  }
  return answer;
}

void serialize_sidebar(base::JsonWriter& out, const Sidebar& sidebar) { base::write_json_value(out, sidebar); }

}  // namespace router
