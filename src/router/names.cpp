/*
 * Derives names and neighbouring locations from a location's text: its breadcrumb trail and
 * parent, its file name and display name, where a trashed item came from, and the location of a
 * child. The text is parsed first, then a branch for its kind hands the path part to the vfs
 * helpers or to the device or recycle bin backend. Those work on bare backend paths, so
 * `location_of` puts the root's prefix back before crumbs and joined paths are returned. Virtual
 * roots have no backend path and are answered before `location_root` is dereferenced.
 */
#include "router/names.h"

#include <utility>
#include <variant>

#include "base/unicode.h"
#include "router/router.h"
#include "vfs/names.h"
#include "vfs/recycle_bin_fs.h"
#include "vfs/slash_paths.h"

namespace router {
namespace {

constexpr std::string_view kLocalPrefix = "local://";

std::vector<vfs::Crumb> prefixed(std::vector<vfs::Crumb> crumbs, const LocationRoot& root) {
  for (vfs::Crumb& crumb : crumbs) crumb.path = root.location_of(crumb.path);
  return crumbs;
}

// An empty trail is left alone, because front() on an empty vector is undefined.
void rename_first(std::vector<vfs::Crumb>& crumbs, std::string name) {
  if (!crumbs.empty()) crumbs.front().name = std::move(name);
}

base::Error no_file_name(location::VirtualRoot root) {
  return {base::ErrorKind::invalid_input, std::string(location::virtual_root_name(root)) + " has no file name"};
}

}  // namespace

// The crumb's path is already a complete location, so callers insert it after `prefixed` has run
// over the rest of the trail.
vfs::Crumb virtual_root_crumb(location::VirtualRoot root) {
  return vfs::Crumb{std::string(location::virtual_root_name(root)), std::string(location::virtual_root_location(root))};
}

std::string ssh_location(std::string_view host, std::string_view path) {
  std::string text = "ssh://" + std::string(host);
  if (!path.empty() && path.front() != '/') text.push_back('/');
  text.append(path);
  return text;
}

// The session lookups fail for a session that is missing or no longer open, and the label then
// falls back to the kind's name. The same location can therefore be named by its bucket or host
// while connected and by "S3", "WebDAV" or "FTP" afterwards.
std::string Router::remote_root_label(location::RemoteKind kind, const std::string& id) const {
  switch (kind) {
    case location::RemoteKind::S3:
      if (auto session = s3_session(s3_, id)) return (*session)->bucket();
      return "S3";
    case location::RemoteKind::WebDav:
      if (auto session = webdav_session(webdav_, id)) return webdav_label((*session)->address());
      return "WebDAV";
    case location::RemoteKind::Ftp:
      if (auto session = ftp_session(ftp_, id)) return (*session)->host();
      return "FTP";
  }
  return {};
}

// An empty trail means the text did not parse, or that it names the recycle bin and the router has
// none. `breadcrumb_parent` relies on the order from outermost to innermost.
std::vector<vfs::Crumb> Router::breadcrumbs(const std::string& location) const {
  const auto parsed = location::parse_location(location);
  if (!parsed) return {};
  if (const auto* root = parsed->get<location::ParsedLocation::VirtualRoot>()) return {virtual_root_crumb(root->root)};
  // The dereference holds because `location_root` is empty for a virtual root alone, and that kind
  // returned just above.
  const LocationRoot root = *location_root(*parsed);
  std::vector<vfs::Crumb> crumbs;
  if (const auto* local = parsed->get<location::ParsedLocation::Local>()) {
    crumbs = prefixed(vfs::local_breadcrumbs(local->path, parts_.volume_names.get()), root);
    crumbs.insert(crumbs.begin(), virtual_root_crumb(location::VirtualRoot::Computer));
  } else if (parsed->get<location::ParsedLocation::Device>()) {
    // Without a device backend the trail is just the crumb inserted below.
    if (parts_.devices) crumbs = prefixed(parts_.devices->breadcrumbs(root.inner_path), root);
    crumbs.insert(crumbs.begin(), virtual_root_crumb(location::VirtualRoot::Computer));
  } else if (const auto* ssh = parsed->get<location::ParsedLocation::Ssh>()) {
    crumbs = prefixed(vfs::slash_breadcrumbs(ssh->path), root);
    rename_first(crumbs, std::string(ssh->host));
  } else if (const auto* drive = parsed->get<location::ParsedLocation::GoogleDrive>()) {
    crumbs = prefixed(vfs::slash_breadcrumbs(drive->path), root);
    rename_first(crumbs, std::string(drive->account));
  } else if (const auto* remote = parsed->get<location::ParsedLocation::Remote>()) {
    crumbs = prefixed(remote->kind == location::RemoteKind::S3 ? vfs::slash_terminated_breadcrumbs(remote->path)
                                                     : vfs::slash_breadcrumbs(remote->path),
                      root);
    rename_first(crumbs, remote_root_label(remote->kind, std::string(remote->connection_id)));
  } else if (const auto* archive = parsed->get<location::ParsedLocation::Archive>()) {
    crumbs = breadcrumbs(std::string(kLocalPrefix) + std::string(archive->archive_path));
    if (!crumbs.empty()) crumbs.back().path = root.location_of("/");
    std::vector<vfs::Crumb> inner = prefixed(vfs::slash_breadcrumbs(archive->inner_path), root);
    // The first inner crumb stands for the archive's root, which the repointed crumb above already
    // covers, so it is skipped. The check for an empty trail keeps begin() + 1 within range.
    if (!inner.empty()) crumbs.insert(crumbs.end(), inner.begin() + 1, inner.end());
  } else if (parsed->get<location::ParsedLocation::RecycleBin>()) {
    if (parts_.recycle_bin) crumbs = prefixed(parts_.recycle_bin->breadcrumbs(root.inner_path), root);
  } else if (const auto* smb = parsed->get<location::ParsedLocation::Smb>()) {
    crumbs = prefixed(vfs::slash_breadcrumbs(smb->path), root);
    // The rename has to come before the insertion below, or it would hit the Network crumb instead
    // of the server's.
    rename_first(crumbs, std::string(smb->server));
    crumbs.insert(crumbs.begin(), virtual_root_crumb(location::VirtualRoot::Network));
  }
  return crumbs;
}

// Takes the last crumb but one, so the parent follows the trail and not the text. At an archive's
// root this leads out to the local folder that holds the archive. A trail of fewer than two
// crumbs, such as a virtual root's, has no parent.
std::optional<std::string> Router::breadcrumb_parent(const std::string& location) const {
  const std::vector<vfs::Crumb> crumbs = breadcrumbs(location);
  if (crumbs.size() < 2) return std::nullopt;
  return crumbs[crumbs.size() - 2].path;
}

std::optional<std::string> Router::trash_origin(const std::string& location) const {
  auto parsed = location::parse_location(location);
  const auto* item = parsed ? parsed->get<location::ParsedLocation::RecycleBin>() : nullptr;
  // A bin the router was built with that is no trash of this computer's (a test's memory location) has none.
  auto* bin = item ? dynamic_cast<vfs::RecycleBinFs*>(parts_.recycle_bin.get()) : nullptr;
  if (bin == nullptr) return std::nullopt;
  std::optional<std::string> origin = bin->origin_folder(std::string(item->rest));
  // An origin that is not valid UTF-8 counts as unknown, so the location built below is valid
  // text.
  if (!origin || !base::is_valid_utf8(*origin)) return std::nullopt;
  return "local://" + *origin;
}

base::Result<std::string> Router::file_name(const std::string& location) const {
  auto parsed = location::parse_location(location);
  if (!parsed) return base::fail(parsed.error());
  if (const auto* root = parsed->get<location::ParsedLocation::VirtualRoot>()) {
    return base::fail(no_file_name(root->root));
  }
  if (const auto* local = parsed->get<location::ParsedLocation::Local>()) return vfs::local_file_name(local->path);
  if (const auto* device = parsed->get<location::ParsedLocation::Device>()) {
    if (!parts_.devices) return base::fail(base::ErrorKind::unsupported, vfs::default_unsupported());
    return parts_.devices->file_name(std::string(device->rest));
  }
  if (const auto* archive = parsed->get<location::ParsedLocation::Archive>()) {
    // The root of an archive has no name inside it and takes that of the archive file.
    if (archive->inner_path == "/") return vfs::local_file_name(archive->archive_path);
    return vfs::default_file_name(archive->inner_path);
  }
  if (const auto* bin = parsed->get<location::ParsedLocation::RecycleBin>()) {
    if (!parts_.recycle_bin) return base::fail(base::ErrorKind::unsupported, vfs::default_unsupported());
    return parts_.recycle_bin->file_name(std::string(bin->rest));
  }
  // SSH, Google Drive, remote and SMB locations end up here; the virtual root returned above, so
  // the root is present.
  return vfs::default_file_name(location_root(*parsed)->inner_path);
}

// Has no failure result: text that does not parse is returned unchanged, and a device or bin item
// whose backend is absent shows its raw path part.
std::string Router::display_name(const std::string& location) const {
  const auto parsed = location::parse_location(location);
  if (!parsed) return location;
  if (const auto* root = parsed->get<location::ParsedLocation::VirtualRoot>()) {
    return std::string(location::virtual_root_name(root->root));
  }
  if (const auto* local = parsed->get<location::ParsedLocation::Local>()) {
    return vfs::local_crumb_name(local->path, parts_.volume_names.get());
  }
  if (const auto* device = parsed->get<location::ParsedLocation::Device>()) {
    return parts_.devices ? parts_.devices->display_name(std::string(device->rest)) : std::string(device->rest);
  }
  if (const auto* bin = parsed->get<location::ParsedLocation::RecycleBin>()) {
    return parts_.recycle_bin ? parts_.recycle_bin->display_name(std::string(bin->rest)) : std::string(bin->rest);
  }
  if (const auto* archive = parsed->get<location::ParsedLocation::Archive>()) {
    if (archive->inner_path == "/") return vfs::local_crumb_name(archive->archive_path, parts_.volume_names.get());
    return vfs::default_display_name(archive->inner_path);
  }
  if (const auto* ssh = parsed->get<location::ParsedLocation::Ssh>()) {
    return ssh->path == "/" ? std::string(ssh->host) : vfs::default_display_name(ssh->path);
  }
  if (const auto* drive = parsed->get<location::ParsedLocation::GoogleDrive>()) {
    return drive->path == "/" ? std::string(drive->account) : vfs::default_display_name(drive->path);
  }
  if (const auto* smb = parsed->get<location::ParsedLocation::Smb>()) {
    return smb->path == "/" ? std::string(smb->server) : vfs::default_display_name(smb->path);
  }
  // Every other kind has returned by now, which is what makes this dereference valid. A new kind
  // of location needs a branch of its own above.
  const auto& remote = *parsed->get<location::ParsedLocation::Remote>();
  if (remote.path == "/") return remote_root_label(remote.kind, std::string(remote.connection_id));
  return vfs::default_display_name(remote.path);
}

base::Result<std::string> Router::join(const std::string& folder, const std::string& name) const {
  auto parsed = location::parse_location(folder);
  if (!parsed) return base::fail(parsed.error());
  if (const auto* root = parsed->get<location::ParsedLocation::VirtualRoot>()) {
    return base::fail(base::ErrorKind::invalid_input,
                      "Choose a folder in " + std::string(location::virtual_root_name(root->root)));
  }
  const LocationRoot root = *location_root(*parsed);
  if (parsed->get<location::ParsedLocation::Local>()) {
    auto child = vfs::local_join(root.inner_path, name);
    if (!child) return base::fail(child.error());
    return root.location_of(*child);
  }
  if (parsed->get<location::ParsedLocation::Device>()) {
    if (!parts_.devices) return base::fail(base::ErrorKind::unsupported, vfs::default_unsupported());
    auto child = parts_.devices->join(root.inner_path, name);
    if (!child) return base::fail(child.error());
    return root.location_of(*child);
  }
  if (parsed->get<location::ParsedLocation::RecycleBin>()) {
    return base::fail(base::ErrorKind::invalid_input, std::string(vfs::kNothingCanBeCreated));
  }
  // Servers, shares and archives all join by the slash rules. The root taken from the folder then
  // prefixes the child, so it stays on the same server or in the same archive.
  auto child = vfs::join_slash_path(root.inner_path, name);
  if (!child) return base::fail(child.error());
  return root.location_of(*child);
}

}  // namespace router
