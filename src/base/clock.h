#pragma once
/// The wall clock in the form the stores keep it.

#include <cstdint>

namespace base {

/// Whole seconds since 1970-01-01 UTC; 0 for a clock set before 1970.
std::uint64_t unix_seconds_now();

}  // namespace base
