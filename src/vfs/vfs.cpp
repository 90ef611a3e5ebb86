/*
 * Default behaviour of a location, built by path from calls left to the backend, such as `stat`,
 * `list_dir`, `rename` and `delete_entry`. Richer calls fall through to plainer ones: a held copy
 * goes to `copy_recorded` or `copy_entries`, and from there to `copy_within`, so overriding one
 * call changes those that lead to it. Abilities a location may lack answer with the unsupported
 * error, or with null, none or an empty list. Calls on listed entries look at the entry again
 * before acting on it.
 */
#include "vfs/vfs.h"

#include <utility>

#include "base/path_segments.h"
#include "os/temporary_names.h"
#include "vfs/slash_paths.h"
#include "vfs/transfer_ends.h"
#include "vfs/version_tags.h"
#include "vfs/walk.h"

namespace vfs {
namespace {

/// The stream of exactly one item.
class SingleBatchStream final : public ItemStream<ListingItem> {
 public:
  explicit SingleBatchStream(ListingBatch batch) : batch_(std::move(batch)) {}

  // Gives one item whatever the batch holds: an empty folder still yields its one complete, empty
  // batch, and then the end.
  std::optional<ListingItem> next() override {
    if (!batch_) return std::nullopt;
    ListingItem item(std::move(*batch_));
    // An optional that was moved from still holds a value: without this reset the next call would
    // hand on an emptied batch instead of ending.
    batch_.reset();
    return item;
  }

 private:
  std::optional<ListingBatch> batch_;
};

/// True when `now` is the entry a listing showed as `listed`: kind, and version tag when it has one.
bool is_listed_entry(const FileMeta& listed, const FileMeta& now) {
  if (listed.is_dir != now.is_dir || listed.is_symlink != now.is_symlink) return false;
  // An entry listed without a tag is compared by kind alone. One listed with a tag must still have
  // it: `W/"5"` against `"5"` passes, against `"6"` or no tag fails.
  return !listed.version_tag || same_version(listed.version_tag, now.version_tag);
}

std::string replaced_text() { return "it was replaced by another item since it was listed"; }

}  // namespace

std::string default_unsupported() { return std::string(kDefaultUnsupported); }

bool Vfs::renames_folders_whole() const { return false; }

TreeCopyPace Vfs::tree_copy_pace() const { return {}; }

// Fails with the error of `stat` when nothing is there. Only a real folder is removed with its
// contents: a link that reads as a folder gets `only_if_empty`, so the removal never asks for what
// lies behind it.
base::Status Vfs::cleanup_output(const std::string& path) {
  auto meta = stat(path);
  if (!meta) return base::fail(meta.error());
  return delete_entry(path, meta->is_dir && !meta->is_symlink ? FolderDelete::with_contents
                                                             : FolderDelete::only_if_empty);
}

base::Status Vfs::delete_listed(const FileMeta& listed, FolderDelete folders) {
  auto now = stat(listed.path);
  if (!now) return base::fail(now.error());
  if (!is_listed_entry(listed, *now)) {
    return base::fail(base::ErrorKind::other, "cannot delete " + listed.path + ": " + replaced_text());
  }
  return delete_entry(listed.path, folders);
}

base::Status Vfs::rename_listed(const FileMeta& listed, const std::string& to) {
  auto now = stat(listed.path);
  if (!now) return base::fail(now.error());
  if (!is_listed_entry(listed, *now)) {
    return base::fail(base::ErrorKind::other, "cannot rename " + listed.path + " to " + to + ": " + replaced_text());
  }
  return rename(listed.path, to);
}

// Checks every entry before moving one; a missing or replaced entry becomes a failure and the rest
// go on. Of three entries with one replaced, two paths are trashed, and the outcome holds that
// failure ahead of those from the trash itself.
TrashOutcome Vfs::trash_listed_many(const std::vector<FileMeta>& listed) {
  TrashOutcome outcome;
  std::vector<std::string> paths;
  for (const FileMeta& entry : listed) {
    auto now = stat(entry.path);
    if (!now) {
      outcome.failures.push_back({now.error().kind, "cannot move " + entry.path + " to trash: " + now.error().message});
    } else if (!is_listed_entry(entry, *now)) {
      outcome.failures.push_back(
          {base::ErrorKind::other, "cannot move " + entry.path + " to trash: " + entry.path + ": " + replaced_text()});
    } else {
      paths.push_back(entry.path);
    }
  }
  if (paths.empty()) return outcome;
  TrashOutcome moved = trash_recoverable_many(paths);
  for (TrashRecovery& record : moved.records) outcome.records.push_back(std::move(record));
  for (base::Error& failure : moved.failures) outcome.failures.push_back(std::move(failure));
  return outcome;
}

base::Status Vfs::copy_entries_below(const std::string& from, const std::string& to, const std::string&,
                                     const std::string&, OperationControl& control, LossPolicy loss) {
  return copy_entries(from, to, control, loss);
}

bool Vfs::copies_across(const std::string&, const std::string&) const { return false; }

// Success holding null, not an error: the location has no writer of its own and is written by
// path. Callers must test the pointer as well as the result.
base::Result<std::unique_ptr<TreeWriter>> Vfs::open_tree_writer(const TreeWriterRequest&) { return nullptr; }

// Pairs with the default `snapshot_sources`, whose record is empty. A location that records its
// sources needs its own version, since this one does not read the record.
base::Status Vfs::copy_recorded(const std::string& from, const std::string& to, const std::vector<SourceSnapshot>&,
                                OperationControl& control, LossPolicy loss) {
  return copy_entries(from, to, control, loss);
}

// The empty prefix without slash rooting makes `text_of` give the path back unchanged.
// `shared_from_this` throws `std::bad_weak_ptr` unless a shared pointer owns the location; the end
// then keeps it alive.
base::Result<TransferEnd> Vfs::hold(const std::string& path) {
  return TransferEnd{shared_from_this(), "", path, false, capabilities(path)};
}

base::Status Vfs::transfer_held(const TransferEnd& from, const TransferEnd& to, OperationControl& control,
                                const HeldTransfer& how) {
  // Compared by address: a second object for the same server is refused too, since the calls below
  // take both paths as this backend's own.
  if (from.backend.get() != this || to.backend.get() != this) {
    return base::fail(base::ErrorKind::unsupported, default_unsupported());
  }
  // The move is decided first, so `record` and `loss` are read for a copy alone.
  if (how.mode == TransferMode::move) return move_within(from.path, to.path, control);
  if (how.record != nullptr) return copy_recorded(from.path, to.path, *how.record, control, how.loss);
  return copy_entries(from.path, to.path, control, how.loss);
}

std::string TransferEnd::text_of(std::string_view backend_path) const {
  std::string text = root_prefix;
  // With the prefix "p:", both "a" and "/a" give "p:/a"; an empty path gives the bare prefix, with
  // no "/" after it.
  if (slash_rooted && !backend_path.empty() && backend_path.front() != '/') text.push_back('/');
  text.append(backend_path);
  return text;
}

base::Result<std::vector<SourceSnapshot>> Vfs::snapshot_sources(const std::string&) {
  return std::vector<SourceSnapshot>{};
}

base::Status Vfs::remove_moved_sources(const std::string& path, FolderDelete folders,
                                       const std::vector<SourceSnapshot>&) {
  return delete_entry(path, folders);
}

bool Vfs::path_is_known(const std::string&) const { return true; }

base::Result<TrashRecovery> Vfs::trash_recoverable(const std::string&) {
  return base::fail(base::ErrorKind::unsupported, std::string(kNoRecoverableTrash));
}

TrashOutcome Vfs::trash_recoverable_many(const std::vector<std::string>& paths) {
  TrashOutcome outcome;
  for (const std::string& path : paths) {
    auto record = trash_recoverable(path);
    if (record) {
      outcome.records.push_back(std::move(*record));
    } else {
      outcome.failures.push_back(std::move(record.error()));
    }
  }
  return outcome;
}

namespace {

/// `Vfs::begin_replacement`'s default: each step by path through the location's own calls.
class PathReplacement final : public EntryReplacement {
 public:
  // The location is kept by reference and must outlive this object, whose destructor may still
  // call it. `staged` lies inside `folder`, so removing the folder also removes a payload that was
  // not published.
  PathReplacement(Vfs& location, std::string target, std::string folder, std::string staged)
      : location_(location), target_(std::move(target)), folder_(std::move(folder)), staged_(std::move(staged)) {}
  ~PathReplacement() override {
    if (!discarded_) (void)discard();
  }

  const std::string& folder() const override { return folder_; }
  const std::string& staged() const override { return staged_; }
  std::optional<std::string> target_identity() const override { return std::nullopt; }
  base::Status check_in_place() override { return {}; }
  TrashOutcome trash_target() override { return location_.trash_recoverable_many({target_}); }
  // The rename takes the payload out of the folder, so a `discard` after it removes only what is
  // left of the folder.
  base::Status publish() override { return location_.rename(staged_, target_); }
  base::Status restore(const TrashRecovery& record) override { return location_.restore_trashed(record); }
  std::optional<base::Error> discard() override {
    // Set before the removal, so that a failed one is reported once to the caller and not tried
    // again by the destructor.
    discarded_ = true;
    auto removed = location_.delete_entry(folder_, FolderDelete::with_contents);
    if (removed) return std::nullopt;
    return std::move(removed.error());
  }

 private:
  Vfs& location_;
  std::string target_;
  std::string folder_;
  std::string staged_;
  bool discarded_ = false;
};

}  // namespace

// The new folder lies beside the target: for "/a/b" it is "/a/" and a temporary name, with the
// item staged in it as "payload". A path without a parent in its trail, such as "/", is refused.
base::Result<std::unique_ptr<EntryReplacement>> Vfs::begin_replacement(const std::string& target,
                                                                      std::string_view hidden_prefix) {
  auto parent = breadcrumb_parent(target);
  if (!parent) return base::fail(base::ErrorKind::invalid_input, "cannot replace a filesystem root");
  auto folder = join(*parent, os::temporary_name(hidden_prefix));
  if (!folder) return base::fail(std::move(folder.error()));
  auto staged = join(*folder, "payload");
  if (!staged) return base::fail(std::move(staged.error()));
  // Made only after both joins succeeded, so a refused name leaves nothing behind. From here on
  // the returned object has the folder to remove.
  if (auto made = create_dir(*folder); !made) return base::fail(std::move(made.error()));
  return std::unique_ptr<EntryReplacement>(
      std::make_unique<PathReplacement>(*this, target, std::move(*folder), std::move(*staged)));
}

base::Status Vfs::restore_trashed(const TrashRecovery&) {
  return base::fail(base::ErrorKind::unsupported, std::string(kNoRestoreTrashed));
}

// One status for each record, in the same order, so results can be matched by index; a failure
// does not stop the rest.
std::vector<base::Status> Vfs::restore_trashed_many(const std::vector<TrashRecovery>& records) {
  std::vector<base::Status> restored;
  restored.reserve(records.size());
  for (const TrashRecovery& record : records) restored.push_back(restore_trashed(record));
  return restored;
}

base::Result<ListingStream> Vfs::list_dir_stream(const std::string& path) {
  auto entries = list_dir(path);
  if (!entries) return base::fail(entries.error());
  return single_batch_stream(ListingBatch{std::move(*entries), /*complete=*/true});
}

base::Result<std::unique_ptr<ByteReader>> WalkListings::open_read_for_walk(const std::string&) {
  return std::unique_ptr<ByteReader>();
}

base::Result<NameListing> WalkListings::list_names_for_walk(const std::string& folder, const NameTest&) {
  auto entries = list_for_walk(folder);
  if (!entries) return base::fail(entries.error());
  NameListing listing;
  // Sized before the entries are moved out below, after which their count could no longer be read
  // here. The name test is not applied, so every row counts as described.
  listing.described.assign(entries->size(), true);
  listing.entries = std::move(*entries);
  return listing;
}

base::Result<UsageListing> WalkListings::list_usage_names(const std::string& folder) {
  return list_with_usage(folder);
}

base::Result<std::vector<FileMeta>> Vfs::list_dir_for_walk(const std::string& path) { return list_dir(path); }

base::Result<UsageListing> Vfs::list_dir_with_usage(const std::string& path) {
  auto entries = list_dir_for_walk(path);
  if (!entries) return base::fail(entries.error());
  UsageListing listing;
  listing.rows.reserve(entries->size());
  for (FileMeta& entry : *entries) {
    UsageRow row;
    // Only the plain size is known here: a file of 10 bytes counts 10, not the disk blocks it
    // fills, and a folder counts nothing of its own.
    row.allocated = entry.is_dir ? 0 : entry.size;
    row.meta = std::move(entry);
    listing.rows.push_back(std::move(row));
  }
  return listing;
}

LocationLimits Vfs::limits(const std::string&) const { return LocationLimits{}; }

bool Vfs::skip_in_walks(const std::string&) const { return false; }

std::optional<std::string> Vfs::folder_identity(const FileMeta&) const { return std::nullopt; }

std::shared_ptr<WalkListings> Vfs::open_walk(const std::string&) { return nullptr; }

HostSearchStream Vfs::remote_find(const std::string&, const HostSearchOptions&) { return nullptr; }

std::optional<HostGrep> Vfs::remote_grep(const std::string&, const HostGrepRequest&) { return std::nullopt; }

base::Result<std::string> Vfs::join(const std::string& folder, const std::string& name) const {
  return join_slash_path(folder, name);
}

base::Result<std::string> Vfs::file_name(const std::string& path) const { return default_file_name(path); }

std::string Vfs::display_name(const std::string& path) const { return default_display_name(path); }

std::vector<Crumb> Vfs::breadcrumbs(const std::string& path) const { return slash_breadcrumbs(path); }

// Reads the parent off the location's own trail, so an overridden `breadcrumbs` is followed: "/",
// "/a", "/a/b" gives "/a". A trail of one crumb is a top and has no parent.
std::optional<std::string> Vfs::breadcrumb_parent(const std::string& path) const {
  std::vector<Crumb> trail = breadcrumbs(path);
  if (trail.size() < 2) return std::nullopt;
  return std::move(trail[trail.size() - 2].path);
}

bool Vfs::is_same_or_inside(const std::string& path, const std::string& container) const {
  return path_is_within(path, container);
}

// Answers a name, not a path, and creates nothing. When `name` is taken, copy names numbered from
// 1 to `kFreeNameTries` are tried in turn, then the call fails with kind `limit`. A refused join
// ends the search at once.
base::Result<std::string> Vfs::free_name(const std::string& folder, const std::string& name) {
  auto joined = join(folder, name);
  if (!joined) return base::fail(joined.error());
  if (!exists(*joined)) return name;

  // Each candidate is joined again: a backend may refuse a longer name that the original fitted.
  for (int attempt = 1; attempt <= kFreeNameTries; ++attempt) {
    std::string candidate = base::copy_name(name, attempt);
    auto path = join(folder, candidate);
    if (!path) return base::fail(path.error());
    if (!exists(*path)) return candidate;
  }
  return base::fail(base::ErrorKind::limit, "cannot find a free name for " + name);
}

// Every failure of `stat` reads as absent here, an unreachable server included; `try_stat` is the
// call that keeps the two apart.
bool Vfs::exists(const std::string& path) { return stat(path).has_value(); }

base::Result<bool> Vfs::destination_taken(const std::string& path) { return exists(path); }

base::Result<std::optional<FileMeta>> Vfs::destination_entry(const std::string& path) {
  if (!exists(path)) return std::optional<FileMeta>();
  auto meta = stat(path);
  if (!meta) return base::fail(meta.error());
  return std::optional<FileMeta>(std::move(*meta));
}

base::Result<bool> Vfs::is_folder(const std::string& path) {
  auto meta = stat(path);
  if (!meta) return base::fail(meta.error());
  return meta->is_dir;
}

base::Result<std::optional<FileMeta>> Vfs::try_stat(const std::string& path) {
  auto meta = stat(path);
  if (meta) return std::optional<FileMeta>(std::move(*meta));
  switch (meta.error().kind) {
    case base::ErrorKind::not_found:
      return std::optional<FileMeta>();
    // A storage that cannot be reached, or a cancel, says nothing about the entry: never report it absent.
    case base::ErrorKind::unreachable:
    case base::ErrorKind::refused:
    case base::ErrorKind::unknown_host:
    case base::ErrorKind::not_responding:
    case base::ErrorKind::cancelled:
      return base::fail(meta.error());
    default:
      break;
  }
  // The remaining kinds leave open whether the entry is there, so `exists` decides: absent gives
  // none, present gives the error of the first look.
  if (!exists(path)) return std::optional<FileMeta>();
  return base::fail(meta.error());
}

base::Result<ItemDetails> Vfs::details(const std::string& path) {
  auto meta = stat(path);
  if (!meta) return base::fail(meta.error());
  return ItemDetails{};
}

FolderSize Vfs::walk(const std::string& root, runtime::WorkerPool& pool, std::stop_token cancel) {
  // Listings abandoned by a cancel finish later and must find the location alive; every location is held
  // by a shared pointer, which they keep. An object not owned that way must outlive its walks.
  std::shared_ptr<Vfs> self = weak_from_this().lock();
  // The empty deleter makes this pointer non-owning. `lock` gives null where `shared_from_this`
  // would throw, which lets an object outside any shared pointer be walked too.
  if (!self) self = std::shared_ptr<Vfs>(this, [](Vfs*) {});
  return walk::measure_tree(pool, std::move(self), root, std::move(cancel));
}

std::string Vfs::unsupported() const { return default_unsupported(); }

base::Status Vfs::create_symlink(const std::string&, const std::string&) { return base::fail(unsupported_error()); }

base::Status Vfs::copy_entries(const std::string& from, const std::string& to, OperationControl& control,
                               LossPolicy) {
  return copy_within(from, to, control);
}

base::Result<TransferReader> Vfs::open_read_for_transfer(const std::string& path) {
  auto stream = open_read(path);
  if (!stream) return base::fail(stream.error());
  return TransferReader{std::move(*stream), nullptr};
}

base::Result<TransferWriter> Vfs::open_write_for_transfer(const std::string& path) {
  auto stream = open_write(path);
  if (!stream) return base::fail(stream.error());
  return TransferWriter{std::move(*stream), nullptr};
}

base::Result<std::string> Vfs::read_link(const std::string&) { return base::fail(unsupported_error()); }

base::Status Vfs::set_permissions(const std::string&, std::uint32_t) { return base::fail(unsupported_error()); }

base::Status Vfs::set_modified(const std::string&, std::int64_t) { return base::fail(unsupported_error()); }

bool Vfs::can_create_symlinks(const std::string&) const { return false; }

base::Status Vfs::save_replace(const std::string&, const std::string&) { return base::fail(unsupported_error()); }

base::Result<std::unique_ptr<FileReplacement>> Vfs::replace_file(const std::string&) {
  return base::fail(unsupported_error());
}

base::Status Vfs::trash(const std::vector<std::string>&) { return base::fail(unsupported_error()); }

base::Status Vfs::restore_from_trash(const std::vector<std::string>&) { return base::fail(unsupported_error()); }

// `restore_from_trash` takes no rule for taken names, so `refuse` is the one choice passed on to
// it; the others are unsupported.
base::Status Vfs::restore_from_trash_with(const std::vector<std::string>& paths, TakenName taken) {
  if (taken == TakenName::refuse) return restore_from_trash(paths);
  return base::fail(unsupported_error());
}

base::Status Vfs::empty_trash() { return base::fail(unsupported_error()); }

std::vector<Volume> Vfs::volumes() { return {}; }

std::optional<SpaceUsage> Vfs::space_usage(const std::string&) { return std::nullopt; }

void Vfs::watch_folders(const std::vector<std::string>&) {}

std::optional<std::vector<std::string>> Vfs::take_changes(const std::string&) { return std::nullopt; }

void Vfs::clear_changes(const std::string&) {}

// Carries over name, kind, hidden mark and path alone: other fields, such as the size, stay at
// their defaults even though the listing had them.
base::Result<std::vector<FileMeta>> Vfs::list_names(const std::string& path, const NameFilter& keep) {
  auto entries = list_dir(path);
  if (!entries) return base::fail(entries.error());
  std::vector<FileMeta> kept;
  for (FileMeta& entry : *entries) {
    FileMeta named;
    named.name = std::move(entry.name);
    named.is_dir = entry.is_dir;
    named.is_symlink = entry.is_symlink;
    named.hidden = entry.hidden;
    // An empty filter keeps everything. The path is filled in only after this test, so a filter
    // must judge by name, kind and hidden mark.
    if (keep && !keep(named)) continue;
    named.path = std::move(entry.path);
    kept.push_back(std::move(named));
  }
  return kept;
}

// Compares text, so both paths must be in the same form. "/a" and "/a/b" lie within "/a/"; "/ab"
// does not, because the character after "/a" is not "/". The container "/" is cut to empty text,
// and then every path beginning with "/" lies within it.
bool path_is_within(std::string_view path, std::string_view container) {
  while (!container.empty() && container.back() == '/') container.remove_suffix(1);
  if (path == container) return true;
  return path.size() > container.size() && path.substr(0, container.size()) == container &&
         path[container.size()] == '/';
}

// Answers for a bare server only: "\\nas" gives "nas", while "\\nas\share" and even "\\nas\" give
// none, because a separator follows the name.
std::optional<std::string> unc_server_name(std::string_view path) {
  auto is_separator = [](char c) { return c == '\\' || c == '/'; };
  if (path.size() < 3 || !is_separator(path[0]) || !is_separator(path[1])) return std::nullopt;
  // Windows device paths, such as "\\?\C:" and "\\.\pipe", also begin with two separators but name
  // no server.
  if (path[2] == '?' || path[2] == '.') return std::nullopt;
  std::string_view name = path.substr(2);
  for (char c : name) {
    if (is_separator(c)) return std::nullopt;
  }
  return std::string(name);
}

std::optional<std::string> join_or_none(const Vfs& location, const std::string& folder, const std::string& name) {
  auto joined = location.join(folder, name);
  if (!joined) return std::nullopt;
  return std::move(*joined);
}

std::pair<std::string_view, std::string_view> split_extension(std::string_view name) {
  // The search starts at the second character, so a leading dot belongs to the name: ".profile"
  // has no extension. It stops at the first dot found, not the last: "a.tar.gz" splits into "a"
  // and ".tar.gz". Both parts view the caller's text.
  std::size_t dot = name.size() > 1 ? name.find('.', 1) : std::string_view::npos;
  if (dot == std::string_view::npos) return {name, std::string_view()};
  return {name.substr(0, dot), name.substr(dot)};
}

ListingStream single_batch_stream(ListingBatch batch) {
  return ListingStream(std::make_unique<SingleBatchStream>(std::move(batch)));
}

}  // namespace vfs
