// This PC and Network: their listings, put together from the local volumes, the local network places and
// the two discovery caches, and the entries of the roots themselves.
#include "router/virtual_roots.h"

#include <algorithm>
#include <unordered_set>
#include <utility>

#include "os/text_case.h"
#include "router/router.h"

namespace router {
namespace {

constexpr std::string_view kLocalPrefix = "local://";

// The emptiness test keeps `front()` from being called on an empty string; an empty name is then
// refused all the same, since it holds no backslash. A folder at "/media/usb" is refused for its
// leading slash.
bool is_portable_device(const vfs::DeviceItem& item) {
  return item.is_folder && (item.parsing_name.empty() || item.parsing_name.front() != '/') &&
         item.parsing_name.find('\\') != std::string::npos;
}

/// The rows kept of a network enumeration: sorted by lower-cased name (byte order; equal keys keep their
/// order), the first `kMaxNetworkRows` of them, so a large network always shows the same rows.
std::vector<vfs::Place> first_network_rows(std::vector<vfs::Place> places) {
  // Each key is computed once here instead of in every comparison. `std::move` only casts, so the
  // place gives up its name when the pair is built, after `lower_case` has read it.
  std::vector<std::pair<std::string, vfs::Place>> keyed;
  keyed.reserve(places.size());
  for (vfs::Place& place : places) keyed.emplace_back(os::lower_case(place.name), std::move(place));
  std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  // The cut must follow the sort: cutting first would keep whichever rows the enumeration happened
  // to give first.
  if (keyed.size() > kMaxNetworkRows) keyed.resize(kMaxNetworkRows);
  std::vector<vfs::Place> kept;
  kept.reserve(keyed.size());
  for (auto& [key, place] : keyed) kept.push_back(std::move(place));
  return kept;
}

/// The location a discovered network row leads to: a local path as "local://" + path, an SMB server as its
/// "smb://server/" form; none for anything else (another scheme, a share that is not mounted, a workgroup
/// name that is no host).
std::optional<std::string> network_row_location(const std::string& path) {
  if (location::is_absolute_local_path(path)) return std::string(kLocalPrefix) + path;
  const auto parsed = location::parse_location(path);
  // A text that does not parse and a location of another scheme both end as a null `smb`, so one
  // test refuses them together with an SMB path below the server's top.
  const auto* smb = parsed ? parsed->get<location::ParsedLocation::Smb>() : nullptr;
  if (smb == nullptr || smb->path != "/") return std::nullopt;
  return "smb://" + std::string(smb->server) + "/";
}

}  // namespace

std::string local_place_location(std::string_view path) {
  if (!location::is_absolute_local_path(path)) return std::string(path);
  return std::string(kLocalPrefix) + std::string(path);
}

// `stat`, `is_folder` and `optional_entry` answer with this entry for a root, before any backend
// is looked up.
vfs::FileMeta virtual_root_entry(location::VirtualRoot root) {
  vfs::FileMeta entry;
  entry.name = std::string(location::virtual_root_name(root));
  entry.path = std::string(location::virtual_root_location(root));
  entry.is_dir = true;
  return entry;
}

vfs::FileMeta virtual_root_row(const vfs::Place& place) {
  vfs::FileMeta entry;
  entry.name = place.name;
  entry.path = place.path;
  entry.is_dir = true;
  return entry;
}

// `archives_` is built from `parts_`, not from the moved-from parameter, so `parts_` must stay
// declared before it in the class: members are initialised in declaration order.
Router::Router(RouterParts parts) : parts_(std::move(parts)), archives_(parts_.open_archive) {
  if (!parts_.connectors) parts_.connectors = std::make_shared<vfs::ServerConnectors>();
  // The loader captures its own copy of the enumerator rather than `this`, so a scan reaches into
  // no member of the router. Without an enumerator it yields an empty list.
  auto enumerate_devices = parts_.enumerate_devices;
  device_cache_ = std::make_unique<DiscoveryCache<vfs::DeviceItem>>(
      kDeviceFreshness,
      [enumerate_devices] {
        std::vector<vfs::DeviceItem> items;
        if (enumerate_devices) items = enumerate_devices();
        // Filtering inside the loader means the cache holds portable devices only, so its readers
        // need no test of their own.
        std::erase_if(items, [](const vfs::DeviceItem& item) { return !is_portable_device(item); });
        return items;
      },
      parts_.clock);
  auto enumerate_network = parts_.enumerate_network;
  network_cache_ = std::make_unique<DiscoveryCache<vfs::Place>>(
      kNetworkFreshness,
      [enumerate_network] {
        std::vector<vfs::Place> places;
        if (enumerate_network) places = enumerate_network();
        std::vector<vfs::Place> kept;
        // Rows that lead nowhere are dropped before the sort and cut, so they cannot use up places
        // among the rows kept. The location replaces the discovered path, which makes the cached
        // rows ready for listing.
        for (vfs::Place& place : places) {
          if (auto location = network_row_location(place.path)) kept.push_back({place.kind, place.name, *location});
        }
        return first_network_rows(std::move(kept));
      },
      parts_.clock, parts_.network_refreshed);
}

Router::~Router() = default;

// Both waits share one deadline: with a timeout of 5 s, if the devices take 2 s the network gets
// the remaining 3 s. If the first wait fails, the second is not tried and the answer is false.
bool Router::wait_for_discovery(std::chrono::steady_clock::duration timeout) const {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  return device_cache_->wait_idle(timeout) && network_cache_->wait_idle(deadline - std::chrono::steady_clock::now());
}

std::vector<vfs::DeviceItem> Router::cached_devices() const { return device_cache_->read(); }

std::vector<vfs::Place> Router::device_places(const std::vector<vfs::DeviceItem>& items) const {
  std::vector<vfs::Place> places;
  if (!parts_.devices) return places;
  for (const vfs::DeviceItem& item : items) {
    const vfs::FileMeta entry = parts_.devices->add_top_level(item);
    places.push_back(vfs::Place{"device", entry.name, "device://" + entry.path});
  }
  return places;
}

std::vector<vfs::Volume> Router::volumes() {
  std::vector<vfs::Volume> volumes;
  if (parts_.local) volumes = parts_.local->volumes();
  for (vfs::Volume& volume : volumes) volume.path = std::string(kLocalPrefix) + volume.path;
  return volumes;
}

// Rows are gathered in order of precedence, volumes first, then devices for Computer, or network
// places and discovered servers for Network. The final pass keeps the first row of each location,
// so this order also decides which name is shown.
std::vector<vfs::FileMeta> Router::virtual_root_listing(location::VirtualRoot root) {
  std::vector<vfs::Place> rows;
  std::vector<vfs::Volume> mounted = volumes();
  // The partition is stable, so the other volumes keep their order: "/mnt/a", "/", "/mnt/b" are
  // listed as "/", "/mnt/a", "/mnt/b".
  if (root == location::VirtualRoot::Computer) {
    // The top of the tree comes first, whatever order the volumes were found in.
    std::stable_partition(mounted.begin(), mounted.end(),
                          [](const vfs::Volume& volume) { return volume.path == "local:///"; });
  }
  for (const vfs::Volume& volume : mounted) {
    if (root == location::VirtualRoot::Network && volume.kind != "network") continue;
    rows.push_back(vfs::Place{"volume", volume.name, volume.path});
  }
  if (root == location::VirtualRoot::Computer) {
    for (vfs::Place& place : device_places(device_cache_->read())) rows.push_back(std::move(place));
  } else {
    if (parts_.local) {
      for (const vfs::Place& place : parts_.local->places()) {
        // A bookmark may be a local path or a full location; both must end as location text here,
        // or the duplicate test below would miss a match with a mounted volume.
        if (place.kind == "network") rows.push_back({place.kind, place.name, local_place_location(place.path)});
      }
    }
    for (vfs::Place& place : network_cache_->read()) rows.push_back(std::move(place));
  }
  // Local paths are case-sensitive: two paths that differ only in case are two rows.
  std::unordered_set<std::string> seen;
  std::vector<vfs::FileMeta> entries;
  for (const vfs::Place& row : rows) {
    if (seen.insert(row.path).second) entries.push_back(virtual_root_row(row));
  }
  return entries;
}

base::Result<std::vector<vfs::FileMeta>> Router::list_dir(const std::string& location) {
  auto parsed = location::parse_location(location);
  if (!parsed) return base::fail(parsed.error());
  // Roots must be answered before `resolve_backend`, since no backend serves them.
  if (const auto* root = parsed->get<location::ParsedLocation::VirtualRoot>()) return virtual_root_listing(root->root);
  auto resolved = resolve_backend(*this, *parsed);
  if (!resolved) return base::fail(resolved.error());
  auto entries = resolved->backend->list_dir(resolved->inner_path);
  if (!entries) return base::fail(entries.error());
  // The backend speaks in its own inner paths; each is turned back into a location, the form this
  // router's methods take.
  for (vfs::FileMeta& entry : *entries) entry.path = resolved->location_of(entry.path);
  return entries;
}

base::Result<vfs::FileMeta> Router::stat(const std::string& location) {
  auto parsed = location::parse_location(location);
  if (!parsed) return base::fail(parsed.error());
  if (const auto* root = parsed->get<location::ParsedLocation::VirtualRoot>()) return virtual_root_entry(root->root);
  auto resolved = resolve_backend(*this, *parsed);
  if (!resolved) return base::fail(resolved.error());
  auto entry = resolved->backend->stat(resolved->inner_path);
  if (!entry) return base::fail(entry.error());
  entry->path = resolved->location_of(entry->path);
  return entry;
}

base::Result<bool> Router::is_folder(const std::string& location) {
  auto parsed = location::parse_location(location);
  if (!parsed) return base::fail(parsed.error());
  if (const auto* root = parsed->get<location::ParsedLocation::VirtualRoot>()) {
    return virtual_root_entry(root->root).is_dir;
  }
  auto resolved = resolve_backend(*this, *parsed);
  if (!resolved) return base::fail(resolved.error());
  // The backend's own folder test is asked, and its result, error included, is returned unchanged.
  return resolved->backend->is_folder(resolved->inner_path);
}

namespace {

/// What `ask` answers of the backend of `location` for the entry there, if any, its path a location text
/// again: a virtual root is its own entry.
template <class Ask>
base::Result<std::optional<vfs::FileMeta>> optional_entry(const Router& router, const std::string& location,
                                                          Ask ask) {
  // There are three outcomes: an error, success with no entry, and success with an entry. Callers
  // must test the result before the optional inside it.
  auto parsed = location::parse_location(location);
  if (!parsed) return base::fail(parsed.error());
  if (const auto* root = parsed->get<location::ParsedLocation::VirtualRoot>()) {
    return std::optional<vfs::FileMeta>(virtual_root_entry(root->root));
  }
  auto resolved = resolve_backend(router, *parsed);
  if (!resolved) return base::fail(resolved.error());
  auto entry = ask(*resolved->backend, resolved->inner_path);
  if (!entry) return base::fail(entry.error());
  // Only an entry that exists has a path to translate; an absent one is returned as it is, not as
  // an error.
  if (*entry) (*entry)->path = resolved->location_of((*entry)->path);
  return entry;
}

}  // namespace

base::Result<std::optional<vfs::FileMeta>> Router::try_stat(const std::string& location) {
  return optional_entry(*this, location, [](vfs::Vfs& backend, const std::string& path) {
    return backend.try_stat(path);
  });
}

// This differs from `try_stat` only in the question put to the backend; parsing, roots and path
// translation are shared.
base::Result<std::optional<vfs::FileMeta>> Router::destination_entry(const std::string& location) {
  return optional_entry(*this, location, [](vfs::Vfs& backend, const std::string& path) {
    return backend.destination_entry(path);
  });
}

}  // namespace router
