/*
 * Presents the flat keys of one bucket as a tree of files and folders. A path ending in "/" stands
 * for a folder, which exists while at least one key lies under it; `folder_form` gives that
 * spelling. Lookups try an object first and a folder second, and writes and deletes carry ETag
 * conditions, so a change made elsewhere becomes a refusal. `open_location` proves the connection
 * before it creates an `S3Fs`. An instance from `for_copy_run` goes through `run_` for listings
 * and for `stat` below the root; without `run_` the server is asked.
 */
#include "s3/s3_fs.h"

#include <map>
#include <set>
#include <unordered_set>
#include <utility>

#include "s3/client.h"
#include "s3/listing.h"
#include "s3/objects.h"
#include "vfs/listing_order.h"
#include "vfs/operation_control.h"
#include "vfs/slash_paths.h"

namespace s3 {
namespace {

constexpr const char* kNonEmptyMarker =
    "S3: a non-empty object ending in '/' cannot be represented as a folder; use the provider console";
// Worded like a refused status although no 404 was received: an empty but successful listing leads
// here, and callers rely on the `not_found` kind given with it.
constexpr const char* kMissingFolder = "S3: HTTP 404: bucket or folder not found";

tl::unexpected<base::Error> refuse(const char* message, base::ErrorKind kind = base::ErrorKind::other) {
  return base::fail(kind, message);
}

base::Status checked(std::string_view path) { return check_location_path(path); }

// The items an S3 listing gives, renamed where an object's name is also a folder's: "x (object)", then
// "x (object) (2)" and upward while that name is taken.
void rename_clashes(std::vector<vfs::FileMeta>& entries) {
  // Holds the original names of all entries before the first rename, so a new name cannot collide
  // with an entry further down the list. Given names are added as they are assigned.
  std::unordered_set<std::string> names;
  std::unordered_set<std::string> folders;
  for (const auto& entry : entries) {
    names.insert(entry.name);
    if (entry.is_dir) folders.insert(entry.name);
  }
  for (auto& entry : entries) {
    if (entry.is_dir || !folders.contains(entry.name)) continue;
    const std::string first = entry.name + " (object)";
    std::string name = first;
    for (int n = 2; names.contains(name); ++n) name = first + " (" + std::to_string(n) + ")";
    names.insert(name);
    // Only the shown name changes. `path` still leads to the real key, which is why lookups
    // compare paths and not names.
    entry.name = std::move(name);
  }
}

}  // namespace

// All trailing slashes are removed before one is added, so "/docs", "/docs/" and "/docs//" give
// "/docs/", and the root "/" comes out as "/" again.
std::string folder_form(std::string_view path) {
  while (path.ends_with('/')) path.remove_suffix(1);
  return std::string(path) + "/";
}

base::Result<std::shared_ptr<S3Fs>> open_location(const Credentials& credentials, runtime::ElasticPool& pool) {
  auto client = build_s3_client(pool);
  if (!client) return base::fail(std::move(client.error()));
  Bucket bucket;
  bucket.connection = credentials.connection;
  bucket.secret_key = credentials.secret_key;
  bucket.session_token = credentials.session_token;
  bucket.client = std::move(*client);
  // Wrong credentials or a wrong endpoint fail here, so a caller never receives a location that
  // has not answered once.
  if (auto proven = check_connection(bucket); !proven) return base::fail(std::move(proven.error()));
  return std::make_shared<S3Fs>(std::move(bucket), pool);
}

// Asks for a single key at the root and ignores what it finds: an empty bucket passes too. The
// credentials need permission to list, not just to read objects.
base::Status check_connection(const Bucket& bucket) {
  auto page = list_objects(bucket, "/", std::string("/"), std::nullopt, 1);
  if (!page) return base::fail(std::move(page.error()));
  return {};
}

vfs::Capabilities S3Fs::capabilities(const std::string&) const {
  vfs::Capabilities capabilities;
  capabilities.write = true;
  capabilities.preview = true;
  return capabilities;
}

base::Result<std::vector<vfs::FileMeta>> S3Fs::list_dir(const std::string& path) {
  auto entries = read_entries(path);
  if (entries) vfs::sort_listing(*entries);
  return entries;
}

// The batch keeps the order of `read_entries`, while `list_dir` sorts. All pages are fetched
// before the stream is returned, so a failure is reported here and not midway.
base::Result<vfs::ListingStream> S3Fs::list_dir_stream(const std::string& path) {
  auto entries = read_entries(path);
  if (!entries) return base::fail(std::move(entries.error()));
  return vfs::single_batch_stream(vfs::ListingBatch{std::move(*entries), /*complete=*/true});
}

base::Result<std::vector<vfs::FileMeta>> S3Fs::read_entries(const std::string& path) {
  if (auto ok = checked(path); !ok) return base::fail(std::move(ok.error()));
  const std::string folder = folder_form(path);
  // Both spellings of a folder reach the run under one name, because `folder_form` was applied
  // first. The lambda holds its own copy of `folder` for the request.
  if (run_) return run_->entries(folder, [this, folder] { return list_from_server(folder); });
  return list_from_server(folder);
}

// Lists one level by using "/" as the delimiter, then checks that the server kept to it, since a
// wrong key would turn into a wrong path. One unacceptable item fails the whole listing; no
// partial list is returned.
base::Result<std::vector<vfs::FileMeta>> S3Fs::list_from_server(const std::string& folder) {
  auto folder_key = s3::object_key(bucket_.connection, folder);
  if (!folder_key) return base::fail(std::move(folder_key.error()));
  auto items = list_all(bucket_, folder, std::string("/"));
  if (!items) return base::fail(std::move(items.error()));
  // Keyed by (name, is object): a folder before an object of the same name, a later item replacing one of
  // the same name and kind.
  std::map<std::pair<std::string, bool>, vfs::FileMeta> entries;
  for (const ListItem& item : *items) {
    // Must come before the next test, so that the opened folder's own marker is refused too when
    // it holds data.
    if (!item.is_prefix && item.key.ends_with('/') && item.size != 0) return refuse(kNonEmptyMarker);
    // The folder's own marker object is not one of its children.
    if (item.key == *folder_key) continue;
    if (!item.key.starts_with(*folder_key)) return refuse("S3: invalid listing prefix");
    std::string_view rest = std::string_view(item.key).substr(folder_key->size());
    while (rest.ends_with('/')) rest.remove_suffix(1);
    // With the folder key "docs/", the item "docs/a/" leaves "a" and is a folder, while
    // "docs/a/b.txt" leaves "a/b.txt" and shows that deeper keys were not grouped.
    if (rest.find('/') != std::string_view::npos) return refuse("S3: server ignored the folder delimiter");
    const bool is_dir = item.is_prefix || item.key.ends_with('/');
    auto item_path = location_path_of_key(bucket_.connection.prefix, item.key);
    if (!item_path) return base::fail(std::move(item_path.error()));
    vfs::FileMeta entry = entry_meta(*item_path, is_dir, item.size, item.modified, item.etag);
    // The key pair copies the name before the entry is moved from, as `std::move` alone changes
    // nothing until the call stores it. A folder's prefix item and its marker share a key and
    // become one entry.
    entries.insert_or_assign(std::make_pair(entry.name, !is_dir), std::move(entry));
  }
  std::vector<vfs::FileMeta> listing;
  listing.reserve(entries.size());
  for (auto& [key, entry] : entries) listing.push_back(std::move(entry));
  rename_clashes(listing);
  return listing;
}

base::Result<std::optional<std::string>> S3Fs::parent(const std::string& path) {
  if (auto ok = checked(path); !ok) return base::fail(std::move(ok.error()));
  auto up = vfs::parent_of(path);
  if (!up) return std::optional<std::string>();
  return std::optional<std::string>(folder_form(*up));
}

// Gives the path in the form the server confirmed: "/docs" becomes "/docs/" when only a folder of
// that name exists.
base::Result<std::string> S3Fs::resolve(const std::string& path) {
  auto entry = stat(path);
  if (!entry) return base::fail(std::move(entry.error()));
  return entry->path;
}

// The joined path is checked as well, since a valid folder and a bad name can together give a path
// the location does not accept.
base::Result<std::string> S3Fs::join(const std::string& folder, const std::string& name) const {
  if (auto ok = checked(folder); !ok) return base::fail(std::move(ok.error()));
  auto joined = vfs::join_slash_path(folder, name);
  if (!joined) return joined;
  if (auto ok = checked(*joined); !ok) return base::fail(std::move(ok.error()));
  return joined;
}

base::Result<std::string> S3Fs::file_name(const std::string& path) const {
  if (auto ok = checked(path); !ok) return base::fail(std::move(ok.error()));
  return vfs::default_file_name(path);
}

std::vector<vfs::Crumb> S3Fs::breadcrumbs(const std::string& path) const {
  std::vector<vfs::Crumb> crumbs = vfs::slash_breadcrumbs(path);
  for (std::size_t i = 0; i < crumbs.size(); ++i) {
    // Crumbs before the last are folders by position; the last is one only if `path` ends in "/".
    // The added slash lets a click on a crumb list the folder without a HEAD for an object of that
    // name.
    const bool folder = i + 1 < crumbs.size() || path.ends_with('/');
    if (folder && !crumbs[i].path.ends_with('/')) crumbs[i].path += '/';
  }
  return crumbs;
}

// `container` needs its trailing slash to hold anything: "/docs/a" is inside "/docs/" but not
// inside "/docs", which matches only itself. "/docs2/a" is in neither.
bool S3Fs::is_same_or_inside(const std::string& path, const std::string& container) const {
  return key_in_prefix(path, container);
}

// An object wins over a folder of the same name when `path` has no trailing slash; "/x/" asks for
// the folder. The root has no key to look up, so a listing proves it and its entry is made up
// here.
base::Result<vfs::FileMeta> S3Fs::stat(const std::string& path) {
  if (auto ok = checked(path); !ok) return base::fail(std::move(ok.error()));
  if (path == "/") {
    if (auto proven = check_connection(bucket_); !proven) return base::fail(std::move(proven.error()));
    return entry_meta("/", true, 0, std::nullopt, std::nullopt);
  }
  if (run_) return stat_in_run(path);
  if (!path.ends_with('/')) {
    auto object = head_object(bucket_, path);
    // Only `not_found` leads on to the folder test. A denied or broken HEAD is returned as it is
    // and not mistaken for a missing object.
    if (object || object.error().kind != base::ErrorKind::not_found) return object;
  }
  const std::string folder = folder_form(path);
  // One item is enough, be it the marker or a child, because a folder without a marker exists
  // through its contents.
  auto probe = list_objects(bucket_, folder, std::string("/"), std::nullopt, 1);
  if (!probe) return base::fail(std::move(probe.error()));
  if (probe->items.empty()) return refuse(kMissingFolder, base::ErrorKind::not_found);
  return entry_meta(folder, true, 0, std::nullopt, std::nullopt);
}

// Answers from the parent folder's listing instead of sending a HEAD for the path, so many files
// of one folder can share a listing. The object is searched before the folder, in the same order
// as in `stat`.
base::Result<vfs::FileMeta> S3Fs::stat_in_run(const std::string& path) {
  const std::optional<std::string> up = vfs::parent_of(path);
  auto entries = read_entries(up ? folder_form(*up) : std::string("/"));
  if (!entries) return base::fail(std::move(entries.error()));
  if (!path.ends_with('/')) {
    for (vfs::FileMeta& entry : *entries) {
      if (!entry.is_dir && entry.path == path) return std::move(entry);
    }
  }
  const std::string folder = folder_form(path);
  for (vfs::FileMeta& entry : *entries) {
    if (entry.is_dir && entry.path == folder) return std::move(entry);
  }
  return refuse(kMissingFolder, base::ErrorKind::not_found);
}

// Only `not_found` becomes an empty result. Other errors stay errors, so `create_dir` does not
// take a refused lookup for a free name.
base::Result<std::optional<vfs::FileMeta>> S3Fs::try_stat(const std::string& path) {
  auto entry = stat(path);
  if (entry) return std::optional<vfs::FileMeta>(std::move(*entry));
  if (entry.error().kind == base::ErrorKind::not_found) return std::optional<vfs::FileMeta>();
  return base::fail(std::move(entry.error()));
}

base::Status S3Fs::create_dir(const std::string& path) {
  if (auto ok = checked(path); !ok) return ok;
  if (path == "/") return refuse("S3: the connection root cannot be changed", base::ErrorKind::invalid_input);
  auto existing = try_stat(path);
  if (!existing) return base::fail(std::move(existing.error()));
  if (*existing) return refuse("S3: destination already exists", base::ErrorKind::already_exists);
  // A folder is created as an empty object whose key ends in "/". The PUT is conditional, so a
  // marker that appears after the check above is refused and not replaced.
  auto etag = put_object(bucket_, remote::HttpRequest{}, folder_form(path), kEmptyPayloadHash, 0);
  if (!etag) return base::fail(std::move(etag.error()));
  return {};
}

base::Status S3Fs::create_file(const std::string& path, const std::optional<std::string>& template_path) {
  if (template_path) {
    vfs::OperationControl control;
    return copy_within(*template_path, path, control);
  }
  auto writer = open_write(path);
  if (!writer) return base::fail(std::move(writer.error()));
  // The status of `shutdown` is passed on, because opening the writer alone does not show that the
  // empty object was stored.
  return (*writer)->shutdown();
}

// "/x" deletes the object when both an object and a folder have that name; the folder then needs
// "/x/". An object's DELETE is bound to the ETag of the HEAD just made, so a version written in
// between is not removed.
base::Status S3Fs::delete_entry(const std::string& path, vfs::FolderDelete folders) {
  if (auto ok = checked(path); !ok) return ok;
  if (path == "/") return refuse("S3: the connection root cannot be deleted", base::ErrorKind::invalid_input);
  if (!path.ends_with('/')) {
    auto object = head_object(bucket_, path);
    if (object) {
      if (!object->version_tag) return refuse("S3: object has no ETag");
      return delete_object(bucket_, path, *object->version_tag);
    }
    if (object.error().kind != base::ErrorKind::not_found) return base::fail(std::move(object.error()));
  }
  auto folder = stat(folder_form(path));
  if (!folder) return base::fail(std::move(folder.error()));
  if (folders == vfs::FolderDelete::only_if_empty) {
    // Two items decide it: a folder may hold its own marker, and with a limit of 1 that marker
    // could hide a child. "docs/" alone passes, "docs/" with "docs/a" is refused, and so is
    // "docs/a" without a marker.
    auto page = list_objects(bucket_, folder->path, std::nullopt, std::nullopt, 2);
    if (!page) return base::fail(std::move(page.error()));
    auto marker = s3::object_key(bucket_.connection, folder->path);
    for (const ListItem& item : page->items) {
      if (!marker || item.key != *marker) return refuse("S3: the folder is not empty", base::ErrorKind::not_empty);
    }
  }
  return delete_folder(folder->path);
}

// Removes the keys of all depths that one listing found, each bound to its listed ETag. The first
// failing DELETE stops the loop; objects removed before it stay removed.
base::Status S3Fs::delete_folder(const std::string& folder) {
  auto items = list_all(bucket_, folder, std::nullopt);
  if (!items) return base::fail(std::move(items.error()));
  // Every ETag is looked at before the first delete, so a refusal deletes nothing.
  std::vector<std::pair<std::string, std::string>> doomed;
  for (const ListItem& item : *items) {
    if (item.is_prefix) continue;
    auto item_path = location_path_of_key(bucket_.connection.prefix, item.key);
    if (!item_path) return base::fail(std::move(item_path.error()));
    if (!item.etag) return refuse("S3: object has no ETag");
    if (!is_strong_etag(*item.etag)) return refuse("S3: source deletion needs strong ETags");
    doomed.emplace_back(std::move(*item_path), *item.etag);
  }
  for (const auto& [item_path, etag] : doomed) {
    if (auto removed = delete_object(bucket_, item_path, etag); !removed) return removed;
  }
  // Objects added while the loop ran were not in the first listing. They are kept, and the call
  // fails so that the folder is not reported as gone.
  auto rest = list_objects(bucket_, folder, std::nullopt, std::nullopt, 1);
  if (!rest) return base::fail(std::move(rest.error()));
  if (!rest->items.empty()) return refuse("S3: new objects remain in this prefix; refresh before deleting again");
  return {};
}

// Records what a move will later delete, with the ETag that proves each object unchanged. A folder
// contributes the objects of all depths, its marker included. One missing or weak ETag refuses the
// whole move at this point.
base::Result<std::vector<vfs::SourceSnapshot>> S3Fs::snapshot_sources(const std::string& path) {
  if (auto ok = checked(path); !ok) return base::fail(std::move(ok.error()));
  if (path == "/") return refuse("S3: the connection root cannot be moved", base::ErrorKind::invalid_input);
  auto entry = stat(path);
  if (!entry) return base::fail(std::move(entry.error()));
  std::vector<vfs::SourceSnapshot> snapshot;
  if (!entry->is_dir) {
    if (!entry->version_tag) return refuse("S3: object has no ETag");
    snapshot.push_back({path, *entry->version_tag, std::nullopt, entry->size});
  } else {
    auto items = list_all(bucket_, entry->path, std::nullopt);
    if (!items) return base::fail(std::move(items.error()));
    for (const ListItem& item : *items) {
      auto item_path = location_path_of_key(bucket_.connection.prefix, item.key);
      if (!item_path) return base::fail(std::move(item_path.error()));
      if (!item.etag) return refuse("S3: object has no ETag");
      // The listing's sizes make the record the measure of the tree, so no walk measures it again.
      snapshot.push_back({std::move(*item_path), *item.etag, std::nullopt, item.size});
    }
  }
  for (const auto& source : snapshot) {
    if (!is_strong_etag(source.tag)) return refuse("S3: source deletion needs strong ETags");
  }
  return snapshot;
}

base::Result<std::unique_ptr<vfs::ByteReader>> S3Fs::open_read(const std::string& path) {
  auto reader = open_read_for_transfer(path);
  if (!reader) return base::fail(std::move(reader.error()));
  return std::move(reader->stream);
}

// The new instance copies `bucket_`, so it shares the client, the `connected` flag and the written
// ETags with this one, but its listings belong to the one run and its cancel token.
std::shared_ptr<vfs::Vfs> S3Fs::for_copy_run(std::stop_token cancel) {
  return std::make_shared<S3Fs>(bucket_, pool_, std::make_shared<vfs::RunListings>(std::move(cancel)));
}

base::Result<vfs::TransferReader> S3Fs::open_read_for_transfer(const std::string& path) {
  if (auto ok = checked(path); !ok) return base::fail(std::move(ok.error()));
  if (run_ && path != "/") {
    // The object as the run listed it, its download bound to that listing's ETag. What the run listed of
    // the object's folder is from before this download: the check after it lists again.
    auto listed = stat_in_run(path);
    if (!listed) return base::fail(std::move(listed.error()));
    const std::optional<std::string> up = vfs::parent_of(path);
    // Noted before the GET starts, so the folder also counts as outdated when the download fails.
    run_->note_download(up ? folder_form(*up) : std::string("/"));
    return get_listed_object(bucket_, path, *listed);
  }
  return get_object(bucket_, path);
}

base::Result<std::unique_ptr<vfs::ByteWriter>> S3Fs::open_write(const std::string& path) {
  auto writer = open_write_for_transfer(path);
  if (!writer) return base::fail(std::move(writer.error()));
  return std::move(writer->stream);
}

base::Result<vfs::TransferWriter> S3Fs::open_write_for_transfer(const std::string& path) {
  return open_object_writer(bucket_, path, pool_);
}

base::Result<std::uint64_t> S3Fs::file_metadata(const std::string& path) {
  // Outside a run only an object is looked up, so a folder path without a slash fails as
  // `not_found` where `stat` would go on to list it.
  auto entry = run_ ? stat(path) : head_object(bucket_, path);
  if (!entry) return base::fail(std::move(entry.error()));
  return entry->size;
}

base::Status S3Fs::trash(const std::vector<std::string>&) {
  return refuse("S3 has no recoverable trash in Plovik; bucket versioning remains provider-managed",
                base::ErrorKind::unsupported);
}

std::vector<vfs::Place> S3Fs::places() { return {vfs::Place{"home", bucket_.connection.bucket, "/"}}; }

base::Result<std::string> S3Fs::object_key(const std::string& path) const {
  // The `s3::` is needed: inside this class the bare name finds this member and not the free
  // function.
  return s3::object_key(bucket_.connection, path);
}

}  // namespace s3
