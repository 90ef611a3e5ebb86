#pragma once
/// The search state of the back end: the run table (one run of candidate entries per tab) and the result
/// sets (one per tab). Both are taken by the commands under the name "searches".

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "search/index_runs.h"
#include "search/results.h"
#include "search/runs.h"

namespace search {

/// The name tests and ignore sets the searches compiled last, given again to a search with the same text,
/// mode and case (or the same patterns and case): compiled patterns are read-only and shared, so a search
/// typed again, or run again over a kept index, compiles nothing. A failure is kept by nobody. Safe to call
/// from several threads at once.
class CompiledTests {
 public:
  static constexpr std::size_t kKept = 8;

  /// As `parse_matcher`.
  [[nodiscard]] base::Result<NameMatcher> matcher(std::string_view text, std::string_view mode, bool case_sensitive);
  /// As `build_ignore_set`.
  [[nodiscard]] base::Result<IgnoreMatchers> ignore_set(const std::vector<std::string>& patterns, bool case_sensitive);

 private:
  struct KeptMatcher {
    std::string text;
    std::string mode;
    bool case_sensitive = false;
    NameMatcher matcher;
  };
  struct KeptIgnoreSet {
    std::vector<std::string> patterns;
    bool case_sensitive = false;
    IgnoreMatchers set;
  };

  std::mutex lock_;
  /// Most recently used first.
  std::vector<KeptMatcher> matchers_;
  std::vector<KeptIgnoreSet> ignore_sets_;
};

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
  CompiledTests compiled;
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
