/*
 * Turns hits and progress into JSON, builds the references that name hits, and keeps the items
 * behind those references for each tab. A set must be registered before its hits are recorded, and
 * it takes hits only from the operation that registered it.
 */
#include "search/results.h"

namespace search {

std::string serialize_hits(const std::vector<SearchHit>& hits) {
  base::JsonWriter out;
  base::write_json_value(out, hits);
  return out.take();
}

std::string serialize_search_progress(const SearchProgress& progress) {
  base::JsonWriter out;
  base::write_json_value(out, progress);
  return out.take();
}

std::string hit_reference(std::string_view op_id, std::uint64_t position) {
  std::string reference(kReferencePrefix);
  reference += op_id;
  reference += '/';
  reference += std::to_string(position);
  return reference;
}

// `replaced` is declared before the lock, so the old set, which may be large, is destroyed after
// the lock is released.
void ResultSets::register_tab(const std::string& tab_id, const std::string& op_id) {
  TabResults replaced;
  std::lock_guard lock(lock_);
  TabResults& set = sets_[tab_id];
  replaced = std::exchange(set, TabResults{op_id, {}});
}

// A hit of a search that has been superseded, or whose tab is forgotten, is dropped silently.
void ResultSets::record_hit(std::string_view tab_id, std::string_view op_id, const std::string& reference,
                            const vfs::FileMeta& entry) {
  std::lock_guard lock(lock_);
  auto found = sets_.find(tab_id);
  if (found == sets_.end() || found->second.op_id != op_id) return;
  found->second.hits.insert_or_assign(reference, entry);
}

// Gives a copy, which stays valid when the set is replaced later.
std::optional<vfs::FileMeta> ResultSets::find(std::string_view tab_id, std::string_view reference) const {
  std::lock_guard lock(lock_);
  auto set = sets_.find(tab_id);
  if (set == sets_.end()) return std::nullopt;
  auto hit = set->second.hits.find(reference);
  if (hit == set->second.hits.end()) return std::nullopt;
  return hit->second;
}

void ResultSets::forget_tab(std::string_view tab_id) {
  std::lock_guard lock(lock_);
  if (auto found = sets_.find(tab_id); found != sets_.end()) sets_.erase(found);
}

void ResultSets::forget_all() {
  std::lock_guard lock(lock_);
  sets_.clear();
}

}  // namespace search
