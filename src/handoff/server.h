#pragma once
/// The window's side of the hand-off: the socket, its record file and the listener thread that takes
/// folders from later starts.

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/result.h"
#include "handoff/inbox.h"
#include "runtime/pool.h"

namespace handoff {

/// What setup writes to standard error, followed by the error and a line end, when the server cannot start.
inline constexpr std::string_view kServerFailurePrefix = "Could not enable folder hand-off: ";

/// How long the listener lets the folder check run before it opens the text as sent.
inline constexpr std::chrono::seconds kFolderCheckBudget{1};

/// What the listener needs of the window layer. Called on the listener thread; nothing here may wait for
/// the main thread.
class WindowLink {
 public:
  virtual ~WindowLink() = default;
  /// True while this process has its window.
  virtual bool has_window() = 0;
  /// Posts an event with its JSON payload to the interface; false when it could not be posted.
  virtual bool emit(std::string_view event, std::string payload) = 0;
  /// Posts the window's un-minimise, show and focus to the main thread; failures are ignored.
  virtual void bring_forward() = 0;
};

/// Works out the folder to open for a handed text: the folder itself, or the folder that holds a file.
/// A failure makes the listener open the text as sent.
using FolderResolver = std::function<base::Result<std::string>(const std::string& text)>;

/// The resolver of this program's windows: a location string ("://") as it is; otherwise the local folder
/// itself, or the folder that holds a file, links resolved, in the form listings show it. The text and the
/// folder found both pass `os::system_path` and `os::check_shown_names`: a name shown with U+FFFD that
/// cannot be told apart from another (a folder whose name is not valid UTF-8 included) is refused with
/// their message, so the window never opens a folder other than the one named. A missing item fails with
/// kind `not_found` and the text.
base::Result<std::string> local_folder_to_open(const std::string& text);

/// A running hand-off server. Destroying it stops the listener (waiting for it) and removes the record file
/// and the socket.
class Server {
 public:
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  /// Sets the record file's last-write time to now, so this window receives the next hand-off (called when
  /// the window gains the focus). Does nothing once the record was removed; failures are ignored.
  void touch_record();

  /// Stops taking folders: signals the listener, which ends within moments, and deletes the record file
  /// (called when the window is destroyed). Idempotent; failures are ignored.
  void remove_record();

  const std::string& record_path() const;
  const std::string& socket_path() const;

 private:
  struct Listener;
  friend base::Result<std::unique_ptr<Server>> start_handoff_server(const std::string&, Inbox&, WindowLink&,
                                                                    FolderResolver, runtime::WorkerPool&);
  explicit Server(std::unique_ptr<Listener> listener);
  std::unique_ptr<Listener> listener_;
};

/// Starts the server for the data folder: creates "windows" (mode 0700, with missing ancestors), listens on
/// this process's socket (mode 0600) and writes the record file, then starts the listener thread. Fails with
/// the failing step's error; a live socket of the same name fails with kind `already_exists`.
///
/// For each connection the listener: refuses at once a peer whose user id is not this process's effective
/// user id; reads the folder message (a JSON string without NUL); answers "ok" only while the window exists;
/// and, once the client acknowledged with "received", works out the folder with `resolve` on `pool` (at most
/// `kFolderCheckBudget`; on failure or time-out the text as sent is used), delivers
/// {"path": folder, "select": []} through `inbox` (queued, or emitted as "open-folder") and brings the window
/// forward. Clients are served side by side, each owing its next message within `kMessageWait`; beyond 32
/// connections the oldest is closed, so clients that connect and say nothing never keep a real hand-off
/// waiting. `inbox`, `window` and `pool` must outlive the server.
[[nodiscard]] base::Result<std::unique_ptr<Server>> start_handoff_server(const std::string& data_folder, Inbox& inbox,
                                                                         WindowLink& window, FolderResolver resolve,
                                                                         runtime::WorkerPool& pool);

}  // namespace handoff
