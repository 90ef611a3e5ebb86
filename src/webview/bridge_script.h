#pragma once
/// The page side of the bridge: the script that installs `window.__PLOVIK_IPC__` before the page's own
/// scripts run.

#include <string>
#include <string_view>

namespace webview {

/// The request header that carries the per-process key, the one that carries the page's call id, and the
/// one that lists the ids of the channels in the call's arguments (see `parse_channel_list`).
inline constexpr const char* kKeyHeader = "Plovik-Ipc-Key";
inline constexpr const char* kCallIdHeader = "Plovik-Call-Id";
inline constexpr const char* kChannelsHeader = "Plovik-Channels";

/// The window events the layer itself sends to its page.
inline constexpr const char* kResizedEvent = "plovik://resized";
inline constexpr const char* kCloseRequestedEvent = "plovik://close-requested";
/// Files dropped on the window from another program: {paths, position: {x, y}}.
inline constexpr const char* kFileDropEvent = "plovik://file-drop";

/// The user script for a page with IPC key `key` (hex digits). It installs nothing in a sub-frame.
/// `media_base` is the media server's origin, token and "/" ("http://127.0.0.1:<port>/<token>/"), or empty
/// when no media server runs. The script's `fileUrl(path)` gives audio and video files a media server URL
/// (granting the file under a fresh random id over the IPC scheme first, once per path) and every other
/// file its local-file scheme URL; `entryUrl(location)` does the same for a "local://" location and gives
/// null for any other. `facts` become the script's frozen `app` record {version, updateEndpoint,
/// downloadPage}, written as string literals.
struct PageFacts {
  std::string_view version;
  std::string_view update_endpoint;  ///< empty when no update service is set
  std::string_view download_page;    ///< empty when no download page is set
};
std::string bridge_script(std::string_view key, std::string_view media_base, const PageFacts& facts);

}  // namespace webview
