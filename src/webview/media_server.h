#pragma once
/// The loopback HTTP server from which the page plays audio and video: the web view's media stack cannot
/// read them from a custom scheme. It listens on 127.0.0.1 on a port the system picks and serves only the
/// files the page asked for: each under an id the page chose, behind a random per-process token, never
/// under a raw path. GET and HEAD with byte ranges; no listings.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/result.h"

namespace webview {

class MediaServer {
 public:
  /// Binds 127.0.0.1:0, draws the 128-bit token and starts the listener thread.
  static base::Result<std::unique_ptr<MediaServer>> start();
  /// Stops listening, ends every open connection and waits for their threads.
  ~MediaServer();
  MediaServer(const MediaServer&) = delete;
  MediaServer& operator=(const MediaServer&) = delete;

  std::uint16_t port() const;
  /// 32 lower-case hexadecimal digits.
  const std::string& token() const;
  /// "http://127.0.0.1:<port>"
  std::string origin() const;
  /// The URL of the file granted under `id`: origin + "/" + token + "/" + id.
  std::string url(std::string_view id) const;

  /// Lets `id` (32 lower-case hexadecimal digits) name the file at `path` (absolute). The file is pinned at
  /// its first request (a symbolic link at the path is followed then, like any open of that path); later
  /// requests are served only while the path still leads to that same file, so a path swapped for a link
  /// to another file afterwards is refused. Every request first passes the path through
  /// `os::check_shown_names` (on the connection's thread: it may read the folder): a name shown with U+FFFD
  /// that cannot be told apart from another is answered 404 and never opened. Granting an id again with the
  /// same path succeeds; with another path, or with a malformed id or path, it fails with kind
  /// invalid_input. Callable from any thread.
  base::Status grant(std::string_view id, std::string_view path);

  struct State;

 private:
  explicit MediaServer(std::shared_ptr<State> state);
  std::shared_ptr<State> state_;
};

}  // namespace webview
