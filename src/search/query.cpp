/*
 * Bounds the hit limit a request may ask for.
 */
#include "search/query.h"

#include <algorithm>

namespace search {

std::uint64_t effective_limit(std::uint64_t limit) { return std::clamp<std::uint64_t>(limit, 1, kMostHits); }

}  // namespace search
