#pragma once
/// The search state of the back end: the run table (one run of candidate entries per tab) and the result
/// sets (one per tab). Both are taken by the commands under the name "searches".

#include <algorithm>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "search/index_runs.h"
#include "search/results.h"
#include "search/runs.h"

namespace search {

/// The values made last from a few keys, most recently used first: a key asked for again gets the value
/// kept for it and moves to the front; a new key's value is made outside the lock (another search waits
/// for no compile but its own) and kept at the front, and the one used longest ago goes once more than
/// `kKept` are kept. A failure to make is kept by nobody. Safe to call from several threads at once.
template <class Key, class Value, std::size_t kKept>
class RecentlyMade {
 public:
  /// The value kept for `key`, else `make()`'s (a `base::Result<Value>`).
  template <class Make>
  base::Result<Value> get(const Key& key, Make&& make) {
    {
      std::lock_guard lock(lock_);
      for (auto kept = kept_.begin(); kept != kept_.end(); ++kept) {
        if (kept->first != key) continue;
        std::rotate(kept_.begin(), kept, kept + 1);
        return kept_.front().second;
      }
    }
    base::Result<Value> made = make();
    if (!made) return made;
    std::lock_guard lock(lock_);
    kept_.emplace(kept_.begin(), key, *made);
    if (kept_.size() > kKept) kept_.pop_back();
    return made;
  }

 private:
  std::mutex lock_;
  std::vector<std::pair<Key, Value>> kept_;
};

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
  RecentlyMade<std::tuple<std::string, std::string, bool>, NameMatcher, kKept> matchers_;
  RecentlyMade<std::pair<std::vector<std::string>, bool>, IgnoreMatchers, kKept> ignore_sets_;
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
