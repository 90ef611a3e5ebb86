/*
 * Hands each finished comparison to at most one apply: `keep` stores it under its id, and `take`
 * moves it out and erases the entry, so a second `take` of that id finds none.
 */
#include "state/comparisons.h"

#include <utility>

namespace state {

std::string Comparisons::next_id(std::uint64_t millis) {
  const std::uint64_t number = counter_.fetch_add(1) + 1;
  return "compare-" + std::to_string(millis) + "-" + std::to_string(number);
}

void Comparisons::keep(analysis::FolderComparison comparison) {
  std::lock_guard lock(mutex_);
  if (comparisons_.size() >= kMaxKept) comparisons_.clear();
  // Copied first, because the comparison that holds the id is moved from in the same call.
  std::string id = comparison.id;
  comparisons_.insert_or_assign(std::move(id), std::move(comparison));
}

std::optional<analysis::FolderComparison> Comparisons::take(const std::string& id) {
  std::lock_guard lock(mutex_);
  auto found = comparisons_.find(id);
  if (found == comparisons_.end()) return std::nullopt;
  analysis::FolderComparison comparison = std::move(found->second);
  comparisons_.erase(found);
  return comparison;
}

}  // namespace state
