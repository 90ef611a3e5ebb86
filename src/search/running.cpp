#include "search/running.h"

#include <utility>

namespace search {

void RunningSearches::start(std::string tab_id, std::shared_ptr<RunningSearch> search) {
  std::shared_ptr<RunningSearch> replaced;
  {
    auto guard = lock_.lock();
    auto& slot = running_[std::move(tab_id)];
    replaced = std::exchange(slot, std::move(search));
  }
  if (replaced) replaced->cancelled.store(true, std::memory_order_release);
}

std::shared_ptr<RunningSearch> RunningSearches::take(std::string_view tab_id) {
  auto guard = lock_.lock();
  auto found = running_.find(tab_id);
  if (found == running_.end()) return nullptr;
  auto search = std::move(found->second);
  running_.erase(found);
  return search;
}

void remove_tab_search(RunningSearches& searches, std::string_view tab_id) {
  // The flag is raised after the lock is released; the search reads it without a lock either way.
  if (auto search = searches.take(tab_id)) search->cancelled.store(true, std::memory_order_release);
}

}  // namespace search
