#include "search/running.h"

#include <algorithm>

namespace search {

namespace {

/// Moves `kept` to the front of `list` and gives it.
template <class Kept>
const Kept& to_front(std::vector<Kept>& list, typename std::vector<Kept>::iterator kept) {
  std::rotate(list.begin(), kept, kept + 1);
  return list.front();
}

}  // namespace

base::Result<NameMatcher> CompiledTests::matcher(std::string_view text, std::string_view mode, bool case_sensitive) {
  {
    std::lock_guard lock(lock_);
    for (auto kept = matchers_.begin(); kept != matchers_.end(); ++kept) {
      if (kept->text == text && kept->mode == mode && kept->case_sensitive == case_sensitive) {
        return to_front(matchers_, kept).matcher;
      }
    }
  }
  auto made = parse_matcher(text, mode, case_sensitive);
  if (!made) return made;
  std::lock_guard lock(lock_);
  matchers_.insert(matchers_.begin(), KeptMatcher{std::string(text), std::string(mode), case_sensitive, *made});
  if (matchers_.size() > kKept) matchers_.pop_back();
  return made;
}

base::Result<IgnoreMatchers> CompiledTests::ignore_set(const std::vector<std::string>& patterns, bool case_sensitive) {
  {
    std::lock_guard lock(lock_);
    for (auto kept = ignore_sets_.begin(); kept != ignore_sets_.end(); ++kept) {
      if (kept->patterns == patterns && kept->case_sensitive == case_sensitive) return to_front(ignore_sets_, kept).set;
    }
  }
  auto made = build_ignore_set(patterns, case_sensitive);
  if (!made) return made;
  std::lock_guard lock(lock_);
  ignore_sets_.insert(ignore_sets_.begin(), KeptIgnoreSet{patterns, case_sensitive, *made});
  if (ignore_sets_.size() > kKept) ignore_sets_.pop_back();
  return made;
}

void remove_tab_search(Searches& searches, std::string_view tab_id) { searches.runs.remove(tab_id); }

void forget_tab_results(Searches& searches, std::string_view tab_id) { searches.results->forget_tab(tab_id); }

void forget_all_searches(Searches& searches) {
  searches.runs.remove_all();
  searches.results->forget_all();
}

}  // namespace search
