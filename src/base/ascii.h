#pragma once
/// ASCII letter case for texts whose case rules are ASCII's alone (scheme and host names, shell paths).

#include <string_view>

namespace base {

/// True when `a` and `b` are the same text but for ASCII case; every other byte must match exactly.
bool equal_ignoring_ascii_case(std::string_view a, std::string_view b);

}  // namespace base
