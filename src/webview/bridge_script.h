#pragma once
/// The page side of the bridge: the script that installs `window.__PLOVIK_IPC__` before the page's own
/// scripts run.

#include <string>
#include <string_view>

namespace webview {

/// The request header that carries the per-process key, and the one that carries the page's call id.
inline constexpr const char* kKeyHeader = "Plovik-Ipc-Key";
inline constexpr const char* kCallIdHeader = "Plovik-Call-Id";

/// The window events the layer itself sends to its page.
inline constexpr const char* kResizedEvent = "plovik://resized";
inline constexpr const char* kCloseRequestedEvent = "plovik://close-requested";

/// The user script for a page with IPC key `key` (hex digits). It installs nothing in a sub-frame.
std::string bridge_script(std::string_view key);

}  // namespace webview
