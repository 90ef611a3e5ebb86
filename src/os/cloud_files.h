#pragma once
/// Cloud-file states and pinning, and the readers of shell links, behind one provider interface.
///
/// A cloud provider keeps placeholders: files and folders whose contents may live only online. This desktop
/// has no such provider, so `NoCloudProvider` answers that no item is a placeholder, and the pin walk stops
/// at its first target; the label rule and the walk are written once and tested against a fake provider.
/// Shell links (".lnk" files) and the Network Shortcuts folder do not exist here either: their readers find
/// nothing.
///
/// Everything here blocks: run it on a blocking worker.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace os {

/// The attribute bits the label rule and the walk read, with the values of the system that defines them.
inline constexpr std::uint32_t kAttributeOffline = 0x1000;
inline constexpr std::uint32_t kAttributeRecallOnOpen = 0x40000;
inline constexpr std::uint32_t kAttributeRecallOnDataAccess = 0x400000;
inline constexpr std::uint32_t kAttributePinned = 0x80000;
/// Offline or recalled on open or on access: the item's contents are online only.
inline constexpr std::uint32_t kOnlineOnlyMask = 0x00441000;
/// The placeholder-state bits: a placeholder at all, and one in sync with its cloud copy.
inline constexpr std::uint32_t kPlaceholderStatePlaceholder = 1;
inline constexpr std::uint32_t kPlaceholderStateInSync = 8;

inline constexpr std::string_view kAvailableOnline = "Available online";
inline constexpr std::string_view kAlwaysAvailable = "Always available on this device";
inline constexpr std::string_view kAvailableOnDevice = "Available on this device";
inline constexpr std::string_view kSyncPending = "Sync pending";

inline constexpr std::string_view kNotCloudPlaceholder = " is not a cloud placeholder";
inline constexpr std::string_view kTooManyCloudEntries = "Cloud operation exceeds 100,000 entries; select a smaller folder";
/// The most items one pin or unpin walk takes.
inline constexpr std::uint32_t kMaxCloudEntries = 100'000;

/// What the provider says of one placeholder: its attributes and its placeholder state.
struct PlaceholderInfo {
  std::uint32_t attributes = 0;
  std::uint32_t state = 0;
};

/// The label of a placeholder, by the first rule that holds: any online-only attribute gives "Available
/// online"; else the pinned attribute "Always available on this device"; else the in-sync state "Available
/// on this device"; otherwise "Sync pending".
std::string_view cloud_state_label(const PlaceholderInfo& info);

/// The pin state a walk sets.
enum class PinState { pinned, unpinned };

/// One cloud provider's view of local items. Every call names an item by its absolute local path.
class CloudProvider {
 public:
  virtual ~CloudProvider() = default;
  /// The item's placeholder information, or none when it is no placeholder or cannot be examined. Links
  /// are never followed: a link is no placeholder of its own.
  virtual std::optional<PlaceholderInfo> placeholder(const std::string& path) = 0;
  /// Sets the pin state of one item; a folder's own state only (the walk visits its entries).
  virtual base::Status set_pin_state(const std::string& path, PinState state) = 0;
  /// Downloads the whole contents of a file placeholder.
  virtual base::Status hydrate(const std::string& path) = 0;
  /// Frees the local contents of a file placeholder.
  virtual base::Status dehydrate(const std::string& path) = 0;
};

/// This desktop's provider: no item is a placeholder, and nothing can be pinned.
class NoCloudProvider final : public CloudProvider {
 public:
  std::optional<PlaceholderInfo> placeholder(const std::string& path) override;
  base::Status set_pin_state(const std::string& path, PinState state) override;
  base::Status hydrate(const std::string& path) override;
  base::Status dehydrate(const std::string& path) override;
};

/// The label of the item at `path`, or none when it is no placeholder or cannot be examined. Never fails.
std::optional<std::string> cloud_file_state(CloudProvider& provider, const std::string& path);

/// Pins (`action` "pin") or unpins (any other name) `targets` and everything below them, depth first: the
/// targets go on a stack in order and the top is always taken next, so the last target comes first. Each
/// item taken counts; the 100,001st stops the walk with "Cloud operation exceeds 100,000 entries; select a
/// smaller folder". An item that is no placeholder stops it with "{path} is not a cloud placeholder". A
/// folder that is not a link is listed (when pinning, or unpinning one that is not online only) and its
/// entries pushed in the folder's order; links inside a folder are skipped, neither counted nor changed. A
/// file is hydrated when pinning, and dehydrated when unpinning unless it is already online only. A
/// failing metadata read, listing or provider call stops the walk with its text. Nothing is undone: items
/// handled before a failure keep their new state.
base::Status apply_cloud_pin(CloudProvider& provider, const std::vector<std::string>& targets, std::string_view action);

/// A network place read from one entry of the Network Shortcuts folder.
struct NetworkShortcut {
  std::string name;
  std::string path;
};

/// The target path of the shell link at `path`. This desktop has no shell links: always none.
std::optional<std::string> resolve_shell_link(const std::string& path);

/// The network place of one entry of the Network Shortcuts folder. This desktop has no such folder: always
/// none.
std::optional<NetworkShortcut> network_shortcut_place(const std::string& path);

}  // namespace os
