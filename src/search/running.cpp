#include "search/running.h"

namespace search {

void remove_tab_search(Searches& searches, std::string_view tab_id) { searches.runs.remove(tab_id); }

void forget_tab_results(Searches& searches, std::string_view tab_id) { searches.results->forget_tab(tab_id); }

void forget_all_searches(Searches& searches) {
  searches.runs.remove_all();
  searches.results->forget_all();
}

}  // namespace search
