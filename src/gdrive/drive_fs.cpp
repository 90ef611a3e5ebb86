// DriveFs: the cached folder listings and the paths read through them, listing, looking up, walking and
// reading, the account and its storage; what changes Drive is in drive_fs_changes.cpp.

#include "gdrive/drive_fs.h"

#include <algorithm>
#include <chrono>
#include <set>
#include <utility>

#include "gdrive/drive_fs_internal.h"
#include "gdrive/requests.h"
#include "remote/body_reader.h"
#include "vfs/listing_order.h"
#include "vfs/slash_paths.h"

namespace gdrive {
namespace {

constexpr std::size_t kMaxNameBytes = 255;
constexpr auto kListingReuse = std::chrono::seconds(20);
constexpr auto kUsageReuse = std::chrono::seconds(60);
// These ids stand for folders that have no file id in Drive. They key the listing cache like real
// ids, and load_children compares against them to choose what to request.
const std::string kTopId = "@root";
const std::string kDrivesId = "@drives";
const std::string kSharedId = "@shared";

base::Error refusal(base::ErrorKind kind, std::string message) { return {kind, std::move(message)}; }

std::vector<DriveNode> top_places() {
  DriveNode my_drive = virtual_node("root", "My Drive");
  // My Drive is turned into an ordinary editable folder so that prepare_new accepts it as a
  // parent. The other two places stay virtual and are refused there.
  my_drive.kind = DriveNodeKind::Folder;
  my_drive.editable = true;
  return {std::move(my_drive), virtual_node(kDrivesId, "Shared drives"), virtual_node(kSharedId, "Shared with me")};
}

/// (parent path, last name) of a path that has a parent.
base::Result<std::pair<std::string, std::string>> split_parent(const std::string& path) {
  auto parent = vfs::parent_of(path);
  // The top has no parent, so it is refused here for both locate and prepare_new.
  if (!parent) return base::fail(base::ErrorKind::permission, path + " cannot be changed");
  auto name = vfs::default_file_name(path);
  if (!name) return base::fail(std::move(name.error()));
  return std::pair{std::move(*parent), std::move(*name)};
}

}  // namespace

base::ErrorKind kind_of(DriveErrorKind kind) {
  switch (kind) {
    case DriveErrorKind::NotFound: return base::ErrorKind::not_found;
    case DriveErrorKind::Permission: return base::ErrorKind::permission;
    case DriveErrorKind::Network: return base::ErrorKind::unreachable;
    // An expired sign-in has no kind of its own here; note_error records it in signed_in_ instead.
    default: return base::ErrorKind::other;
  }
}

base::Result<std::vector<std::string>> split_drive_path(const std::string& path) {
  if (!path.starts_with('/')) {
    return base::fail(base::ErrorKind::invalid_input, path + ": expected a path starting with /");
  }
  std::vector<std::string> segments;
  std::size_t at = 0;
  while (at < path.size()) {
    // Without a further slash find gives npos, which min cuts to the path's end. "/a//b" yields
    // "a" and "b": the empty stretches at 0 and 3 are skipped, and after "b" the position is 6,
    // past the size of 5. "." and ".." stay ordinary segments here; resolve folds them.
    const std::size_t end = std::min(path.find('/', at), path.size());
    if (end > at) segments.push_back(path.substr(at, end - at));
    at = end + 1;
  }
  return segments;
}

DriveFs::DriveFs(std::shared_ptr<DriveClient> api)
    : api_(std::move(api)),
      listings_(std::make_shared<Listings>()),
      signed_in_(std::make_shared<std::atomic<bool>>(true)) {}

vfs::Capabilities DriveFs::capabilities(const std::string&) const {
  vfs::Capabilities capabilities;
  capabilities.write = true;
  capabilities.trash = true;
  capabilities.preview = true;
  return capabilities;
}

// Takes the listings lock itself, so it is called with that lock released.
base::Error DriveFs::note_error(const DriveError& error) {
  if (error.kind == DriveErrorKind::NotFound) {
    auto guard = listings_->lock.lock();
    // A 404 shows that some cached id is stale, but not which listing led to it, so all of them
    // are dropped.
    listings_->by_folder.clear();
  } else if (error.kind == DriveErrorKind::SignInExpired) {
    signed_in_->store(false);
  }
  return refusal(kind_of(error.kind), error.message);
}

// Fills the cache and returns only a status; callers then read the nodes through cached_child or
// cached_children. The lock is released between the age check and the final store, so two threads
// may load the same folder at once, and the later store replaces the earlier one.
base::Status DriveFs::load_children(const DriveNode& folder, bool force) {
  if (!folder.is_folder()) return base::fail(base::ErrorKind::not_found, folder.name + " is not a folder");
  if (!force) {
    auto guard = listings_->lock.lock();
    auto found = listings_->by_folder.find(folder.target_id);
    // The limit is exclusive: a listing 19 s old is reused, one of 20 s is read again.
    if (found != listings_->by_folder.end() && api_->now() - found->second.fetched < kListingReuse) return {};
  }
  Listing listing;
  if (folder.target_id == kTopId) {
    for (DriveNode& place : top_places()) {
      // The name is copied first because the node is moved in the same call, and the order in
      // which arguments are evaluated is not fixed.
      std::string name = place.name;
      listing.children.emplace(std::move(name), std::move(place));
    }
  } else {
    std::vector<DriveFile> items;
    std::optional<std::string> page_token;
    // The first request carries no token and the loop ends with the page that brings none. All
    // pages are gathered before any naming, since equal names can sit on different pages.
    do {
      auto page = folder.target_id == kDrivesId ? api::list_drives(*api_, page_token)
                  : folder.target_id == kSharedId
                      ? api::list_files(*api_, api::ListScope::shared_with_me(), page_token)
                      : api::list_files(*api_, api::ListScope::folder(folder.target_id, folder.drive_id), page_token);
      // A failed page gives up the whole load, so a partial listing is never stored.
      if (!page) return base::fail(note_error(page.error()));
      std::move(page->files.begin(), page->files.end(), std::back_inserter(items));
      page_token = std::move(page->next_page_token);
    } while (page_token);
    // Numbering follows this order, so it must not depend on the order of Drive's answer. The id
    // settles equal creation times, which keeps suffixes the same from one load to the next while
    // the items stay the same.
    std::stable_sort(items.begin(), items.end(), [](const DriveFile& a, const DriveFile& b) {
      if (a.created_time != b.created_time) return a.created_time < b.created_time;  // none sorts first
      return a.id < b.id;
    });
    std::set<std::string> taken;
    // Every plain name is collected before the first suffix is chosen, so numbered_name can also
    // take account of names whose items come later in the order.
    for (const DriveFile& item : items) taken.insert(gdrive::display_name(item));
    for (DriveFile& item : items) {
      std::string name = gdrive::display_name(item);
      // The oldest item with a name keeps it plain; the ones after it get a number.
      if (listing.children.contains(name)) name = numbered_name(name, taken);
      DriveNode node = to_entry(std::move(item), name);
      listing.children.emplace(std::move(name), std::move(node));
    }
  }
  // The age counts from the end of the last request, so a slow load does not shorten the reuse.
  listing.fetched = api_->now();
  auto guard = listings_->lock.lock();
  // The key is the target id, so a shortcut and the folder it points to share one listing.
  listings_->by_folder.insert_or_assign(folder.target_id, std::move(listing));
  return {};
}

// Gives a copy, which stays valid after the lock is released. An uncached folder and a missing
// name both give nullopt, and the listing's age is not looked at.
std::optional<DriveNode> DriveFs::cached_child(const std::string& folder_id, const std::string& name) const {
  auto guard = listings_->lock.lock();
  auto folder = listings_->by_folder.find(folder_id);
  if (folder == listings_->by_folder.end()) return std::nullopt;
  auto found = folder->second.children.find(name);
  if (found == folder->second.children.end()) return std::nullopt;
  return found->second;
}

std::vector<DriveNode> DriveFs::cached_children(const std::string& folder_id) const {
  std::vector<DriveNode> children;
  auto guard = listings_->lock.lock();
  if (auto folder = listings_->by_folder.find(folder_id); folder != listings_->by_folder.end()) {
    for (const auto& [name, node] : folder->second.children) children.push_back(node);
  }
  return children;
}

base::Result<std::optional<DriveNode>> DriveFs::child(const DriveNode& folder, const std::string& name) {
  if (auto status = load_children(folder, false); !status) return base::fail(std::move(status.error()));
  return cached_child(folder.target_id, name);
}

// Walks down from the virtual top, loading the listing of each folder above the last segment. "/My
// Drive/a/b" needs the listings of the top, My Drive and a, but not of b. Each may come from the
// cache, so the answer can be up to 20 s old. "/" has no segments and gives the top itself.
base::Result<DriveNode> DriveFs::resolve_node(const std::string& path) {
  auto segments = split_drive_path(path);
  if (!segments) return base::fail(std::move(segments.error()));
  DriveNode node = virtual_node(kTopId, "/");
  for (const std::string& segment : *segments) {
    auto next = child(node, segment);
    if (!next) return base::fail(std::move(next.error()));
    if (!*next) return base::fail(base::ErrorKind::not_found, path + " does not exist in Google Drive");
    node = std::move(**next);
  }
  return node;
}

base::Result<std::pair<DriveNode, DriveNode>> DriveFs::locate(const std::string& path) {
  auto split = split_parent(path);
  if (!split) return base::fail(std::move(split.error()));
  auto parent = resolve_node(split->first);
  if (!parent) return base::fail(std::move(parent.error()));
  // The children of the top and of Shared drives are fixed places and whole drives, so they are
  // refused. Shared with me is virtual too, but its children are real items, so it passes.
  if (parent->kind == DriveNodeKind::VirtualFolder && parent->id != kSharedId) {
    return base::fail(base::ErrorKind::permission,
                      split->second + " is part of Google Drive itself and cannot be changed");
  }
  auto item = child(*parent, split->second);
  if (!item) return base::fail(std::move(item.error()));
  if (!*item) return base::fail(base::ErrorKind::not_found, path + " does not exist in Google Drive");
  return std::pair{std::move(*parent), std::move(**item)};
}

base::Result<std::pair<DriveNode, std::string>> DriveFs::prepare_new(const std::string& path) {
  auto split = split_parent(path);
  if (!split) return base::fail(std::move(split.error()));
  auto parent = resolve_node(split->first);
  if (!parent) return base::fail(std::move(parent.error()));
  // Unlike locate, this refuses Shared with me as well: its items can be located, but nothing can
  // be created directly in it. The check comes before the next one so that a virtual folder gets
  // the message that says what to do.
  if (parent->kind == DriveNodeKind::VirtualFolder) {
    return base::fail(base::ErrorKind::permission,
                      "Files cannot be added to " + parent->name + ". Choose a folder inside it");
  }
  if (parent->kind != DriveNodeKind::Folder || !parent->editable) {
    return base::fail(base::ErrorKind::permission,
                      "This Google account can view " + parent->name + " but not add files to it");
  }
  // This looks in a listing that may be up to 20 s old, so an item just added elsewhere can be
  // missed.
  auto existing = child(*parent, split->second);
  if (!existing) return base::fail(std::move(existing.error()));
  if (*existing) return base::fail(base::ErrorKind::already_exists, path + " already exists");
  return std::pair{std::move(*parent), std::move(split->second)};
}

// Edits the cached listing in place and leaves its fetched time alone, so the listing still
// expires when it would have. An uncached folder is left uncached.
void DriveFs::forget_child(const std::string& folder_id, const std::string& name) {
  auto guard = listings_->lock.lock();
  if (auto folder = listings_->by_folder.find(folder_id); folder != listings_->by_folder.end()) {
    folder->second.children.erase(name);
  }
}

void DriveFs::remember_child(const std::string& folder_id, DriveNode node) {
  remember_child_in(*listings_, folder_id, std::move(node));
}

void DriveFs::remember_child_in(Listings& listings, const std::string& folder_id, DriveNode node) {
  auto guard = listings.lock.lock();
  if (auto folder = listings.by_folder.find(folder_id); folder != listings.by_folder.end()) {
    std::string name = node.name;
    // A node already cached under the same name is replaced. Creating a listing for an uncached
    // folder would make this one node look like its whole content.
    folder->second.children.insert_or_assign(std::move(name), std::move(node));
  }
}

void DriveFs::remember_empty_listing(const std::string& folder_id) {
  auto guard = listings_->lock.lock();
  // For the next 20 s lookups in this folder start from an empty listing without asking Drive, and
  // remember_child has a listing to add to.
  listings_->by_folder.insert_or_assign(folder_id, Listing{{}, api_->now()});
}

// Answers from the cache alone and sends no request. It is false only when the whole path can be
// followed there and ends at an exported document; a malformed path or an uncached step gives
// true.
bool DriveFs::path_is_known(const std::string& path) const {
  auto segments = split_drive_path(path);
  if (!segments) return true;
  DriveNode node = virtual_node(kTopId, "/");
  for (const std::string& segment : *segments) {
    // The places are taken from top_places because the top's own listing may not have been loaded
    // yet.
    if (node.target_id == kTopId) {
      auto places = top_places();
      auto found = std::find_if(places.begin(), places.end(), [&](const DriveNode& place) { return place.name == segment; });
      if (found == places.end()) return true;
      node = *found;
      continue;
    }
    auto next = cached_child(node.target_id, segment);
    if (!next) return true;
    node = std::move(*next);
  }
  return node.kind != DriveNodeKind::ExportedDocument;
}

base::Result<std::vector<vfs::FileMeta>> DriveFs::list_dir(const std::string& path) {
  auto entries = read_entries(path);
  if (entries) vfs::sort_listing(*entries);
  return entries;
}

base::Result<vfs::ListingStream> DriveFs::list_dir_stream(const std::string& path) {
  auto entries = read_entries(path);
  if (!entries) return base::fail(std::move(entries.error()));
  return vfs::single_batch_stream(vfs::ListingBatch{std::move(*entries), /*complete=*/true});
}

base::Result<std::vector<vfs::FileMeta>> DriveFs::read_entries(const std::string& path) {
  auto folder = resolve_node(path);
  if (!folder) return base::fail(std::move(folder.error()));
  // Only the listed folder is forced to reload; the folders above it may still come from the
  // cache.
  if (auto status = load_children(*folder, true); !status) return base::fail(std::move(status.error()));
  std::vector<vfs::FileMeta> rows;
  for (const DriveNode& node : cached_children(folder->target_id)) {
    auto child_path = join(path, node.name);
    // A name that join refuses is left out of the rows, so one such item does not fail the whole
    // listing.
    if (child_path) rows.push_back(item_meta(node, std::move(*child_path)));
  }
  return rows;
}

base::Result<std::string> DriveFs::join(const std::string& folder, const std::string& name) const {
  // The limit counts bytes, not characters: 128 letters of two bytes each make 256 and are
  // refused.
  if (name.size() > kMaxNameBytes) {
    return base::fail(base::ErrorKind::invalid_input, "invalid name: " + vfs::quoted(name) + " is longer than 255 bytes");
  }
  return vfs::join_slash_path(folder, name);
}

base::Result<std::optional<std::string>> DriveFs::parent(const std::string& path) { return vfs::parent_of(path); }

base::Result<std::string> DriveFs::resolve(const std::string& text) {
  std::string path = text;
  // A relative text such as "a/b" is not completed; split_drive_path refuses it below.
  if (text.empty() || text == "~") path = "/My Drive";
  else if (text.starts_with("~/")) path = "/My Drive/" + text.substr(2);
  auto segments = split_drive_path(path);
  if (!segments) return base::fail(std::move(segments.error()));
  std::vector<std::string> kept;
  for (std::string& segment : *segments) {
    if (segment == ".") continue;
    if (segment == "..") {
      // A ".." at the top is ignored, so "/../My Drive" becomes "/My Drive". Folding works on the
      // text alone, so "/My Drive/x/../a" never looks for x.
      if (!kept.empty()) kept.pop_back();
      continue;
    }
    kept.push_back(std::move(segment));
  }
  std::string canonical;
  for (const std::string& segment : kept) canonical += "/" + segment;
  if (canonical.empty()) canonical = "/";
  // The path is returned only when it exists; a failed request on the way fails the call too.
  if (auto node = resolve_node(canonical); !node) return base::fail(std::move(node.error()));
  return canonical;
}

// False covers every failure, so an unreachable Drive also reads as a missing path.
bool DriveFs::exists(const std::string& path) { return resolve_node(path).has_value(); }

base::Result<vfs::FileMeta> DriveFs::stat(const std::string& path) {
  auto node = resolve_node(path);
  if (!node) return base::fail(std::move(node.error()));
  return item_meta(*node, path);
}

base::Result<vfs::ItemDetails> DriveFs::details(const std::string& path) {
  auto node = resolve_node(path);
  if (!node) return base::fail(std::move(node.error()));
  vfs::ItemDetails details;
  details.created = node->created;
  details.owner = node->owner;
  return details;
}

// Adds up the tree with an explicit stack instead of recursion, so depth does not use up the call
// stack. Each entry carries a flag for the root, which is not counted in dirs.
vfs::FolderSize DriveFs::walk(const std::string& root, runtime::WorkerPool&, std::stop_token cancel) {
  vfs::FolderSize totals;
  auto node = resolve_node(root);
  if (!node) return totals;
  std::vector<std::pair<DriveNode, bool>> stack = {{std::move(*node), true}};
  while (!stack.empty()) {
    // Checked once per item, so a request already running is finished before the walk stops.
    if (cancel.stop_requested()) {
      totals.partial = true;
      return totals;
    }
    auto [item, is_root] = std::move(stack.back());
    stack.pop_back();
    if (!item.is_folder()) {
      // The total stops at UINT64_MAX instead of wrapping. At UINT64_MAX - 1, adding 5 would wrap
      // to 3, which is less than before and so reveals the overflow.
      totals.bytes = totals.bytes + item.size < totals.bytes ? UINT64_MAX : totals.bytes + item.size;
      ++totals.files;
      continue;
    }
    if (!is_root) {
      ++totals.dirs;
      // A folder shortcut below the root is counted but not entered, since its target may lie
      // elsewhere or be a folder above it, which would make the walk endless. A shortcut given as
      // the root is entered.
      if (item.is_shortcut) continue;
    }
    if (!load_children(item, false)) {
      // An unreadable folder marks the totals as partial and the walk goes on with the rest.
      totals.partial = true;
      continue;
    }
    for (DriveNode& child : cached_children(item.target_id)) stack.emplace_back(std::move(child), false);
  }
  return totals;
}

base::Result<std::unique_ptr<vfs::ByteReader>> DriveFs::open_read(const std::string& path) {
  auto node = resolve_node(path);
  if (!node) return base::fail(std::move(node.error()));
  std::optional<std::string> export_type;
  switch (node->kind) {
    case DriveNodeKind::File: break;
    case DriveNodeKind::ExportedDocument: export_type = std::string(node->export_format->export_type); break;
    case DriveNodeKind::BrowserOnlyDocument:
      return base::fail(base::ErrorKind::unsupported,
                        node->name + " only opens in Google Drive in a browser: it has no file to download");
    default: return base::fail(base::ErrorKind::invalid_input, path + " is a folder");
  }
  // The target id makes a shortcut read the file it points to. Without an export type the file's
  // own bytes are requested.
  auto body = api::download(*api_, node->target_id, export_type);
  if (!body) return base::fail(note_error(body.error()));
  return std::unique_ptr<vfs::ByteReader>(std::make_unique<remote::HttpBodyReader>(std::move(*body)));
}

base::Result<std::uint64_t> DriveFs::file_metadata(const std::string& path) {
  auto node = resolve_node(path);
  if (!node) return base::fail(std::move(node.error()));
  // The size is asked from Drive again, because the cached node may be out of date.
  auto fresh = api::get_file(*api_, node->target_id);
  if (!fresh) return base::fail(note_error(fresh.error()));
  return size_of(fresh->size);
}

base::Result<std::string> DriveFs::read_link(const std::string& path) {
  return base::fail(base::ErrorKind::unsupported,
                    path + " is a Google Drive shortcut, which cannot be copied as a link. Open it and copy what it holds");
}

DriveResult<api::AboutInfo> DriveFs::about() {
  auto about = api::about(*api_);
  if (!about) {
    (void)note_error(about.error());
    return drive_fail(std::move(about.error()));
  }
  return about;
}

base::Status DriveFs::check_sign_in() {
  auto about = api::about(*api_);
  if (!about) return base::fail(note_error(about.error()));
  return {};
}

std::vector<vfs::Place> DriveFs::places() {
  // The paths must match the names in top_places, or resolve_node will not find them.
  return {{"home", "My Drive", "/My Drive"},
          {"folder", "Shared drives", "/Shared drives"},
          {"folder", "Shared with me", "/Shared with me"}};
}

std::optional<vfs::SpaceUsage> DriveFs::space_usage(const std::string&) {
  {
    // This lock ends with the block, so it is not held during the request below.
    auto guard = usage_lock_.lock();
    if (guard.poisoned()) return std::nullopt;
    if (usage_cache_ && api_->now() - usage_cache_->fetched < kUsageReuse) return usage_cache_->answer;
  }
  auto about = api::about(*api_);
  // A failure is not cached, so the next call asks again.
  if (!about) return std::nullopt;
  std::optional<vfs::SpaceUsage> answer;
  // Usage above the limit leaves 0 free instead of wrapping: a limit of 15 with 17 used gives 0.
  // An account without a limit has no answer, and that too is cached for 60 s.
  if (about->limit) answer = vfs::SpaceUsage{*about->limit, about->usage > *about->limit ? 0 : *about->limit - about->usage};
  auto guard = usage_lock_.lock();
  if (guard.poisoned()) return std::nullopt;
  usage_cache_ = Usage{api_->now(), answer};
  return answer;
}

}  // namespace gdrive
