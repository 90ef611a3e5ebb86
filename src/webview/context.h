#pragma once
/// What the window is built from, settled once at start: the per-process IPC key, the loopback media
/// server, the program's version, the update service and the content security policy that names them.

#include <memory>
#include <optional>
#include <string>

#include "base/result.h"
#include "webview/media_server.h"

namespace webview {

/// The application identifier. Older versions kept their files in folders of this name under the user's
/// configuration and data folders.
inline constexpr const char* kApplicationId = "com.plovik.app";

struct Context {
  std::string key;                     ///< the IPC key, 32 hexadecimal digits
  std::unique_ptr<MediaServer> media;  ///< none when the loopback server could not start
  std::string policy;                  ///< the production policy header
  std::string version;                 ///< the program's version, handed to the page
  std::string update_endpoint;         ///< the update service's address, empty when none is set
  std::string download_page;           ///< the download page's address, empty when none is set
};

/// What the program settles before the context: its version and the update service from its settings.
struct ContextInputs {
  std::string version;
  /// The "updateEndpoint" setting; empty when none is set.
  std::string update_endpoint;
  /// That address's origin, the one outside address the policy lets the page reach; none without one.
  std::optional<std::string> update_origin;
  /// The "downloadPage" setting; empty when none is set.
  std::string download_page;
};

/// Draws the key, starts the media server and builds the policy. A media server that cannot start is
/// reported on standard error and left out (audio and video then do not play); only a key that cannot be
/// drawn fails. Reads no environment variable.
base::Result<Context> build_context(ContextInputs inputs);

}  // namespace webview
