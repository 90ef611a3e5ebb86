#pragma once
/// The finished folder comparisons kept for a later apply, by id, behind a plain lock that is held only to
/// insert or take out; never across a location call, and never together with the navigation lock.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "analysis/comparison.h"

namespace state {

class Comparisons {
 public:
  /// At most this many are kept; a comparison kept when this many or more are held first drops them all.
  static constexpr std::size_t kMaxKept = 5;

  /// "compare-{millis}-{n}", n counting from 1 for every id made in the process, so two ids made within one
  /// millisecond still differ.
  std::string next_id(std::uint64_t millis);

  /// Keeps `comparison` under its id, after dropping every kept comparison when five or more are held.
  void keep(analysis::FolderComparison comparison);

  /// Takes the comparison with this id out, or none when none is kept under it.
  std::optional<analysis::FolderComparison> take(const std::string& id);

 private:
  std::atomic<std::uint64_t> counter_{0};
  std::mutex mutex_;
  std::unordered_map<std::string, analysis::FolderComparison> comparisons_;
};

}  // namespace state
