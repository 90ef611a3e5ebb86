#pragma once
/// Locale-aware text helpers of the platform's Unicode tables.

#include <string>
#include <string_view>

namespace os {

/// The full Unicode lower-case mapping of valid UTF-8 `text` (several code points where Unicode says so,
/// a capital sigma at the end of a word becoming a final sigma). Text that is not valid UTF-8 is given
/// back unchanged.
std::string lower_case(std::string_view text);

}  // namespace os
