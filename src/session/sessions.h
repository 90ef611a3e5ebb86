#pragma once
/// What a window keeps of its session between commands, handed to commands as "sessions": the stack of
/// recently closed tabs, the lock that serialises saves, and the terminals saved with each tab.
///
/// Lock order: the save lock, then the backend's navigation lock, then `closed_tabs_mutex` or one of the
/// two terminal maps. The terminal maps are held only for a copy or a swap, one at a time.

#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/result.h"
#include "runtime/fifo_lock.h"
#include "runtime/poison_lock.h"
#include "workspaces/layout.h"

namespace session {

// The saved records are the ones the session and workspace files keep.
using SavedTerminal = workspaces::SavedTerminal;
using SavedTerminals = workspaces::SavedTerminals;
using SavedTab = workspaces::SavedTab;
using SavedPane = workspaces::SavedPane;
using Workspace = workspaces::Workspace;

/// Tab id to that tab's terminals. Nothing depends on the iteration order.
using TerminalMap = std::unordered_map<std::string, SavedTerminals>;

class Sessions {
 public:
  Sessions() = default;
  Sessions(const Sessions&) = delete;
  Sessions& operator=(const Sessions&) = delete;

  /// Guards `closed_tabs`. May be taken inside the navigation lock, never the other way round.
  std::mutex closed_tabs_mutex;
  /// Closed tabs, newest last; they carry no terminals.
  std::vector<SavedTab> closed_tabs;

  /// Held by a save for its whole run, so saves of one window run one after the other.
  runtime::FifoLock save_lock;

  /// Replaces both terminal maps: `restored_terminals` with a copy of `terminals`, then `latest_terminals`
  /// with `terminals`. A poisoned lock does not stop the replacement.
  void install_terminals(TerminalMap terminals);

  /// Moves the restored terminals out, leaving none; each entry is handed over at most once. Fails with
  /// the poisoned-lock message when a holder failed inside.
  [[nodiscard]] base::Result<TerminalMap> take_restored_terminals();

  /// Replaces the latest terminals with the ones the interface reported. Fails with the poisoned-lock
  /// message, leaving them unchanged, when a holder failed inside.
  [[nodiscard]] base::Status set_latest_terminals(TerminalMap terminals);

  /// A copy of the latest terminals known for each tab; a poisoned lock is read all the same.
  TerminalMap latest_terminals();

 private:
  runtime::PoisonLock latest_mutex_;
  TerminalMap latest_terminals_;
  runtime::PoisonLock restored_mutex_;
  TerminalMap restored_terminals_;
};

}  // namespace session
