#pragma once
/// The table of running searches: at most one search per tab, each with a cancel flag that the search task
/// tests between its steps. The lock is held only to insert, look up or remove an entry.

#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "runtime/poison_lock.h"

namespace search {

/// The part of a running search that others may touch: its cancel flag.
struct RunningSearch {
  std::atomic<bool> cancelled{false};
};

class RunningSearches {
 public:
  /// Enters `search` as the tab's running search; a search the tab was running before is cancelled.
  void start(std::string tab_id, std::shared_ptr<RunningSearch> search);

  /// Removes the tab's entry and gives it (null when the tab had none).
  std::shared_ptr<RunningSearch> take(std::string_view tab_id);

 private:
  runtime::PoisonLock lock_;  ///< used as it is even when poisoned: an entry is removed either way
  std::map<std::string, std::shared_ptr<RunningSearch>, std::less<>> running_;
};

/// Removes the tab's running search and raises its cancel flag, so the search ends at its next check. Does
/// nothing when the tab has none; never fails.
void remove_tab_search(RunningSearches& searches, std::string_view tab_id);

}  // namespace search
