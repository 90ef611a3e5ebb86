#include "gdrive/drive_fs.h"

#include <algorithm>
#include <chrono>
#include <functional>
#include <future>
#include <set>
#include <utility>

#include "gdrive/drive_chunks.h"
#include "gdrive/drive_writer.h"
#include "gdrive/requests.h"
#include "gdrive/upload.h"
#include "remote/body_reader.h"
#include "runtime/channel.h"
#include "vfs/listing_order.h"
#include "vfs/operation_control.h"
#include "vfs/pause_point.h"
#include "vfs/slash_paths.h"

namespace gdrive {
namespace {

constexpr std::size_t kMaxNameBytes = 255;
constexpr auto kListingReuse = std::chrono::seconds(20);
constexpr auto kUsageReuse = std::chrono::seconds(60);
const std::string kTopId = "@root";
const std::string kDrivesId = "@drives";
const std::string kSharedId = "@shared";

base::Error refusal(base::ErrorKind kind, std::string message) { return {kind, std::move(message)}; }

std::vector<DriveNode> top_places() {
  DriveNode my_drive = virtual_node("root", "My Drive");
  my_drive.kind = DriveNodeKind::Folder;
  my_drive.editable = true;
  return {std::move(my_drive), virtual_node(kDrivesId, "Shared drives"), virtual_node(kSharedId, "Shared with me")};
}

base::ErrorKind kind_of(DriveErrorKind kind) {
  switch (kind) {
    case DriveErrorKind::NotFound: return base::ErrorKind::not_found;
    case DriveErrorKind::Permission: return base::ErrorKind::permission;
    case DriveErrorKind::Network: return base::ErrorKind::unreachable;
    default: return base::ErrorKind::other;
  }
}

/// (parent path, last name) of a path that has a parent.
base::Result<std::pair<std::string, std::string>> split_parent(const std::string& path) {
  auto parent = vfs::parent_of(path);
  if (!parent) return base::fail(base::ErrorKind::permission, path + " cannot be changed");
  auto name = vfs::default_file_name(path);
  if (!name) return base::fail(std::move(name.error()));
  return std::pair{std::move(*parent), std::move(*name)};
}

}  // namespace

base::Result<std::vector<std::string>> split_drive_path(const std::string& path) {
  if (!path.starts_with('/')) {
    return base::fail(base::ErrorKind::invalid_input, path + ": expected a path starting with /");
  }
  std::vector<std::string> segments;
  std::size_t at = 0;
  while (at < path.size()) {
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

base::Error DriveFs::note_error(const DriveError& error) {
  if (error.kind == DriveErrorKind::NotFound) {
    auto guard = listings_->lock.lock();
    listings_->by_folder.clear();
  } else if (error.kind == DriveErrorKind::SignInExpired) {
    signed_in_->store(false);
  }
  return refusal(kind_of(error.kind), error.message);
}

base::Status DriveFs::load_children(const DriveNode& folder, bool force) {
  if (!folder.is_folder()) return base::fail(base::ErrorKind::not_found, folder.name + " is not a folder");
  if (!force) {
    auto guard = listings_->lock.lock();
    auto found = listings_->by_folder.find(folder.target_id);
    if (found != listings_->by_folder.end() && api_->now() - found->second.fetched < kListingReuse) return {};
  }
  Listing listing;
  if (folder.target_id == kTopId) {
    for (DriveNode& place : top_places()) {
      std::string name = place.name;
      listing.children.emplace(std::move(name), std::move(place));
    }
  } else {
    std::vector<DriveFile> items;
    std::optional<std::string> page_token;
    do {
      auto page = folder.target_id == kDrivesId ? api::list_drives(*api_, page_token)
                  : folder.target_id == kSharedId
                      ? api::list_files(*api_, api::ListScope::shared_with_me(), page_token)
                      : api::list_files(*api_, api::ListScope::folder(folder.target_id, folder.drive_id), page_token);
      if (!page) return base::fail(note_error(page.error()));
      std::move(page->files.begin(), page->files.end(), std::back_inserter(items));
      page_token = std::move(page->next_page_token);
    } while (page_token);
    std::stable_sort(items.begin(), items.end(), [](const DriveFile& a, const DriveFile& b) {
      if (a.created_time != b.created_time) return a.created_time < b.created_time;  // none sorts first
      return a.id < b.id;
    });
    std::set<std::string> taken;
    for (const DriveFile& item : items) taken.insert(gdrive::display_name(item));
    for (DriveFile& item : items) {
      std::string name = gdrive::display_name(item);
      if (listing.children.contains(name)) name = numbered_name(name, taken);
      DriveNode node = to_entry(std::move(item), name);
      listing.children.emplace(std::move(name), std::move(node));
    }
  }
  listing.fetched = api_->now();
  auto guard = listings_->lock.lock();
  listings_->by_folder.insert_or_assign(folder.target_id, std::move(listing));
  return {};
}

std::optional<DriveNode> DriveFs::cached_child(const std::string& folder_id, const std::string& name) const {
  auto guard = listings_->lock.lock();
  auto folder = listings_->by_folder.find(folder_id);
  if (folder == listings_->by_folder.end()) return std::nullopt;
  auto found = folder->second.children.find(name);
  if (found == folder->second.children.end()) return std::nullopt;
  return found->second;
}

base::Result<std::optional<DriveNode>> DriveFs::child(const DriveNode& folder, const std::string& name) {
  if (auto status = load_children(folder, false); !status) return base::fail(std::move(status.error()));
  return cached_child(folder.target_id, name);
}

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
  if (parent->kind == DriveNodeKind::VirtualFolder) {
    return base::fail(base::ErrorKind::permission,
                      "Files cannot be added to " + parent->name + ". Choose a folder inside it");
  }
  if (parent->kind != DriveNodeKind::Folder || !parent->editable) {
    return base::fail(base::ErrorKind::permission,
                      "This Google account can view " + parent->name + " but not add files to it");
  }
  auto existing = child(*parent, split->second);
  if (!existing) return base::fail(std::move(existing.error()));
  if (*existing) return base::fail(base::ErrorKind::already_exists, path + " already exists");
  return std::pair{std::move(*parent), std::move(split->second)};
}

void DriveFs::forget_child(const std::string& folder_id, const std::string& name) {
  auto guard = listings_->lock.lock();
  if (auto folder = listings_->by_folder.find(folder_id); folder != listings_->by_folder.end()) {
    folder->second.children.erase(name);
  }
}

void DriveFs::remember_child(const std::string& folder_id, DriveNode node) {
  auto guard = listings_->lock.lock();
  if (auto folder = listings_->by_folder.find(folder_id); folder != listings_->by_folder.end()) {
    std::string name = node.name;
    folder->second.children.insert_or_assign(std::move(name), std::move(node));
  }
}

void DriveFs::remember_empty_listing(const std::string& folder_id) {
  auto guard = listings_->lock.lock();
  listings_->by_folder.insert_or_assign(folder_id, Listing{{}, api_->now()});
}

bool DriveFs::path_is_known(const std::string& path) const {
  auto segments = split_drive_path(path);
  if (!segments) return true;
  DriveNode node = virtual_node(kTopId, "/");
  for (const std::string& segment : *segments) {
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
  if (auto status = load_children(*folder, true); !status) return base::fail(std::move(status.error()));
  std::vector<DriveNode> children;
  {
    auto guard = listings_->lock.lock();
    auto found = listings_->by_folder.find(folder->target_id);
    if (found != listings_->by_folder.end()) {
      for (const auto& [name, node] : found->second.children) children.push_back(node);
    }
  }
  std::vector<vfs::FileMeta> rows;
  for (const DriveNode& node : children) {
    auto child_path = join(path, node.name);
    if (child_path) rows.push_back(item_meta(node, std::move(*child_path)));
  }
  return rows;
}

base::Result<std::string> DriveFs::join(const std::string& folder, const std::string& name) const {
  if (name.size() > kMaxNameBytes) {
    return base::fail(base::ErrorKind::invalid_input, "invalid name: " + vfs::quoted(name) + " is longer than 255 bytes");
  }
  return vfs::join_slash_path(folder, name);
}

base::Result<std::optional<std::string>> DriveFs::parent(const std::string& path) { return vfs::parent_of(path); }

base::Result<std::string> DriveFs::resolve(const std::string& text) {
  std::string path = text;
  if (text.empty() || text == "~") path = "/My Drive";
  else if (text.starts_with("~/")) path = "/My Drive/" + text.substr(2);
  auto segments = split_drive_path(path);
  if (!segments) return base::fail(std::move(segments.error()));
  std::vector<std::string> kept;
  for (std::string& segment : *segments) {
    if (segment == ".") continue;
    if (segment == "..") {
      if (!kept.empty()) kept.pop_back();
      continue;
    }
    kept.push_back(std::move(segment));
  }
  std::string canonical;
  for (const std::string& segment : kept) canonical += "/" + segment;
  if (canonical.empty()) canonical = "/";
  if (auto node = resolve_node(canonical); !node) return base::fail(std::move(node.error()));
  return canonical;
}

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

vfs::FolderSize DriveFs::walk(const std::string& root, runtime::WorkerPool&, std::stop_token cancel) {
  vfs::FolderSize totals;
  auto node = resolve_node(root);
  if (!node) return totals;
  std::vector<std::pair<DriveNode, bool>> stack = {{std::move(*node), true}};
  while (!stack.empty()) {
    if (cancel.stop_requested()) {
      totals.partial = true;
      return totals;
    }
    auto [item, is_root] = std::move(stack.back());
    stack.pop_back();
    if (!item.is_folder()) {
      totals.bytes = totals.bytes + item.size < totals.bytes ? UINT64_MAX : totals.bytes + item.size;
      ++totals.files;
      continue;
    }
    if (!is_root) {
      ++totals.dirs;
      if (item.is_shortcut) continue;
    }
    if (!load_children(item, false)) {
      totals.partial = true;
      continue;
    }
    auto guard = listings_->lock.lock();
    if (auto found = listings_->by_folder.find(item.target_id); found != listings_->by_folder.end()) {
      for (const auto& [name, child] : found->second.children) stack.emplace_back(child, false);
    }
  }
  return totals;
}

base::Result<DriveNode> DriveFs::create_item(const std::string& path, const std::optional<std::string>& mime_type) {
  auto target = prepare_new(path);
  if (!target) return base::fail(std::move(target.error()));
  auto& [parent, name] = *target;
  auto created = api::create_file(*api_, parent.target_id, drive_name(name), mime_type);
  if (!created) return base::fail(note_error(created.error()));
  DriveNode node = to_entry(std::move(*created), name);
  remember_child(parent.target_id, node);
  return node;
}

base::Status DriveFs::create_dir(const std::string& path) {
  auto node = create_item(path, std::string(api::kFolderType));
  if (!node) return base::fail(std::move(node.error()));
  return {};
}

base::Status DriveFs::create_file(const std::string& path, const std::optional<std::string>& template_path) {
  if (template_path) {
    // A copy of the template, made by Drive itself.
    auto target = prepare_new(path);
    if (!target) return base::fail(std::move(target.error()));
    auto source = resolve_node(*template_path);
    if (!source) return base::fail(std::move(source.error()));
    if (source->is_folder()) return base::fail(base::ErrorKind::invalid_input, *template_path + " is a folder");
    vfs::OperationControl control;
    return copy_item(*source, target->first, target->second, control);
  }
  auto node = create_item(path, std::nullopt);
  if (!node) return base::fail(std::move(node.error()));
  return {};
}

base::Status DriveFs::create_symlink(const std::string&, const std::string&) {
  return base::fail(base::ErrorKind::unsupported, "Google Drive has no symbolic links");
}

base::Status DriveFs::trash_item(const std::string& path) {
  auto located = locate(path);
  if (!located) return base::fail(std::move(located.error()));
  auto& [parent, item] = *located;
  api::FileUpdate update;
  update.trashed = true;
  auto answer = api::update_file(*api_, item.id, update);
  if (!answer) return base::fail(note_error(answer.error()));
  forget_child(parent.target_id, item.name);
  return {};
}

base::Status DriveFs::delete_entry(const std::string& path, vfs::FolderDelete) { return trash_item(path); }

base::Status DriveFs::relocate(const std::string& from, const std::string& to) {
  auto located = locate(from);
  if (!located) return base::fail(std::move(located.error()));
  auto& [old_parent, node] = *located;
  auto target = prepare_new(to);
  if (!target) return base::fail(std::move(target.error()));
  auto& [new_parent, new_name] = *target;
  const bool parents_change = old_parent.target_id != new_parent.target_id;
  if (parents_change && old_parent.kind == DriveNodeKind::VirtualFolder) {
    return base::fail(base::ErrorKind::permission, "Items in " + old_parent.name + " can be copied but not moved");
  }
  std::string sent = new_name;
  if (node.kind == DriveNodeKind::ExportedDocument) {
    const std::string_view extension = node.export_format->extension;
    if (!sent.ends_with(extension)) {
      return base::fail(base::ErrorKind::invalid_input,
                        "Keep the " + std::string(extension) +
                            " extension: this Google document is shown as the file it downloads as");
    }
    sent.resize(sent.size() - extension.size());
  }
  api::FileUpdate update;
  if (new_name != node.name) update.name = drive_name(sent);
  if (parents_change) {
    update.add_parent = new_parent.target_id;
    update.remove_parent = old_parent.target_id;
  }
  auto answer = api::update_file(*api_, node.id, update);
  if (!answer) return base::fail(note_error(answer.error()));
  forget_child(old_parent.target_id, node.name);
  remember_child(new_parent.target_id, to_entry(std::move(*answer), new_name));
  return {};
}

base::Status DriveFs::rename(const std::string& from, const std::string& to) { return relocate(from, to); }

base::Status DriveFs::move_within(const std::string& from, const std::string& to, vfs::OperationControl&) {
  if (vfs::path_is_within(to, from)) return base::fail(base::ErrorKind::invalid_input, to + " is inside " + from);
  return relocate(from, to);
}

base::Status DriveFs::copy_item(const DriveNode& source, const DriveNode& parent, const std::string& name,
                                vfs::OperationControl& control) {
  if (auto status = vfs::pause_point(control); !status) return status;
  control.set_current(name);
  std::optional<std::string> copy_name;
  switch (source.kind) {
    case DriveNodeKind::Folder: {
      if (source.is_shortcut) {
        return base::fail(base::ErrorKind::unsupported,
                          source.name + " is a shortcut to a folder. Open it and copy what it holds");
      }
      auto created = api::create_file(*api_, parent.target_id, drive_name(name), std::string(api::kFolderType));
      if (!created) return base::fail(note_error(created.error()));
      DriveNode folder = to_entry(std::move(*created), name);
      remember_child(parent.target_id, folder);
      remember_empty_listing(folder.target_id);
      if (auto status = load_children(source, false); !status) return status;
      std::vector<DriveNode> children;
      {
        auto guard = listings_->lock.lock();
        if (auto found = listings_->by_folder.find(source.target_id); found != listings_->by_folder.end()) {
          for (const auto& [child_name, child] : found->second.children) children.push_back(child);  // byte order
        }
      }
      for (const DriveNode& child : children) {
        if (auto status = copy_item(child, folder, child.name, control); !status) return status;
      }
      return {};
    }
    case DriveNodeKind::VirtualFolder:
      return base::fail(base::ErrorKind::unsupported, source.name + " cannot be copied as a whole");
    case DriveNodeKind::ExportedDocument: {
      const std::string_view extension = source.export_format->extension;
      copy_name = drive_name(name.ends_with(extension) ? name.substr(0, name.size() - extension.size()) : name);
      break;
    }
    default:
      copy_name = drive_name(name);
  }
  auto copied = api::copy_file(*api_, source.target_id, parent.target_id, *copy_name);
  if (!copied) return base::fail(note_error(copied.error()));
  control.done.fetch_add(source.size);
  remember_child(parent.target_id, to_entry(std::move(*copied), name));
  return {};
}

base::Status DriveFs::copy_within(const std::string& from, const std::string& to, vfs::OperationControl& control) {
  if (vfs::path_is_within(to, from)) return base::fail(base::ErrorKind::invalid_input, to + " is inside " + from);
  auto source = resolve_node(from);
  if (!source) return base::fail(std::move(source.error()));
  auto target = prepare_new(to);
  if (!target) return base::fail(std::move(target.error()));
  auto& [parent, name] = *target;
  auto copied = copy_item(*source, parent, name, control);
  if (!copied && cached_child(parent.target_id, name)) (void)trash_item(to);  // the partial copy goes too
  return copied;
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
  auto body = api::download(*api_, node->target_id, export_type);
  if (!body) return base::fail(note_error(body.error()));
  return std::unique_ptr<vfs::ByteReader>(std::make_unique<remote::HttpBodyReader>(std::move(*body)));
}

base::Result<std::unique_ptr<vfs::ByteWriter>> DriveFs::open_write(const std::string& path) {
  auto target = prepare_new(path);
  if (!target) return base::fail(std::move(target.error()));
  DriveNode parent = std::move(target->first);
  std::string name = std::move(target->second);
  runtime::Channel<std::string> pipe(kChunksAhead);
  auto state = std::make_shared<WriteState>();
  state->claim = [weak = std::weak_ptr<DriveFs>(std::static_pointer_cast<DriveFs>(shared_from_this())), parent,
                  name, path]() -> base::Status {
    auto fs = weak.lock();
    if (!fs) return {};
    if (auto status = fs->load_children(parent, true); !status) return status;
    if (fs->cached_child(parent.target_id, name)) {
      return base::fail(base::ErrorKind::already_exists, path + " already exists");
    }
    return {};
  };
  auto task = runtime::task_pool().submit(
      [api = api_, listings = listings_, parent_id = parent.target_id, name, state,
       chunks = std::make_shared<runtime::Receiver<std::string>>(std::move(pipe.receiver))]() -> base::Status {
        ChunkSource source(std::move(*chunks), state);
        auto file = api::upload(*api, parent_id, drive_name(name), source);
        if (!file) {
          if (state->refused) return base::fail(*state->refused);
          return base::fail(kind_of(file.error().kind), file.error().message);
        }
        DriveNode node = to_entry(std::move(*file), name);
        auto guard = listings->lock.lock();
        if (auto folder = listings->by_folder.find(parent_id); folder != listings->by_folder.end()) {
          folder->second.children.insert_or_assign(name, std::move(node));
        }
        return {};
      });
  return std::unique_ptr<vfs::ByteWriter>(
      std::make_unique<DriveWriter>(std::move(pipe.sender), std::move(state), std::move(task)));
}

base::Result<std::uint64_t> DriveFs::file_metadata(const std::string& path) {
  auto node = resolve_node(path);
  if (!node) return base::fail(std::move(node.error()));
  auto fresh = api::get_file(*api_, node->target_id);
  if (!fresh) return base::fail(note_error(fresh.error()));
  return size_of(fresh->size);
}

base::Result<std::string> DriveFs::read_link(const std::string& path) {
  return base::fail(base::ErrorKind::unsupported,
                    path + " is a Google Drive shortcut, which cannot be copied as a link. Open it and copy what it holds");
}

base::Status DriveFs::set_permissions(const std::string&, std::uint32_t) {
  return base::fail(base::ErrorKind::unsupported, "Google Drive has no Unix permissions");
}

base::Status DriveFs::trash(const std::vector<std::string>& paths) {
  std::string failures;
  for (const std::string& path : paths) {
    if (auto status = trash_item(path); !status) {
      if (!failures.empty()) failures += '\n';
      failures += status.error().message;
    }
  }
  if (!failures.empty()) return base::fail(base::ErrorKind::other, std::move(failures));
  return {};
}

base::Status DriveFs::restore_from_trash(const std::vector<std::string>&) {
  return base::fail(base::ErrorKind::unsupported, std::string("Restore files from the trash on ") + kDriveWebHost);
}

base::Status DriveFs::empty_trash() {
  return base::fail(base::ErrorKind::unsupported, std::string("Empty the trash on ") + kDriveWebHost);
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
  return {{"home", "My Drive", "/My Drive"},
          {"folder", "Shared drives", "/Shared drives"},
          {"folder", "Shared with me", "/Shared with me"}};
}

std::optional<vfs::SpaceUsage> DriveFs::space_usage(const std::string&) {
  {
    auto guard = usage_lock_.lock();
    if (guard.poisoned()) return std::nullopt;
    if (usage_cache_ && api_->now() - usage_cache_->fetched < kUsageReuse) return usage_cache_->answer;
  }
  auto about = api::about(*api_);
  if (!about) return std::nullopt;
  std::optional<vfs::SpaceUsage> answer;
  if (about->limit) answer = vfs::SpaceUsage{*about->limit, about->usage > *about->limit ? 0 : *about->limit - about->usage};
  auto guard = usage_lock_.lock();
  if (guard.poisoned()) return std::nullopt;
  usage_cache_ = Usage{api_->now(), answer};
  return answer;
}

}  // namespace gdrive
