#pragma once
/// The search's side of its request: the record itself is the library's (library/query.h), named here as
/// the searches name it, and the limit a search keeps to.

#include <cstdint>

#include "library/query.h"

namespace search {

using library::kDefaultLimit;
using library::Query;

inline constexpr std::uint64_t kMostHits = 10'000;

/// The number of hits a search delivers at most: 0 counts as 1, more than 10,000 as 10,000.
std::uint64_t effective_limit(std::uint64_t limit);

}  // namespace search
