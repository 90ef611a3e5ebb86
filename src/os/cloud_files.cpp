/*
 * Labels cloud placeholders and walks folder trees to pin or unpin them. `apply_cloud_pin` keeps
 * the paths still to visit on its own stack, and `push_entries` adds a folder's entries to it, so
 * deep trees need no recursion. Cloud facts and changes go through the `CloudProvider` passed in,
 * while listing and link checks use the file functions. The first failure ends the walk and is
 * returned to the caller.
 */
#include "os/cloud_files.h"

#include <utility>

#include "os/file_errors.h"
#include "os/files.h"

namespace os {
namespace {

std::string child_path(const std::string& folder, std::string_view name) {
  std::string path = folder;
  // The separator is added only when missing: "/" and "a" give "/a", not "//a".
  if (path.empty() || path.back() != '/') path += '/';
  path += name;
  return path;
}

/// Pushes the entries of `folder` in the folder's order, links left out. A failure to open or read the
/// folder is the walk's failure.
base::Status push_entries(const std::string& folder, std::vector<std::string>& stack) {
  auto opened = open_folder_at(kCurrentFolder, folder);
  if (!opened) return base::fail(file_error(opened.error(), folder));
  FolderReader reader(opened->get());
  while (true) {
    auto entry = reader.next();
    if (!entry) return base::fail(file_error(entry.error(), folder));
    // A successful read without an entry marks the end of the folder.
    if (!*entry) return {};
    std::string path = child_path(folder, (*entry)->name);
    EntryType type = (*entry)->type;
    // A listing may not tell the type, so it is read from the item itself. Only link or not
    // matters here, since `apply_cloud_pin` reads the full status when it takes the path.
    if (type == EntryType::unknown) {
      auto read = file_type_at(kCurrentFolder, path, LinkMode::no_follow);
      if (!read) return base::fail(file_error(read.error(), path));
      type = is_link_mode(*read) ? EntryType::link : EntryType::other;
    }
    if (type == EntryType::link) continue;
    stack.push_back(std::move(path));
  }
}

}  // namespace

std::string_view cloud_state_label(const PlaceholderInfo& info) {
  // The order decides when several bits are set: attributes 0x81000 hold both the pinned bit
  // 0x80000 and the offline bit 0x1000, and the result is "Available online".
  if ((info.attributes & kOnlineOnlyMask) != 0) return kAvailableOnline;
  if ((info.attributes & kAttributePinned) != 0) return kAlwaysAvailable;
  if ((info.state & kPlaceholderStateInSync) != 0) return kAvailableOnDevice;
  return kSyncPending;
}

std::optional<PlaceholderInfo> NoCloudProvider::placeholder(const std::string&) { return std::nullopt; }

base::Status NoCloudProvider::set_pin_state(const std::string& path, PinState) {
  return base::fail(path + std::string(kNotCloudPlaceholder));
}

base::Status NoCloudProvider::hydrate(const std::string& path) {
  return base::fail(path + std::string(kNotCloudPlaceholder));
}

base::Status NoCloudProvider::dehydrate(const std::string& path) {
  return base::fail(path + std::string(kNotCloudPlaceholder));
}

std::optional<std::string> cloud_file_state(CloudProvider& provider, const std::string& path) {
  const std::optional<PlaceholderInfo> info = provider.placeholder(path);
  // The placeholder bit is required even when other state bits are set: state 8 alone gives no
  // label, state 9 does.
  if (!info || (info->state & kPlaceholderStatePlaceholder) == 0) return std::nullopt;
  return std::string(cloud_state_label(*info));
}

base::Status apply_cloud_pin(CloudProvider& provider, const std::vector<std::string>& targets, std::string_view action) {
  const PinState pin = action == "pin" ? PinState::pinned : PinState::unpinned;
  // Taken from the back, so the last target is handled first and each folder's tree before the next.
  std::vector<std::string> stack(targets.begin(), targets.end());
  std::uint32_t taken = 0;
  while (!stack.empty()) {
    const std::string path = std::move(stack.back());
    stack.pop_back();
    // The count is checked before the provider is asked, so the item that exceeds the limit is
    // left unchanged.
    if (++taken > kMaxCloudEntries) return base::fail(std::string(kTooManyCloudEntries));
    const std::optional<PlaceholderInfo> info = provider.placeholder(path);
    if (!info || (info->state & kPlaceholderStatePlaceholder) == 0) {
      return base::fail(path + std::string(kNotCloudPlaceholder));
    }
    // A link is never entered: it has no state of its own, and its target lies elsewhere.
    auto status = stat_at(kCurrentFolder, path, LinkMode::no_follow);
    if (!status) return base::fail(file_error(status.error(), path));
    const bool folder = status->is_dir();
    // Taken from the information read before the pin state is set, so the choices below rest on
    // the item's state before this walk changed it.
    const bool online_only = (info->attributes & kOnlineOnlyMask) != 0;
    if (auto set = provider.set_pin_state(path, pin); !set) return set;
    // A target that is itself a link also takes this branch, because its status was read without
    // following it.
    if (!folder) {
      if (pin == PinState::pinned) {
        if (auto hydrated = provider.hydrate(path); !hydrated) return hydrated;
      } else if (!online_only) {
        if (auto dehydrated = provider.dehydrate(path); !dehydrated) return dehydrated;
      }
      continue;
    }
    // An online-only folder being unpinned has nothing local below it to free.
    if (pin == PinState::pinned || !online_only) {
      // The folder's own state is already set when its entries go on the stack. For targets X and
      // Y, with files a and b listed in folder Y, the order is Y, b, a, X.
      if (auto pushed = push_entries(path, stack); !pushed) return pushed;
    }
  }
  return {};
}

std::optional<std::string> resolve_shell_link(const std::string&) { return std::nullopt; }

std::optional<NetworkShortcut> network_shortcut_place(const std::string&) { return std::nullopt; }

}  // namespace os
