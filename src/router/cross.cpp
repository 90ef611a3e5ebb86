// Capabilities per kind of location, containment across kinds and connections, and the operations that
// involve two locations: the same-computer rule and the hand-off of copies and moves between backends.
#include <utility>

#include "router/router.h"
#include "vfs/names.h"

namespace router {
namespace {

/// Yes when the key equals the prefix, or the prefix ends in "/" and the key begins with it.
bool key_in_prefix(std::string_view key, std::string_view prefix) {
  // A prefix without a closing "/" names a single key, so "photos2/a" is not inside "photos",
  // while "photos/a" is inside "photos/". An empty prefix matches only an empty key; the emptiness
  // test also has to come before `back()`, which is undefined on an empty view.
  if (key == prefix) return true;
  return !prefix.empty() && prefix.back() == '/' && key.substr(0, prefix.size()) == prefix;
}

// Used before a path that brings its own leading "/" is appended: "/srv/" and "/a" join as
// "/srv/a", and a base of "/" shrinks to nothing, so the result is "/a" and not "//a".
std::string trim_trailing_slashes(std::string text) {
  while (!text.empty() && text.back() == '/') text.pop_back();
  return text;
}

base::Error different_computers(std::string_view first, std::string_view second) {
  return {base::ErrorKind::invalid_input, std::string(first) + " and " + std::string(second) +
                                              " are on different computers: only copying and moving work between "
                                              "them"};
}

}  // namespace

// A location that does not parse gets the default `Capabilities` rather than an error, so callers
// cannot tell it apart from a kind for which `capabilities_of` sets no flag.
vfs::Capabilities Router::capabilities(const std::string& location) const {
  const auto parsed = location::parse_location(location);
  if (!parsed) return {};
  return capabilities_of(*parsed);
}

// Decided from the kind of location alone, without looking up a session, so a server location gets
// the same answer whether or not it is connected. Kinds with no branch here, such as the virtual
// roots, keep the defaults.
vfs::Capabilities Router::capabilities_of(const location::ParsedLocation& parsed) const {
  vfs::Capabilities caps;
  if (parsed.get<location::ParsedLocation::Local>()) {
    caps.write = caps.trash = caps.restore_trash = caps.replace = true;
    caps.open_external = caps.preview = caps.terminal = caps.shell = caps.permissions = true;
  } else if (const auto* device = parsed.get<location::ParsedLocation::Device>()) {
    caps.preview = true;
    // Writing needs a device backend and at least two breadcrumbs for the location; with one or
    // none the location can only be previewed. The null test comes first because the router may
    // have no device part.
    caps.write = parts_.devices && parts_.devices->breadcrumbs(std::string(device->rest)).size() >= 2;
  } else if (parsed.get<location::ParsedLocation::Ssh>()) {
    caps.write = caps.preview = caps.shell = caps.permissions = true;
  } else if (parsed.get<location::ParsedLocation::GoogleDrive>()) {
    caps.write = caps.trash = caps.preview = true;
  } else if (const auto* remote = parsed.get<location::ParsedLocation::Remote>()) {
    caps.write = caps.preview = true;
    // No other branch touches `rename`, so every other kind keeps the default from
    // `vfs::Capabilities`; changing that default changes them all.
    if (remote->kind == location::RemoteKind::Ftp) caps.rename = false;
  } else if (parsed.get<location::ParsedLocation::Archive>()) {
    caps.preview = true;
  } else if (parsed.get<location::ParsedLocation::RecycleBin>()) {
    caps.write = caps.trash = caps.restore_trash = true;
  }
  return caps;
}

// False means "not shown to be inside": it also covers locations that do not parse, and servers
// whose sessions are needed for the comparison but are not open.
bool Router::is_same_or_inside(const std::string& location, const std::string& container) const {
  const auto a = location::parse_location(location);
  const auto b = location::parse_location(container);
  // Equal variant indexes mean both locations are of the same kind. The branches below rely on
  // this when they dereference `b->get<...>()` without a null test.
  if (!a || !b || a->value.index() != b->value.index()) return false;
  if (const auto* local = a->get<location::ParsedLocation::Local>()) {
    return vfs::local_is_same_or_inside(local->path, b->get<location::ParsedLocation::Local>()->path);
  }
  if (const auto* device = a->get<location::ParsedLocation::Device>()) {
    return parts_.devices &&
           parts_.devices->is_same_or_inside(std::string(device->rest),
                                             std::string(b->get<location::ParsedLocation::Device>()->rest));
  }
  if (const auto* ssh = a->get<location::ParsedLocation::Ssh>()) {
    const auto& other = *b->get<location::ParsedLocation::Ssh>();
    // Hosts are compared as text, so two host names that lead to the same machine count as
    // different places.
    return ssh->host == other.host && vfs::path_is_within(ssh->path, other.path);
  }
  if (const auto* drive = a->get<location::ParsedLocation::GoogleDrive>()) {
    const auto& other = *b->get<location::ParsedLocation::GoogleDrive>();
    return drive->account == other.account && vfs::path_is_within(drive->path, other.path);
  }
  if (const auto* archive = a->get<location::ParsedLocation::Archive>()) {
    const auto& other = *b->get<location::ParsedLocation::Archive>();
    return archive->archive_path == other.archive_path && vfs::path_is_within(archive->inner_path, other.inner_path);
  }
  if (const auto* remote = a->get<location::ParsedLocation::Remote>()) {
    return remote_is_same_or_inside(*remote, *b->get<location::ParsedLocation::Remote>());
  }
  return false;  // the Recycle Bin and the virtual roots
}

// Within one connection the paths are enough and no session is needed. Across two connections both
// must have an open session, because only the sessions know the bucket or base folder that each
// path is relative to.
bool Router::remote_is_same_or_inside(const location::ParsedLocation::Remote& a,
                                      const location::ParsedLocation::Remote& b) const {
  if (a.kind != b.kind) return false;
  if (a.connection_id == b.connection_id) {
    // S3 compares keys by prefix, where only a closing "/" makes the container a folder; WebDAV
    // and FTP compare paths.
    return a.kind == location::RemoteKind::S3 ? key_in_prefix(a.path, b.path) : vfs::path_is_within(a.path, b.path);
  }
  // Two saved connections may reach the same storage: compare what they address.
  if (a.kind == location::RemoteKind::S3) {
    auto first = s3_session(s3_, std::string(a.connection_id));
    if (!first) return false;
    auto second = s3_session(s3_, std::string(b.connection_id));
    if (!second) return false;
    // Keys can be compared only inside one bucket of one endpoint; the same key in another bucket
    // is another object.
    if ((*first)->endpoint() != (*second)->endpoint() || (*first)->bucket() != (*second)->bucket()) return false;
    auto key_a = (*first)->object_key(std::string(a.path));
    auto key_b = (*second)->object_key(std::string(b.path));
    if (!key_a || !key_b) return false;
    // The added "/" makes a whole bucket work as a container: an empty key becomes "/", which ends
    // in a slash and so contains "/photos/a". Without it, `key_in_prefix` would match an empty
    // prefix only with an empty key.
    return key_in_prefix("/" + *key_a, "/" + *key_b);
  }
  if (a.kind == location::RemoteKind::Ftp) {
    auto first = ftp_session(ftp_, std::string(a.connection_id));
    if (!first) return false;
    auto second = ftp_session(ftp_, std::string(b.connection_id));
    if (!second) return false;
    const vfs::FtpSession& x = **first;
    const vfs::FtpSession& y = **second;
    // The user counts as well as the host and port, so connections that log in under different
    // names are never treated as the same storage.
    if (x.host() != y.host() || x.port() != y.port() || x.user() != y.user()) return false;
    auto path_a = x.check_path(std::string(a.path));
    auto path_b = y.check_path(std::string(b.path));
    if (!path_a || !path_b) return false;
    // Each path is put below its own connection's base folder before comparing. With bases "/srv"
    // and "/srv/www", the path "/www/a" of the first becomes "/srv/www/a", which lies inside "/"
    // of the second.
    return vfs::path_is_within(trim_trailing_slashes(x.base_folder()) + *path_a,
                               trim_trailing_slashes(y.base_folder()) + *path_b);
  }
  return false;  // WebDAV servers are never compared across connections
}

// Gives the whole resolved `first` but only the inner path of `second`, since with equal root
// prefixes one backend serves both. The argument order decides which failure is reported first and
// the order of the names in the error message.
base::Result<std::pair<ResolvedLocation, std::string>> Router::resolve_on_same_computer(std::string_view first,
                                                                                       std::string_view second) const {
  auto one = resolve_backend(*this, first);
  if (!one) return base::fail(one.error());
  auto two = resolve_backend(*this, second);
  if (!two) return base::fail(two.error());
  // The root prefix is the test here, not the storage behind it: two connections with different
  // prefixes are refused even where `remote_is_same_or_inside` finds that they overlap.
  if (one->root_prefix != two->root_prefix) return base::fail(different_computers(first, second));
  return std::pair<ResolvedLocation, std::string>(std::move(*one), std::move(two->inner_path));
}

base::Status Router::rename(const std::string& from, const std::string& to) {
  auto pair = resolve_on_same_computer(from, to);
  if (!pair) return base::fail(pair.error());
  return pair->first.backend->rename(pair->first.inner_path, pair->second);
}

// The backend knows only inner paths, so it gets a copy of the listed entry with the path replaced
// and the rest of the metadata as it was listed.
base::Status Router::rename_listed(const vfs::FileMeta& listed, const std::string& to) {
  auto pair = resolve_on_same_computer(listed.path, to);
  if (!pair) return base::fail(pair.error());
  vfs::FileMeta inner = listed;
  inner.path = pair->first.inner_path;
  return pair->first.backend->rename_listed(inner, pair->second);
}

// The link is resolved first, so its backend does the work, and the pair is swapped back for the
// call. A target on another computer is refused.
base::Status Router::create_symlink(const std::string& target, const std::string& link) {
  auto pair = resolve_on_same_computer(link, target);
  if (!pair) return base::fail(pair.error());
  return pair->first.backend->create_symlink(pair->second, pair->first.inner_path);
}

base::Status Router::save_replace(const std::string& replacement, const std::string& target) {
  auto pair = resolve_on_same_computer(target, replacement);
  if (!pair) return base::fail(pair.error());
  return pair->first.backend->save_replace(pair->second, pair->first.inner_path);
}

// Every location is resolved against the first one before anything is trashed, so one bad or
// foreign location fails the call with nothing removed. The early return for an empty list is
// needed: `front()` would be undefined and `backend` would stay null.
base::Status Router::trash(const std::vector<std::string>& locations) {
  if (locations.empty()) return {};
  std::shared_ptr<vfs::Vfs> backend;
  std::vector<std::string> paths;
  for (const std::string& location : locations) {
    auto pair = resolve_on_same_computer(locations.front(), location);
    if (!pair) return base::fail(pair.error());
    if (!backend) backend = std::move(pair->first.backend);
    paths.push_back(std::move(pair->second));
  }
  return backend->trash(paths);
}

// Compares with the path that `stat` reports instead of the one passed in. This matters because
// `key_in_prefix` finds entries below a container only when its key ends in "/". A source that
// cannot be read ends the transfer here.
base::Status Router::check_s3_across(const ResolvedLocation& source, const std::string& target,
                                     std::string_view message) {
  auto entry = source.backend->stat(source.inner_path);
  if (!entry) return base::fail(entry.error());
  if (is_same_or_inside(target, source.location_of(entry->path))) {
    return base::fail(base::ErrorKind::invalid_input, std::string(message));
  }
  return {};
}

// The result shares ownership of the backend, so it stays usable by `transfer_held` even after the
// session has left the router's maps. The capabilities are those at the time of the call.
base::Result<vfs::TransferEnd> Router::hold(const std::string& location) {
  auto parsed = location::parse_location(location);
  if (!parsed) return base::fail(parsed.error());
  auto resolved = resolve_backend(*this, *parsed);
  if (!resolved) return base::fail(resolved.error());
  return vfs::TransferEnd{std::move(resolved->backend), std::move(resolved->root_prefix),
                          std::move(resolved->inner_path), resolved->slash_rooted, capabilities_of(*parsed)};
}

base::Status Router::transfer(const std::string& from, const std::string& to, vfs::OperationControl& control,
                              bool move, vfs::LossPolicy loss, const std::vector<vfs::SourceSnapshot>* record) {
  const std::string_view into_itself = move ? kS3MoveIntoItself : kS3CopyIntoItself;
  auto parsed = location::parse_location(from);
  if (!parsed) return base::fail(parsed.error());
  const auto* remote = parsed->get<location::ParsedLocation::Remote>();
  const bool from_s3 = remote != nullptr && remote->kind == location::RemoteKind::S3;
  // Checked on the locations as given, before any backend is resolved. `check_s3_across` repeats
  // the test later with the stored path, for transfers between two roots.
  if (from_s3 && is_same_or_inside(to, from)) return base::fail(base::ErrorKind::invalid_input, std::string(into_itself));
  auto source = resolve_backend(*this, *parsed);
  if (!source) return base::fail(source.error());
  auto target = hold(to);
  if (!target) return base::fail(target.error());
  // The source end carries no capabilities of its own; only the target, which comes from `hold`,
  // has them filled in.
  const vfs::TransferEnd from_end{std::move(source->backend), std::move(source->root_prefix),
                                  std::move(source->inner_path), source->slash_rooted};
  const vfs::HeldTransfer how{move ? vfs::TransferMode::move : vfs::TransferMode::copy, loss, record};
  return transfer_resolved(from_end, *target, from_s3, parsed->get<location::ParsedLocation::Archive>() != nullptr,
                           control, how);
}

base::Status Router::transfer_held(const vfs::TransferEnd& from, const vfs::TransferEnd& to,
                                   vfs::OperationControl& control, const vfs::HeldTransfer& how) {
  // The kind of a held end is the kind its root prefix begins with: the prefixes are this router's own.
  const bool from_s3 = from.root_prefix.starts_with(location::remote_prefix(location::RemoteKind::S3));
  const bool from_archive = from.root_prefix.starts_with("zip://");
  // Held ends did not pass through the check in `transfer`, so it is made here on the location
  // texts rebuilt from root prefix and path.
  if (from_s3 && is_same_or_inside(to.text_of(to.path), from.text_of(from.path))) {
    return base::fail(base::ErrorKind::invalid_input,
                      std::string(how.mode == vfs::TransferMode::move ? kS3MoveIntoItself : kS3CopyIntoItself));
  }
  return transfer_resolved(from, to, from_s3, from_archive, control, how);
}

// The order of the steps matters: a move out of an archive is refused even within that archive,
// equal roots are left to their one backend, and only what remains goes to the functions that copy
// between backends. `how.loss` is used only by a copy within one root, and `how.record` only by a
// copy between two.
base::Status Router::transfer_resolved(const vfs::TransferEnd& from, const vfs::TransferEnd& to, bool from_s3,
                                       bool from_archive, vfs::OperationControl& control,
                                       const vfs::HeldTransfer& how) {
  const bool move = how.mode == vfs::TransferMode::move;
  if (move && from_archive) return base::fail(base::ErrorKind::unsupported, std::string(kArchiveReadOnly));
  if (from.root_prefix == to.root_prefix) {
    if (move) return from.backend->move_within(from.path, to.path, control);
    return from.backend->copy_entries(from.path, to.path, control, how.loss);
  }
  // Reached only when the roots differ, which for S3 still allows two connections to the same
  // bucket; copying a folder into itself that way is caught here.
  if (from_s3) {
    ResolvedLocation source;
    static_cast<LocationRoot&>(source) = LocationRoot{from.root_prefix, from.path, from.slash_rooted};
    source.backend = from.backend;
    if (auto checked = check_s3_across(source, to.text_of(to.path), move ? kS3MoveIntoItself : kS3CopyIntoItself);
        !checked) {
      return checked;
    }
  }
  // A move ignores the record and goes on to `move_across`. The function may not be set, in which
  // case the copy is refused instead of running without its record.
  if (how.record != nullptr && !move) {
    if (!parts_.copy_across_recorded) return base::fail(base::ErrorKind::unsupported, vfs::default_unsupported());
    return parts_.copy_across_recorded(from, to, control, *how.record);
  }
  const vfs::AcrossTransfer& across = move ? parts_.move_across : parts_.copy_across;
  if (!across) return base::fail(base::ErrorKind::unsupported, vfs::default_unsupported());
  return across(from, to, control);
}

// Uses the same root comparison as `transfer_resolved` but needs no open backend, so it can be
// asked before connecting. Locations that do not parse or have no root answer false.
bool Router::copies_across(const std::string& from, const std::string& to) const {
  auto source = location::parse_location(from);
  auto target = location::parse_location(to);
  if (!source || !target) return false;
  auto source_root = location_root(*source);
  auto target_root = location_root(*target);
  return source_root && target_root && source_root->root_prefix != target_root->root_prefix;
}

base::Status Router::copy_recorded(const std::string& from, const std::string& to,
                                   const std::vector<vfs::SourceSnapshot>& record, vfs::OperationControl& control,
                                   vfs::LossPolicy loss) {
  return transfer(from, to, control, /*move=*/false, loss, &record);
}

// Despite the name, the two places may be on different computers; `transfer` chooses the route.
base::Status Router::copy_within(const std::string& from, const std::string& to, vfs::OperationControl& control) {
  return copy_entries(from, to, control, vfs::LossPolicy::refuse);
}

base::Status Router::copy_entries(const std::string& from, const std::string& to, vfs::OperationControl& control,
                                  vfs::LossPolicy loss) {
  return transfer(from, to, control, /*move=*/false, loss);
}

// A failure to resolve is not reported here: the call falls back to `copy_entries`, which resolves
// `from` and `to` again and returns their errors. If only one of the two top folders fails to
// resolve, the copy runs without bounds.
base::Status Router::copy_entries_below(const std::string& from, const std::string& to,
                                        const std::string& source_folder, const std::string& destination_folder,
                                        vfs::OperationControl& control, vfs::LossPolicy loss) {
  auto source = resolve_backend(*this, from);
  auto target = resolve_backend(*this, to);
  auto source_top = resolve_backend(*this, source_folder);
  auto target_top = resolve_backend(*this, destination_folder);
  // Bounds are kept only where one backend holds all four places; elsewhere the walk is the plain copy's.
  if (source && target && source_top && target_top && source->root_prefix == target->root_prefix &&
      source->root_prefix == source_top->root_prefix && target->root_prefix == target_top->root_prefix) {
    return source->backend->copy_entries_below(source->inner_path, target->inner_path, source_top->inner_path,
                                               target_top->inner_path, control, loss);
  }
  return copy_entries(from, to, control, loss);
}

// Like `copy_within`, this also serves moves between computers. The loss policy only fills the
// parameter, since no move route reads it.
base::Status Router::move_within(const std::string& from, const std::string& to, vfs::OperationControl& control) {
  return transfer(from, to, control, /*move=*/true, vfs::LossPolicy::refuse);
}

}  // namespace router
