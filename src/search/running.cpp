/*
 * Serves compiled tests from the cache and drops the search state of one tab or of all.
 */
#include "search/running.h"

namespace search {

base::Result<NameMatcher> CompiledTests::matcher(std::string_view text, std::string_view mode, bool case_sensitive) {
  // The key owns copies of the text and mode, because it is kept longer than the views passed in.
  return matchers_.get({std::string(text), std::string(mode), case_sensitive},
                       [&] { return parse_matcher(text, mode, case_sensitive); });
}

base::Result<IgnoreMatchers> CompiledTests::ignore_set(const std::vector<std::string>& patterns, bool case_sensitive) {
  return ignore_sets_.get({patterns, case_sensitive}, [&] { return build_ignore_set(patterns, case_sensitive); });
}

void remove_tab_search(Searches& searches, std::string_view tab_id) { searches.runs.remove(tab_id); }

// A hit recorded after this finds no set and is ignored.
void forget_tab_results(Searches& searches, std::string_view tab_id) { searches.results->forget_tab(tab_id); }

void forget_all_searches(Searches& searches) {
  searches.runs.remove_all();
  searches.results->forget_all();
}

}  // namespace search
