#pragma once
/// The "fs-changed" event that tells the interface which shown folders to refresh.

#include <functional>
#include <string>
#include <string_view>

#include "watcher/folder_watcher.h"

namespace watcher {

/// Sends one event with its JSON payload to every web view of the application; false when it could not be
/// sent. Provided by the window layer; safe to call from any thread.
using EmitEvent = std::function<bool(std::string_view name, std::string payload)>;

inline constexpr std::string_view kFsChangedEvent = "fs-changed";

/// The callback the folder watcher is started with: emits "fs-changed" with the paths turned into their
/// canonical location strings ("local://" and the path), in the order given. A failed emit is ignored.
ChangeCallback change_callback(EmitEvent emit);

/// The callback the Network location calls after refreshing its listing in the background: emits
/// "fs-changed" with the one location "network:///". A failed emit is ignored.
std::function<void()> network_refresh_callback(EmitEvent emit);

}  // namespace watcher
