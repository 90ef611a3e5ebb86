#pragma once
/// The sidebar's model in one answer: the places and volumes of this computer, this computer and every open
/// server connection with the folders it opens at, and the capabilities of every location named, so that
/// the interface can enable a sidebar row's actions without asking again.
///
/// Building it opens no connection, changes nothing and never fails. Portable devices come from the
/// router's discovery cache, which refreshes in the background; building never waits for a device.

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/json_shape.h"
#include "base/json_write.h"
#include "vfs/interface_records.h"
#include "vfs/records_json.h"
#include "vfs/vfs.h"

namespace vfs {

/// The JSON form of `Place`: {"kind","name","path"}.
constexpr auto json_shape(const Place*) {
  using base::json_member;
  return base::json_record<Place>("Place", base::JsonForms::object, json_member<&Place::kind>("kind"),
                                  json_member<&Place::name>("name"), json_member<&Place::path>("path"));
}

/// The JSON form of `Volume`: {"name","path","device","file_system","total","free","removable","kind"}.
constexpr auto json_shape(const Volume*) {
  using base::json_member;
  return base::json_record<Volume>(
      "Volume", base::JsonForms::object, json_member<&Volume::name>("name"), json_member<&Volume::path>("path"),
      json_member<&Volume::device>("device"), json_member<&Volume::file_system>("file_system"),
      json_member<&Volume::total>("total"), json_member<&Volume::free>("free"),
      json_member<&Volume::removable>("removable"), json_member<&Volume::kind>("kind"));
}

}  // namespace vfs

namespace router {

class Router;

/// The name of this computer when its own cannot be read or is empty.
inline constexpr std::string_view kThisComputer = "This Computer";

/// This computer or one open server connection.
struct SidebarDevice {
  std::string kind;  ///< "local", "ssh", "gdrive", "s3", "webdav" or "ftp"
  /// "local"; the SSH host; otherwise the kind, ":" and the account or connection id: the key under which
  /// the router keeps the connection.
  std::string id;
  std::string name;
  bool connected = false;
  std::vector<vfs::Place> roots;  ///< complete location strings

  friend bool operator==(const SidebarDevice&, const SidebarDevice&) = default;
};

constexpr auto json_shape(const SidebarDevice*) {
  using base::json_member;
  return base::json_record<SidebarDevice>(
      "SidebarDevice", base::JsonForms::object, json_member<&SidebarDevice::kind>("kind"),
      json_member<&SidebarDevice::id>("id"), json_member<&SidebarDevice::name>("name"),
      json_member<&SidebarDevice::connected>("connected"), json_member<&SidebarDevice::roots>("roots"));
}

/// The answer of the `sidebar` command.
struct Sidebar {
  /// One member per distinct location string named in the places, volumes and device roots.
  std::map<std::string, vfs::Capabilities> capabilities;
  std::vector<vfs::Place> places;
  std::vector<vfs::Volume> volumes;
  std::vector<SidebarDevice> devices;  ///< this computer first, then the server connections
  bool can_unmount = true;
  bool can_restore_trash = true;
};

constexpr auto json_shape(const Sidebar*) {
  using base::json_member;
  return base::json_record<Sidebar>(
      "Sidebar", base::JsonForms::object, json_member<&Sidebar::capabilities>("capabilities"),
      json_member<&Sidebar::places>("places"), json_member<&Sidebar::volumes>("volumes"),
      json_member<&Sidebar::devices>("devices"), json_member<&Sidebar::can_unmount>("can_unmount"),
      json_member<&Sidebar::can_restore_trash>("can_restore_trash"));
}

/// `backend`'s places with `prefix` put in front of each path, kind and name unchanged, in its order.
std::vector<vfs::Place> backend_roots(vfs::Vfs& backend, const std::string& prefix);

/// The roots of this computer: the "home" places of `Router::places`, one {"volume", name, path} per
/// volume of `volumes` in order, then the portable devices of the discovery cache (which registers them
/// with the device location and may start a background refresh).
std::vector<vfs::Place> local_roots(Router& router, const std::vector<vfs::Volume>& volumes);

/// This computer, named `computer_name` ("This Computer" when none or empty), then the SSH, Google Drive,
/// S3, WebDAV and FTP connections, each group in byte order of its key, connected or not.
std::vector<SidebarDevice> sidebar_devices(Router& router, const std::vector<vfs::Volume>& volumes,
                                           const std::optional<std::string>& computer_name);

/// The whole model: `Router::places` and `Router::volumes` unchanged, the devices, and the capabilities
/// of every location named. Never fails.
Sidebar sidebar(Router& router, const std::optional<std::string>& computer_name);

/// Appends the sidebar's JSON form.
void serialize_sidebar(base::JsonWriter& out, const Sidebar& sidebar);

}  // namespace router
