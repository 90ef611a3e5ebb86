#pragma once
/// The process's store of what its window shows across restarts. For now the store holds no named
/// workspaces: a window is always without one, and its session lives in "session.json" of the data folder.
///
/// The store lock is taken only on blocking workers and never while the navigation lock is held. A holder
/// that fails inside leaves it poisoned, and every later use answers the poisoned-lock message.

#include <optional>
#include <string>

#include "base/result.h"
#include "runtime/poison_lock.h"
#include "workspaces/layout.h"
#include "workspaces/session_file.h"

namespace workspaces {

/// The loaded state of the store.
struct StoreState {
  std::optional<std::string> current;  ///< the window's workspace id; none for a window without one
  Live session;                        ///< the window's session; the authority between saves
};

class Store {
 public:
  /// `restore` is true when the process was started without a folder to open; only then is "session.json"
  /// read and written.
  Store(std::string data_folder, bool restore) : data_folder_(std::move(data_folder)), restore_(restore) {}
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  const std::string& data_folder() const { return data_folder_; }
  bool restore() const { return restore_; }

  /// Guards `state`.
  runtime::PoisonLock lock;
  /// None until the first successful load.
  std::optional<StoreState> state;

 private:
  std::string data_folder_;
  bool restore_;
};

/// The session a window without a workspace starts with: "session.json" when `restore` is set, read by the
/// rules of `read_session_file`; otherwise, and for every fault, version 1 with no panes and no view.
Live window_session(const Store& store);

/// A new loaded state: no current workspace, the window's session. Never fails while the store holds no
/// workspaces.
[[nodiscard]] base::Result<StoreState> load_store(const Store& store);

/// Loads the store once at setup; a failure leaves it unloaded for the next command to try again. Blocks.
void load_at_setup(Store& store);

/// The window's saved panes: the store loaded when it is not yet, then a copy of its session's panes
/// (none when nothing was saved). Fails with the poisoned-lock message or the load's message. Blocks.
[[nodiscard]] base::Result<std::optional<Workspace>> load_start_view(Store& store);

/// Puts `captured` into the store's session, the rest of the session kept, and writes the session file
/// (only when `restore` is set). Fails with the poisoned-lock message, the load's message or the write's
/// message; after a failed write the store keeps the captured panes for the next save. Blocks.
[[nodiscard]] base::Status write_session(Store& store, Workspace captured);

}  // namespace workspaces
