// Forwarding: every operation that names one location resolves it, calls the backend with the inner path,
// and turns the paths it hands back into location texts. Operations that cannot carry a message answer a
// location that does not resolve with a fixed value.
#include "router/router.h"

#include <algorithm>
#include <cerrno>
#include <optional>
#include <utility>
#include <vector>

#include "os/beneath.h"
#include "os/file_errors.h"
#include "os/system_path.h"
#include "router/names.h"
#include "router/streams_internal.h"
#include "router/virtual_roots.h"
#include "vfs/operation_control.h"

namespace router {
namespace {

// Gives each router operation its body. Most location operations take a location text, have it
// parsed and resolved to a backend, and rewrite the paths that come back by way of `location_of`
// or a wrapping stream. Trash, replacement, watching and change operations go straight to
// `parts_.local`, with `local_path_of` stripping the text on the way in and `local_location`
// restoring it on the way out. Virtual roots have no backend, so operations that can answer them
// test for one before they resolve. A result that outlives the call takes the resolution with it,
// because the resolution is otherwise a local of the call.
constexpr std::string_view kLocalPrefix = "local://";

std::string local_location(std::string_view path) { return std::string(kLocalPrefix) + std::string(path); }

/// `resolve` of a share folder ("smb://server/share[/path]"): the share connected, then "local://" + the
/// folder's canonical path on this computer. Every other operation on a share location is the read-only
/// list of shares' (`ServerSharesFs`), so nothing writes through a share's address.
base::Result<std::string> open_share(const Router& router, const location::ParsedLocation::Smb& share) {
  // Called for a share path other than "/", which `resolve` makes sure of; the share's URI is
  // dereferenced on that condition.
  auto folder = router.connect_share(*location::smb_share_uri(share));
  if (!folder) return base::fail(std::move(folder.error()));
  // The connected folder is a path on this computer, so without a local backend there is nothing
  // to canonicalise it with. The share has already been connected by then.
  if (!router.local()) return base::fail(base::ErrorKind::unsupported, vfs::default_unsupported());
  // The part below the share is appended to the folder the connection gave. The loop then cuts
  // trailing slashes, so "/mnt/s/docs//" becomes "/mnt/s/docs", and stops at one character so that
  // a lone "/" survives.
  std::string path = *folder + std::string(location::smb_share_and_rest(share.path).second);
  while (path.size() > 1 && path.ends_with('/')) path.pop_back();
  auto canonical = router.local()->resolve(path);
  if (!canonical) return base::fail(canonical.error());
  return local_location(*canonical);
}

// A plain error rather than a failed result, because it serves two shapes: operations that return
// a result wrap it in `base::fail`, and those that return a `TrashOutcome` put it in the list of
// errors.
base::Error local_only_trash() {
  return {base::ErrorKind::unsupported, std::string(kLocalOnlyRecoverableTrash)};
}

/// Calls `call` with the resolution of `location`, or answers the resolution failure.
template <class Call>
auto forward(const Router& router, const location::ParsedLocation& location, Call&& call)
    -> decltype(call(std::declval<ResolvedLocation&>())) {
  // The resolution lives in this frame and `call` receives it by mutable reference. A call that
  // returns something longer lived must move the resolution into it, as `list_dir_stream` does; a
  // kept reference would dangle.
  auto resolved = resolve_backend(router, location);
  if (!resolved) return base::fail(resolved.error());
  return call(*resolved);
}

/// The same for a location text, parsed here; answers the parse failure too.
template <class Call>
auto forward(const Router& router, std::string_view location, Call&& call)
    -> decltype(call(std::declval<ResolvedLocation&>())) {
  // Parsing comes first, so malformed text is reported with the parse message before any backend
  // or session is looked up.
  auto parsed = location::parse_location(location);
  if (!parsed) return base::fail(parsed.error());
  return forward(router, *parsed, std::forward<Call>(call));
}

// To be asked before `resolve_backend`, which fails for a virtual root with a "Choose a folder"
// message instead of giving a backend.
bool is_virtual_root(const location::ParsedLocation& location) {
  return location.get<location::ParsedLocation::VirtualRoot>() != nullptr;
}

/// The parts of a restore: every part has run; the failures are reported together, in order, each message
/// once, with the kind of the first.
base::Status joined(const std::vector<base::Status>& parts) {
  // The kind doubles as the mark that something failed. For example, a success, then unsupported
  // "A", then two other failures "B" and "A" give kind unsupported and the message "A; B".
  std::optional<base::ErrorKind> kind;
  std::vector<std::string> messages;
  for (const base::Status& part : parts) {
    if (part) continue;
    if (!kind) kind = part.error().kind;
    // A linear search keeps the messages in the order they were first met, which a sorted set
    // would lose.
    if (std::find(messages.begin(), messages.end(), part.error().message) == messages.end()) {
      messages.push_back(part.error().message);
    }
  }
  // No failed part, or no parts at all, counts as success.
  if (!kind) return {};
  std::string message;
  for (const std::string& text : messages) message += (message.empty() ? "" : "; ") + text;
  return base::fail(*kind, std::move(message));
}

}  // namespace

// Here the texts travel towards the backend, the opposite way from search hits: the caller feeds
// location texts and the backend takes its own paths. The sink therefore gets the root prefix that
// separates the two.
std::shared_ptr<vfs::ItemSink<std::string>> forward_search_inputs(
    std::string root_prefix, std::shared_ptr<vfs::ItemSink<std::string>> backend_input) {
  return std::make_shared<internal::CandidateSink>(std::move(root_prefix), std::move(backend_input));
}

base::Status Router::cleanup_output(const std::string& location) {
  return forward(*this, location, [](ResolvedLocation& r) { return r.backend->cleanup_output(r.inner_path); });
}

// The snapshots go out as the backend made them, with no rewriting, and `remove_moved_sources`
// hands them back in that same form. The two calls match only while both locations resolve to the
// same backend.
base::Result<std::vector<vfs::SourceSnapshot>> Router::snapshot_sources(const std::string& location) {
  return forward(*this, location, [](ResolvedLocation& r) { return r.backend->snapshot_sources(r.inner_path); });
}

base::Status Router::remove_moved_sources(const std::string& location, vfs::FolderDelete folders,
                                          const std::vector<vfs::SourceSnapshot>& snapshots) {
  return forward(*this, location, [&](ResolvedLocation& r) {
    return r.backend->remove_moved_sources(r.inner_path, folders, snapshots);
  });
}

bool Router::path_is_known(const std::string& location) const {
  // A location that does not resolve answers true here, the opposite of `exists`, `skip_in_walks`
  // and `can_create_symlinks`, which answer false.
  auto resolved = resolve_backend(*this, location);
  return !resolved || resolved->backend->path_is_known(resolved->inner_path);
}

base::Result<vfs::TrashRecovery> Router::trash_recoverable(const std::string& location) {
  const auto path = location::local_path_of(location);
  // A location without a local path is refused before anything is moved, so this failure leaves
  // the item where it was.
  if (!path) return base::fail(local_only_trash());
  auto record = parts_.local->trash_recoverable(std::string(*path));
  if (!record) return base::fail(record.error());
  record->path = local_location(record->path);
  return record;
}

vfs::TrashOutcome Router::trash_recoverable_many(const std::vector<std::string>& locations) {
  // All locations are converted before the local backend is called. One location that is not local
  // therefore stops the whole batch: two local files and one on a server give no records, one
  // error and nothing trashed.
  std::vector<std::string> paths;
  for (const std::string& location : locations) {
    const auto path = location::local_path_of(location);
    if (!path) return vfs::TrashOutcome{{}, {local_only_trash()}};
    paths.emplace_back(*path);
  }
  vfs::TrashOutcome outcome = parts_.local->trash_recoverable_many(paths);
  // Only the paths of the records are rewritten; the errors pass through as the local backend
  // worded them.
  for (vfs::TrashRecovery& record : outcome.records) record.path = local_location(record.path);
  return outcome;
}

vfs::TrashOutcome Router::trash_listed_many(const std::vector<vfs::FileMeta>& listed) {
  // Works on a copy because the caller's list is const and the local backend needs plain paths.
  // The other fields of each entry stay as listed, and as above a single entry that is not local
  // stops the batch before it starts.
  std::vector<vfs::FileMeta> entries = listed;
  for (vfs::FileMeta& entry : entries) {
    const auto path = location::local_path_of(entry.path);
    if (!path) return vfs::TrashOutcome{{}, {local_only_trash()}};
    entry.path = std::string(*path);
  }
  vfs::TrashOutcome outcome = parts_.local->trash_listed_many(entries);
  for (vfs::TrashRecovery& record : outcome.records) record.path = local_location(record.path);
  return outcome;
}

base::Status Router::restore_trashed(const vfs::TrashRecovery& record) { return parts_.local->restore_trashed(record); }

namespace {

/// The local location's replacement, its paths given back as location texts of the form the caller used.
class LocalTextReplacement final : public vfs::EntryReplacement {
 public:
  // `prefix` is what stood before the path in the caller's own text, so it may be empty. The two
  // texts are built by asking `inner_`, which has to be initialised before them.
  LocalTextReplacement(std::unique_ptr<vfs::EntryReplacement> inner, const std::string& prefix)
      : inner_(std::move(inner)), folder_(prefix + inner_->folder()), staged_(prefix + inner_->staged()) {}

  // The interface returns references, so the prefixed texts are built once and kept as fields; a
  // text joined here would be gone when the call returned.
  const std::string& folder() const override { return folder_; }
  const std::string& staged() const override { return staged_; }
  std::optional<std::string> target_identity() const override { return inner_->target_identity(); }
  base::Status check_in_place() override { return inner_->check_in_place(); }
  vfs::TrashOutcome trash_target() override {
    vfs::TrashOutcome outcome = inner_->trash_target();
    for (vfs::TrashRecovery& record : outcome.records) record.path = local_location(record.path);
    return outcome;
  }
  base::Status publish() override { return inner_->publish(); }
  base::Status restore(const vfs::TrashRecovery& record) override { return inner_->restore(record); }
  std::optional<base::Error> discard() override { return inner_->discard(); }

 private:
  // Must stay declared before `folder_` and `staged_`: fields are initialised in declaration
  // order, and both of those read from this one.
  std::unique_ptr<vfs::EntryReplacement> inner_;
  std::string folder_;
  std::string staged_;
};

}  // namespace

base::Result<std::unique_ptr<vfs::EntryReplacement>> Router::begin_replacement(const std::string& target,
                                                                              std::string_view hidden_prefix) {
  const auto path = location::local_path_of(target);
  // The caller's prefix can be cut off only when the target's text ends with the path itself.
  // Otherwise, and for a target that is not local, the interface default runs on this router. The
  // qualified name prevents a virtual call, which would come straight back here.
  if (!path || !target.ends_with(*path)) return vfs::Vfs::begin_replacement(target, hidden_prefix);
  auto replacement = parts_.local->begin_replacement(std::string(*path), hidden_prefix);
  if (!replacement) return base::fail(std::move(replacement.error()));
  return std::unique_ptr<vfs::EntryReplacement>(std::make_unique<LocalTextReplacement>(
      std::move(*replacement), target.substr(0, target.size() - path->size())));
}

std::vector<base::Status> Router::restore_trashed_many(const std::vector<vfs::TrashRecovery>& records) {
  return parts_.local->restore_trashed_many(records);
}

base::Result<vfs::ListingStream> Router::list_dir_stream(const std::string& location) {
  // Parsed here rather than in `forward` so that the virtual root can be told apart first; the
  // parsed form is then passed on and not parsed again.
  auto parsed = location::parse_location(location);
  if (!parsed) return base::fail(parsed.error());
  // The interface default: this router's listing as one batch.
  if (is_virtual_root(*parsed)) return vfs::Vfs::list_dir_stream(location);
  return forward(*this, *parsed, [](ResolvedLocation& r) -> base::Result<vfs::ListingStream> {
    auto stream = r.backend->list_dir_stream(r.inner_path);
    if (!stream) return base::fail(stream.error());
    // The stream is read after `forward` has returned and its resolution is gone, so the
    // resolution is moved into the wrapper, which needs the root prefix for later batches.
    return vfs::ListingStream(std::make_unique<internal::PrefixedListingStream>(std::move(*stream), std::move(r)));
  });
}

base::Result<std::vector<vfs::FileMeta>> Router::list_dir_for_walk(const std::string& location) {
  auto parsed = location::parse_location(location);
  if (!parsed) return base::fail(parsed.error());
  // The router's own `list_dir` answers for a virtual root; passing it on would end in a
  // resolution failure.
  if (is_virtual_root(*parsed)) return list_dir(location);
  return forward(*this, *parsed, [](ResolvedLocation& r) -> base::Result<std::vector<vfs::FileMeta>> {
    auto entries = r.backend->list_dir_for_walk(r.inner_path);
    if (!entries) return base::fail(entries.error());
    // The backend names entries by its own paths. Each is turned into a location text so that it
    // can be given back to the router as it stands.
    for (vfs::FileMeta& entry : *entries) entry.path = r.location_of(entry.path);
    return entries;
  });
}

base::Result<vfs::UsageListing> Router::list_dir_with_usage(const std::string& location) {
  auto parsed = location::parse_location(location);
  if (!parsed) return base::fail(parsed.error());
  // A virtual root can be listed but not measured, so it is refused with a message asking for a
  // choice instead of being given an empty listing.
  if (is_virtual_root(*parsed)) return base::fail(base::ErrorKind::invalid_input, std::string(kChooseDriveOrFolder));
  return forward(*this, *parsed, [](ResolvedLocation& r) -> base::Result<vfs::UsageListing> {
    auto listing = r.backend->list_dir_with_usage(r.inner_path);
    if (!listing) return base::fail(listing.error());
    for (vfs::UsageRow& row : listing->rows) row.meta.path = r.location_of(row.meta.path);
    return listing;
  });
}

std::shared_ptr<vfs::WalkListings> Router::open_walk(const std::string& root) {
  // Null stands both for a root that does not resolve and for a backend that offers no walk, so
  // the caller cannot tell the two apart and gets no message.
  auto resolved = resolve_backend(*this, root);
  if (!resolved) return nullptr;
  auto inner = resolved->backend->open_walk(resolved->inner_path);
  if (!inner) return nullptr;
  // The wrapper receives the root as the caller wrote it as well as the resolution. The resolution
  // is moved only now, after the backend has been asked through it.
  return std::make_shared<internal::PrefixedWalkListings>(std::move(inner), std::move(*resolved), root);
}

vfs::LocationLimits Router::limits(const std::string& location) const {
  // This answer has no room for an error, so a location that does not resolve gets the default
  // limits.
  auto resolved = resolve_backend(*this, location);
  return resolved ? resolved->backend->limits(resolved->inner_path) : vfs::LocationLimits{};
}

bool Router::skip_in_walks(const std::string& location) const {
  auto resolved = resolve_backend(*this, location);
  return resolved && resolved->backend->skip_in_walks(resolved->inner_path);
}

std::optional<std::string> Router::folder_identity(const vfs::FileMeta& folder) const {
  auto resolved = resolve_backend(*this, folder.path);
  if (!resolved) return std::nullopt;
  // The backend gets the whole listing entry with only the path exchanged for its own, so it can
  // use the listed metadata.
  vfs::FileMeta inner = folder;
  inner.path = resolved->inner_path;
  std::optional<std::string> identity = resolved->backend->folder_identity(inner);
  // Two backends may tell the same text of different folders: each is held apart by its own root.
  if (identity) identity->insert(0, resolved->root_prefix + "\n");
  return identity;
}

vfs::HostSearchStream Router::remote_find(const std::string& root, const vfs::HostSearchOptions& options) {
  auto resolved = resolve_backend(*this, root);
  // As with `open_walk`, null covers both an unresolved root and a backend without a search of its
  // own.
  if (!resolved) return nullptr;
  auto stream = resolved->backend->remote_find(resolved->inner_path, options);
  if (!stream) return nullptr;
  return std::make_unique<internal::PrefixedSearchStream>(std::move(stream), std::move(*resolved));
}

std::optional<vfs::HostGrep> Router::remote_grep(const std::string& root, const vfs::HostGrepRequest& request) {
  auto resolved = resolve_backend(*this, root);
  if (!resolved) return std::nullopt;
  auto grep = resolved->backend->remote_grep(resolved->inner_path, request);
  if (!grep) return std::nullopt;
  vfs::HostGrep wrapped;
  // Has to come before the hits are wrapped: the next statement moves the resolution away, and its
  // root prefix with it. Here the prefix is copied, so each direction has its own.
  wrapped.input = forward_search_inputs(resolved->root_prefix, std::move(grep->input));
  wrapped.hits = std::make_unique<internal::PrefixedGrepStream>(std::move(grep->hits), std::move(*resolved));
  wrapped.searched = std::move(grep->searched);
  return wrapped;
}

base::Result<std::string> Router::home() {
  auto home = parts_.local->home();
  if (!home) return base::fail(home.error());
  return local_location(*home);
}

// The outer result carries failures; an empty optional inside a success means the location has no
// parent.
base::Result<std::optional<std::string>> Router::parent(const std::string& location) {
  auto parsed = location::parse_location(location);
  if (!parsed) return base::fail(parsed.error());
  return parent(*parsed);
}

base::Result<std::optional<std::string>> Router::parent(const location::ParsedLocation& location) {
  // A virtual root is the top of everything, which is a success without a parent and not an error.
  if (is_virtual_root(location)) return std::optional<std::string>();
  auto resolved = resolve_backend(*this, location);
  if (!resolved) return base::fail(resolved.error());
  auto parent = resolved->backend->parent(resolved->inner_path);
  if (!parent) return base::fail(parent.error());
  // The first star opens the result, the second the optional. A parent found inside the backend
  // only needs its root prefix put back; the cases below are reached when the backend says its
  // path is the top.
  if (*parent) return std::optional<std::string>(resolved->location_of(**parent));
  // The top of a backend: local folders and devices sit below This PC, an archive in the folder of its file.
  if (location.get<location::ParsedLocation::Local>() || location.get<location::ParsedLocation::Device>()) {
    return std::optional<std::string>(location::virtual_root_location(location::VirtualRoot::Computer));
  }
  // A server's list of shares sits in Network, where its computer is found.
  if (location.get<location::ParsedLocation::Smb>()) {
    return std::optional<std::string>(location::virtual_root_location(location::VirtualRoot::Network));
  }
  if (const auto* archive = location.get<location::ParsedLocation::Archive>()) {
    auto folder = parts_.local->parent(std::string(archive->archive_path));
    if (!folder) return base::fail(folder.error());
    if (!*folder) return std::optional<std::string>();
    return std::optional<std::string>(local_location(**folder));
  }
  // The remaining kinds, such as an SSH host or a Drive account, have nothing above their top.
  return std::optional<std::string>();
}

base::Result<std::string> Router::connect_share(const std::string& uri) const {
  // The connector is an optional part of the router, so it is tested before it is called; without
  // one, share folders are unsupported.
  if (!parts_.connect_share) return base::fail(base::ErrorKind::unsupported, vfs::default_unsupported());
  return parts_.connect_share(uri);
}


base::Result<std::string> Router::resolve(const std::string& location) {
  auto parsed = location::parse_location(location);
  if (!parsed) return base::fail(parsed.error());
  return resolve(*parsed);
}

base::Result<std::string> Router::resolve(const location::ParsedLocation& location) {
  // A virtual root is its own canonical form, rebuilt from the parsed kind and not from the
  // caller's text.
  if (const auto* root = location.get<location::ParsedLocation::VirtualRoot>()) {
    return std::string(location::virtual_root_location(root->root));
  }
  // The path "/" is the server's list of shares and goes on to the general case below. A path that
  // names a share is connected and comes back as a local location.
  if (const auto* smb = location.get<location::ParsedLocation::Smb>(); smb && smb->path != "/") {
    return open_share(*this, *smb);
  }
  if (const auto* archive = location.get<location::ParsedLocation::Archive>()) {
    // The archive file is canonicalised before its backend is fetched, because the archive cache
    // compares paths byte by byte. Two spellings of one file then share one entry.
    auto archive_path = parts_.local->resolve(std::string(archive->archive_path));
    if (!archive_path) return base::fail(archive_path.error());
    auto backend = archive_backend(*this, *archive_path);
    if (!backend) return base::fail(backend.error());
    auto inner = (*backend)->resolve(std::string(archive->inner_path));
    if (!inner) return base::fail(inner.error());
    return "zip://" + *archive_path + "::" + *inner;
  }
  return forward(*this, location, [](ResolvedLocation& r) -> base::Result<std::string> {
    auto canonical = r.backend->resolve(r.inner_path);
    if (!canonical) return base::fail(canonical.error());
    return r.location_of(*canonical);
  });
}

base::Result<std::string> Router::destination_folder(const std::string& location) {
  auto parsed = location::parse_location(location);
  if (!parsed) return base::fail(parsed.error());
  const auto* local = parsed->get<location::ParsedLocation::Local>();
  // The link check below is for local paths; other kinds are canonicalised by `resolve`.
  if (local == nullptr) return resolve(*parsed);
  const std::string given(local->path);
  // The splitting below skips the first character as the leading slash, and relative text has no
  // folder here to start from.
  if (!given.starts_with('/')) {
    return base::fail(base::ErrorKind::invalid_input, "\"" + given + "\" is not an absolute path on this computer");
  }
  // "." and ".." parts are taken out by their text: a ".." leaves the folder named before it, which is
  // checked below to be no link, so the text names the folder the kernel would reach.
  std::vector<std::string> parts;
  // Holds the folders that a ".." steps out of, and finally the result. For "/a/b/../c" it ends as
  // "/a/b" and "/a/c", and the path is "/a/c".
  std::vector<std::string> left;
  // Starts after the leading slash. The bound includes the size so that a trailing slash gives one
  // last empty part, which is skipped; taking a substring at exactly the end is allowed and gives
  // an empty text.
  for (std::size_t at = 1; at <= given.size();) {
    std::size_t end = given.find('/', at);
    if (end == std::string::npos) end = given.size();
    const std::string part = given.substr(at, end - at);
    at = end + 1;
    if (part.empty() || part == ".") continue;
    if (part != "..") {
      parts.push_back(part);
      continue;
    }
    // Built before the last name is dropped, since the folder being left is the one to check. At
    // the root the text is empty, so nothing is checked or dropped and "/.." stays "/".
    std::string folder;
    for (const std::string& name : parts) folder += "/" + name;
    if (!folder.empty()) left.push_back(folder);
    if (!parts.empty()) parts.pop_back();
  }
  std::string path;
  for (const std::string& name : parts) path += "/" + name;
  // When all the names have been dropped, or none were given, the destination is the root.
  if (path.empty()) path = "/";
  left.push_back(path);
  // Opened only to see what stands at the path now: the writing opens it again, from the root, itself.
  for (const std::string& folder : left) {
    auto system = os::system_path(folder);
    if (!system) return base::fail(system.error());
    auto opened = os::open_folder_from_root(*system);
    if (opened) continue;
    // ELOOP is how the opening reports a link. Had "/a/b" been a link, the kernel would take
    // "/a/b/.." to the parent of its target while the text says "/a", so the destination is
    // refused and the folder named.
    if (opened.error() == ELOOP) return base::fail(os::replaced_by_link(folder));
    // Not a folder: the caller's own check that a destination is a folder names it.
    if (opened.error() == ENOTDIR && folder == path) break;
    // Other failures also end the call, among them a missing folder that was only passed through:
    // "/a/none/../c" fails even if "/a/c" exists. The message quotes the text the caller gave.
    return base::fail(os::file_error(opened.error(), "cannot resolve " + given));
  }
  return location::local_location_of(path);
}

base::Result<std::string> Router::free_name(const std::string& folder, const std::string& name) {
  return forward(*this, folder, [&](ResolvedLocation& r) { return r.backend->free_name(r.inner_path, name); });
}

bool Router::exists(const std::string& location) {
  auto parsed = location::parse_location(location);
  if (!parsed) return false;
  // Virtual roots are answered before resolving; otherwise their resolution failure would report
  // them as missing.
  if (is_virtual_root(*parsed)) return true;
  auto resolved = resolve_backend(*this, *parsed);
  return resolved && resolved->backend->exists(resolved->inner_path);
}

base::Result<bool> Router::destination_taken(const std::string& location) {
  auto parsed = location::parse_location(location);
  // Only the backend's own check can make this call fail. A location that does not parse or
  // resolve is answered as not taken, and a virtual root as taken.
  if (!parsed) return false;
  if (is_virtual_root(*parsed)) return true;
  auto resolved = resolve_backend(*this, *parsed);
  if (!resolved) return false;
  return resolved->backend->destination_taken(resolved->inner_path);
}

base::Result<vfs::ItemDetails> Router::details(const std::string& location) {
  auto parsed = location::parse_location(location);
  if (!parsed) return base::fail(parsed.error());
  // A virtual root succeeds with empty details.
  if (is_virtual_root(*parsed)) return vfs::ItemDetails{};
  return forward(*this, *parsed, [](ResolvedLocation& r) { return r.backend->details(r.inner_path); });
}

vfs::FolderSize Router::walk(const std::string& root, runtime::WorkerPool& pool, std::stop_token cancel) {
  auto resolved = resolve_backend(*this, root);
  // An unresolved root gives a default size, and neither the pool nor the stop token is used.
  if (!resolved) return vfs::FolderSize{};
  return resolved->backend->walk(resolved->inner_path, pool, std::move(cancel));
}

base::Status Router::create_dir(const std::string& location) {
  return forward(*this, location, [](ResolvedLocation& r) { return r.backend->create_dir(r.inner_path); });
}

base::Status Router::create_file(const std::string& location, const std::optional<std::string>& template_location) {
  // A template turns the creation into a copy between two whole location texts, made by the
  // router's own `copy_within`. The backend's `create_file` below is therefore always called
  // without a template.
  if (template_location) {
    // A control block of this call alone: never paused or cancelled, its counters read by no one.
    vfs::OperationControl control;
    return copy_within(*template_location, location, control);
  }
  return forward(*this, location,
                 [](ResolvedLocation& r) { return r.backend->create_file(r.inner_path, std::nullopt); });
}

base::Status Router::delete_entry(const std::string& location, vfs::FolderDelete folders) {
  return forward(*this, location,
                 [&](ResolvedLocation& r) { return r.backend->delete_entry(r.inner_path, folders); });
}

base::Status Router::delete_listed(const vfs::FileMeta& listed, vfs::FolderDelete folders) {
  return forward(*this, listed.path, [&](ResolvedLocation& r) {
    // The entry is copied with its path exchanged for the backend's own, so the backend still sees
    // the listed metadata.
    vfs::FileMeta inner = listed;
    inner.path = r.inner_path;
    return r.backend->delete_listed(inner, folders);
  });
}

base::Result<std::unique_ptr<vfs::ByteReader>> Router::open_read(const std::string& location) {
  return forward(*this, location, [](ResolvedLocation& r) { return r.backend->open_read(r.inner_path); });
}

base::Result<std::unique_ptr<vfs::ByteWriter>> Router::open_write(const std::string& location) {
  return forward(*this, location, [](ResolvedLocation& r) { return r.backend->open_write(r.inner_path); });
}

// A copy's streams come from the backend's own, so the identity of the opened file and the write flags the
// copy proves against reach it through the router as they do from the backend.
base::Result<vfs::TransferReader> Router::open_read_for_transfer(const std::string& location) {
  return forward(*this, location,
                 [](ResolvedLocation& r) { return r.backend->open_read_for_transfer(r.inner_path); });
}

base::Result<vfs::TransferWriter> Router::open_write_for_transfer(const std::string& location) {
  return forward(*this, location,
                 [](ResolvedLocation& r) { return r.backend->open_write_for_transfer(r.inner_path); });
}

base::Result<std::unique_ptr<vfs::FileReplacement>> Router::replace_file(const std::string& location) {
  return forward(*this, location, [](ResolvedLocation& r) { return r.backend->replace_file(r.inner_path); });
}

base::Result<std::uint64_t> Router::file_metadata(const std::string& location) {
  return forward(*this, location, [](ResolvedLocation& r) { return r.backend->file_metadata(r.inner_path); });
}

base::Result<std::string> Router::read_link(const std::string& location) {
  return forward(*this, location, [](ResolvedLocation& r) { return r.backend->read_link(r.inner_path); });
}

base::Status Router::set_permissions(const std::string& location, std::uint32_t mode) {
  return forward(*this, location,
                 [&](ResolvedLocation& r) { return r.backend->set_permissions(r.inner_path, mode); });
}

base::Status Router::set_modified(const std::string& location, std::int64_t modified) {
  return forward(*this, location,
                 [&](ResolvedLocation& r) { return r.backend->set_modified(r.inner_path, modified); });
}

bool Router::can_create_symlinks(const std::string& location) const {
  auto resolved = resolve_backend(*this, location);
  return resolved && resolved->backend->can_create_symlinks(resolved->inner_path);
}

base::Status Router::restore_from_trash(const std::vector<std::string>& locations) {
  return restore_from_trash_with(locations, vfs::TakenName::refuse);
}

base::Status Router::restore_from_trash_with(const std::vector<std::string>& locations, vfs::TakenName taken) {
  // The items are sorted into three groups first, and restoring starts only after the last one has
  // been parsed.
  std::vector<std::string> trashed;
  std::vector<std::string> local_paths;
  // Items that neither the Recycle Bin nor the local disk can restore: each one fails the restore, so no
  // item is left out silently, while the items that can be restored still are.
  std::vector<base::Status> refused;
  for (const std::string& location : locations) {
    const auto parsed = location::parse_location(location);
    if (!parsed) {
      refused.push_back(base::fail(parsed.error()));
    } else if (const auto* bin = parsed->get<location::ParsedLocation::RecycleBin>()) {
      trashed.emplace_back(bin->rest);
    } else if (const auto* local = parsed->get<location::ParsedLocation::Local>()) {
      local_paths.emplace_back(local->path);
    } else {
      refused.push_back(base::fail(base::ErrorKind::unsupported, vfs::default_unsupported()));
    }
  }
  // The order in which parts are added is the order of the report: Recycle Bin, local disk, then
  // refused items. `joined` takes its kind from the first failure in that order, not from the
  // order of the caller's list.
  std::vector<base::Status> parts;
  if (!trashed.empty()) {
    // The Recycle Bin backend may be absent, and its items then fail as unsupported while the
    // local ones are still restored. The explicit status gives both arms of the choice the same
    // type.
    parts.push_back(parts_.recycle_bin
                        ? parts_.recycle_bin->restore_from_trash_with(trashed, taken)
                        : base::Status(base::fail(base::ErrorKind::unsupported, vfs::default_unsupported())));
  }
  // A list without Recycle Bin items goes to the local disk even when it holds no local item.
  if (!local_paths.empty() || trashed.empty()) parts.push_back(parts_.local->restore_from_trash_with(local_paths, taken));
  // Added after the restores have run, so a refused item that came first in the list neither stops
  // the others nor has its message put before theirs.
  parts.insert(parts.end(), refused.begin(), refused.end());
  return joined(parts);
}

base::Status Router::empty_trash() { return parts_.local->empty_trash(); }

std::vector<vfs::Place> Router::places() {
  std::vector<vfs::Place> places;
  // The local backend may be absent here; the fixed places below are listed regardless.
  if (parts_.local) places = parts_.local->places();
  // Done before the other places are appended, because those are already written as location
  // texts.
  for (vfs::Place& place : places) place.path = local_place_location(place.path);
  places.push_back({"computer", "This PC", "computer:///"});
  places.push_back({"network", "Network", "network:///"});
  places.push_back({"trash", "Recycle Bin", "recycle-bin:///"});
  for (const auto& [host, session] : snapshot_sessions(ssh_)) {
    // An ended connection keeps its entry in the session map, so it has to be filtered out here. A
    // live one whose home cannot be read is left out as well, since its place would have no path.
    if (!session->is_alive()) continue;
    auto home = session->home();
    if (!home) continue;
    places.push_back({"network", host, ssh_location(host, *home)});
  }
  for (const auto& [account, session] : snapshot_sessions(drive_)) {
    places.push_back({"network", account, "gdrive://" + account + "/My Drive"});
  }
  return places;
}

std::optional<vfs::SpaceUsage> Router::space_usage(const std::string& location) {
  auto resolved = resolve_backend(*this, location);
  if (!resolved) return std::nullopt;
  return resolved->backend->space_usage(resolved->inner_path);
}

void Router::watch_folders(const std::vector<std::string>& folders) {
  std::vector<std::string> paths;
  // Folders that are not local are left out without an error.
  for (const std::string& folder : folders) {
    if (const auto path = location::local_path_of(folder)) paths.emplace_back(*path);
  }
  // Called with an empty list too, so the local location stops watching every folder.
  parts_.local->watch_folders(paths);
}

std::optional<std::vector<std::string>> Router::take_changes(const std::string& folder) {
  const auto path = location::local_path_of(folder);
  // A folder that is not local has no change record here, so it gets no value instead of an empty
  // list, which would read as nothing changed.
  if (!path) return std::nullopt;
  auto changes = parts_.local->take_changes(std::string(*path));
  if (changes) {
    for (std::string& changed : *changes) changed = local_location(changed);
  }
  return changes;
}

void Router::clear_changes(const std::string& folder) {
  // For a folder that is not local nothing happens, in line with `take_changes`, which has nothing
  // to give for it.
  if (const auto path = location::local_path_of(folder)) parts_.local->clear_changes(std::string(*path));
}

base::Result<std::vector<vfs::FileMeta>> Router::list_names(const std::string& location, const NameFilter& keep) {
  auto parsed = location::parse_location(location);
  if (!parsed) return base::fail(parsed.error());
  // The interface's default implementation runs on this router. The qualified call is needed, as a
  // plain one would be dispatched back to this method.
  if (is_virtual_root(*parsed)) return vfs::Vfs::list_names(location, keep);
  // The filter is captured by reference, which holds because `forward` runs the call before it
  // returns. It is applied by the backend, ahead of the rewriting of paths.
  return forward(*this, *parsed, [&keep](ResolvedLocation& r) -> base::Result<std::vector<vfs::FileMeta>> {
    auto entries = r.backend->list_names(r.inner_path, keep);
    if (!entries) return base::fail(entries.error());
    for (vfs::FileMeta& entry : *entries) entry.path = r.location_of(entry.path);
    return entries;
  });
}

}  // namespace router
