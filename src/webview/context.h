#pragma once
/// What the window is built from, settled once at start: the per-process IPC key, the loopback media
/// server and the content security policy that names its port.

#include <memory>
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
};

/// Draws the key, starts the media server and builds the policy. A media server that cannot start is
/// reported on standard error and left out (audio and video then do not play); only a key that cannot be
/// drawn fails. Reads no environment variable.
base::Result<Context> build_context();

}  // namespace webview
