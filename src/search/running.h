#pragma once
/// The search state of the back end: the run table (one run of candidate entries per tab) and the result
/// sets (one per tab). Both are taken by the commands under the name "searches".

#include <memory>
#include <string_view>

#include "search/index_runs.h"
#include "search/results.h"
#include "search/runs.h"

namespace search {

class Searches {
 public:
  Searches() = default;
  explicit Searches(MonotonicClock clock) : clock(std::move(clock)) {}
  Searches(const Searches&) = delete;
  Searches& operator=(const Searches&) = delete;

  RunTable runs;
  /// Shared with the navigation state, through which selections of search results are resolved.
  const std::shared_ptr<ResultSets> results = std::make_shared<ResultSets>();
  /// What index searches worked out from the snapshots they searched last, for the searches after them.
  SnapshotTablesCache index_tables;
  /// The clock that dates the end of every run; tests inject their own.
  const MonotonicClock clock = steady_clock_now();
};

/// Takes the tab's run out of the table and marks it stale, so its walk stops and no search reuses it.
/// The tab's result set stays. Nothing when the tab has no run; never fails.
void remove_tab_search(Searches& searches, std::string_view tab_id);

/// Removes the tab's result set (its tab is closed).
void forget_tab_results(Searches& searches, std::string_view tab_id);

/// Marks every run stale, takes them out, and empties every result set (the tabs they belong to are gone).
void forget_all_searches(Searches& searches);

}  // namespace search
