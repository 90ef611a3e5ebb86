#pragma once
/// The back end's navigation state, handed to commands as "backend": the router every command uses, the
/// navigation state behind its lock, and the process-wide tab counter.
///
/// The navigation lock covers only in-memory work: no holder waits on the router's asynchronous operations
/// (resolving, listing, metadata) or on another lock, except the sessions' closed-tab lock, which may be taken
/// inside it and never the other way round.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "runtime/fifo_lock.h"
#include "state/comparisons.h"
#include "state/records.h"
#include "state/rename_previews.h"
#include "state/undo_history.h"

namespace router {
/// Held here, used by the commands: the tab records need only its name work, through `vfs::Vfs`.
class Router;
}  // namespace router

namespace transfer {
/// Held here, used by the transfer runs.
class WriteJournal;
}  // namespace transfer

namespace search {
/// The result sets of the tabs' searches, owned with the search state.
class ResultSets;
}  // namespace search

namespace state {

class Backend {
 public:
  explicit Backend(std::shared_ptr<router::Router> router) : router(std::move(router)) {}
  Backend(const Backend&) = delete;
  Backend& operator=(const Backend&) = delete;

  /// Titles, breadcrumbs, capabilities, listings and change watching.
  const std::shared_ptr<router::Router> router;

  /// Guards `ui`.
  std::mutex navigation_mutex;
  /// Absent until the first init_state; present for the rest of the process.
  std::optional<UiState> ui;

  /// Held while the shown folders are collected and handed to the router's change watching, so that the set
  /// handed over last is always the newest. Taken before, never inside, the navigation lock.
  std::mutex watch_mutex;

  /// The number of the next tab id ("tab-1", "tab-2", …): taken with one fetch-and-add, never reused.
  std::atomic<std::uint64_t> next_tab_number{1};

  /// The number of refresh passes started; each pass takes the value after its own fetch-and-add as its
  /// stamp, so concurrent passes have distinct stamps and the later pass has the greater one.
  std::atomic<std::uint64_t> refresh_passes{0};
  /// The refresh passes running now: raised before a pass collects its tabs, lowered after it applied its
  /// results. A new tab copies another tab's listing only while it is 0 (`navigation::new_tab`).
  std::atomic<std::uint32_t> refresh_passes_running{0};

  /// The single write slot: held by the one operation that changes files at a time, from its turn until its
  /// changes are made (its refresh listing runs after), first come first served. Taken only through
  /// `operations::wait_for_turn`. It guards no data; taken before, never inside, the undo history's
  /// and the navigation lock.
  runtime::FifoLock write_slot;

  /// The undo history, behind its own lock.
  UndoHistory undo;

  /// The batch rename previews kept for `rename_batch`, behind their own lock.
  RenamePreviews rename_previews;

  /// The finished folder comparisons kept for `apply_comparison`, behind their own lock.
  Comparisons comparisons;

  /// The tabs' search results, through which a selected search result reference ("@search/...") finds its
  /// item; set once at start, before any command runs. Without it every reference has expired.
  std::shared_ptr<const search::ResultSets> search_results;

  /// Where batch renames on this computer journal their plans (set once at start, before any command
  /// runs); empty: they keep no journal and go through the router like renames anywhere else.
  std::string rename_journal_folder;

  /// Where transfers note the folders they write into, so that a start after a kill finds what they left
  /// (set once at start, before any command runs); empty: they note nothing.
  std::shared_ptr<transfer::WriteJournal> write_journal;
};

}  // namespace state
