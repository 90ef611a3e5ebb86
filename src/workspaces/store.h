#pragma once
/// The process's workspace store: the index and the workspace files of the data folder, the workspace this
/// window shows (kept to this window by an exclusive lock on its lock file), and the window's session.
///
/// Each window is a process with a store of its own; windows meet only through the files. Every operation
/// that refreshes, changes or writes the store runs under two locks: the store lock of this process (taken
/// only on blocking workers, never while the navigation lock is held; a holder that fails inside leaves it
/// poisoned, and every later use answers the poisoned-lock message), then the cross-window guard, an
/// exclusive lock on "workspaces/.store.lock", so a change another window makes between this window's
/// refresh and its write is never overwritten.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "os/unique_fd.h"
#include "runtime/poison_lock.h"
#include "workspaces/definition.h"
#include "workspaces/index.h"
#include "workspaces/layout.h"
#include "workspaces/session_file.h"

namespace workspaces {

/// A workspace lock taken by a switch that has not been committed yet.
struct PendingLock {
  std::string id;
  os::UniqueFd file;
};

/// The loaded state of the store.
struct StoreState {
  os::UniqueFd lock;  ///< the held lock file of `current`; closing it frees the workspace
  Index index;
  std::vector<Definition> workspaces;  ///< in index order
  std::vector<std::string> errors;     ///< the error lines of the last read
  std::optional<std::string> current;  ///< the window's workspace id; none for a window without one
  Live session;                        ///< the window's session; the authority between saves
  bool writable = true;                ///< the index file may be written
  /// The workspace whose tabs the window's navigation state holds. A save writes the session only while
  /// this equals `current`, so the tabs of one workspace never reach another's session file.
  std::optional<std::string> tabs_for;
  /// The target's lock, taken when a switch is prepared; the commit moves it into `lock`.
  std::optional<PendingLock> pending;
};

/// "<computer>/<user>": the computer is `host`, else "localhost"; the user the first of `users` (the values
/// of USER, USERNAME and LOGNAME in this order) that is set, valid UTF-8 and not empty, else "user".
std::string machine_label(const std::optional<std::string>& host, const std::vector<std::optional<std::string>>& users);

/// The label of this machine and user, from the host name and the environment.
std::string machine_label_of_process();

struct StoreSetup {
  std::string data_folder;
  bool restore = true;                   ///< the process was started without a folder to open
  std::string machine;                   ///< the machine label
  std::optional<std::string> requested;  ///< the id after "--workspace", unchecked
};

class Store {
 public:
  explicit Store(StoreSetup setup);
  /// A store with the label "localhost/user" and no workspace asked for.
  Store(std::string data_folder, bool restore);
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  const std::string& data_folder() const { return setup_.data_folder; }
  /// "<data folder>/workspaces".
  const std::string& workspaces_folder() const { return workspaces_folder_; }
  const std::string& machine() const { return setup_.machine; }
  const std::optional<std::string>& requested() const { return setup_.requested; }
  bool restore() const { return setup_.restore; }

  /// Guards `state`.
  runtime::PoisonLock lock;
  /// None until the first successful load.
  std::optional<StoreState> state;

 private:
  StoreSetup setup_;
  std::string workspaces_folder_;
};

/// The message of a workspace that is not (or no longer) in the store.
inline constexpr const char* kNoSuchWorkspaceMessage = "This workspace no longer exists";

/// "“<name>” is open in another window".
std::string open_elsewhere_message(std::string_view name);

// The operations below expect the store lock and the cross-window guard held (see `with_state`).

/// The first load: the index and workspace files read (created on the very first run from "library.json"
/// and "settings.json"), the window's workspace chosen and locked (when started without a folder: the
/// requested id, this machine's default, then "active", the first whose lock is had), and its session.
/// When writing the index fails then, the state is kept all the same: the message joins the error lines and
/// the index is marked not writable, so the window starts.
[[nodiscard]] base::Result<StoreState> load_store(const Store& store);

/// Reads the index and workspace files again into `state`; the window's own workspace stays listed when its
/// file has gone. Nothing found leaves the state as it is.
[[nodiscard]] base::Status reload(const Store& store, StoreState& state);

/// The workspace with this id (exact comparison), or `kNoSuchWorkspaceMessage`.
[[nodiscard]] base::Result<Definition*> find_workspace(std::vector<Definition>& workspaces, std::string_view id);

/// The workspace exists and no other window holds it.
[[nodiscard]] base::Status check_available(const Store& store, const StoreState& state, std::string_view id);

/// "<workspaces folder>/state/<id>.lock".
std::string lock_path(const std::string& workspaces_folder, std::string_view id);

/// The workspace's lock file, opened (created when missing, never truncated) and locked; none when the lock
/// is not had for any reason. A lock still held after half a second is another window's: another window's
/// look at which workspaces are open elsewhere holds each lock only for an instant, and must not make this
/// window give up the workspace it was asked to show.
std::optional<os::UniqueFd> try_lock(const std::string& workspaces_folder, std::string_view id);

/// True when another window holds the workspace's lock; never for this window's own or pending workspace.
bool probe_lock(const Store& store, const StoreState& state, std::string_view id);

/// The session a window starts with on `definition` (or without a workspace): the definition's layout with
/// `reset` or a "layout" start-up, else its session file; without a workspace "session.json" when the store
/// restores, else nothing. Every fault of a file gives the default, silently.
Live window_session(const Store& store, const Definition* definition, bool reset);

/// The `WorkspaceOverview` as compact JSON: "workspaces", "active", "machineDefault", "machine", "errors",
/// "view", "elsewhere".
std::string overview(const Store& store, const StoreState& state);

/// Writes the window's session file: the current workspace's (state/<id>.json, with its view), else
/// "session.json" when the store restores, else nothing.
[[nodiscard]] base::Status save_session_file(const Store& store, const StoreState& state);

/// Whether `with_state` refreshes the state from disk before the work.
enum class Refresh { no, yes };

/// The frame of every store operation: takes the store lock (poisoned: the poisoned-lock message) and the
/// cross-window guard (another window holding it for 5 seconds fails), loads the state when it is not
/// loaded, refreshes it when asked, and runs `work` on it. Blocks.
[[nodiscard]] base::Status with_state(Store& store, Refresh refresh,
                                      const std::function<base::Status(StoreState&)>& work);

/// The overview after a load on first use and a refresh. Blocks.
[[nodiscard]] base::Result<std::string> load_overview(Store& store);

/// Loads the store once at setup; a failure leaves it unloaded for the next command to try again. Blocks.
void load_at_setup(Store& store);

/// The window's saved panes: the store loaded when it is not yet, then a copy of its session's panes
/// (none when nothing was saved). Blocks.
[[nodiscard]] base::Result<std::optional<Workspace>> load_start_view(Store& store);

/// Puts `captured` into the store's session and writes the session file. Writes nothing (and succeeds)
/// while the window's tabs belong to another workspace than its current one (after a failed switch).
/// After a failed write the store keeps the captured panes for the next save. Blocks.
[[nodiscard]] base::Status write_session(Store& store, Workspace captured);

/// Records that the window's navigation state now holds the tabs of `target` (none: the no-workspace
/// session). Called when a switch installs them, before its commit, so that a commit that fails never lets
/// a save write these tabs into the previous workspace's session file. Takes only the store lock. Blocks.
void note_tabs_installed(Store& store, const std::optional<std::string>& target);

/// Releases the target's lock that a prepared switch took, when the switch ends before its commit. Blocks.
void drop_pending_switch(Store& store);

}  // namespace workspaces
