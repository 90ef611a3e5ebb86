#pragma once
/// Unicode letter case for comparisons that ignore it (completion of typed names).

#include <string>
#include <string_view>

namespace os {

/// The full Unicode lower-case mapping of UTF-8 text, context included ("ΟΔΟΣ" gives "οδος", "ẞ" gives
/// "ß"). Text that is not valid UTF-8 is lower-cased in its ASCII letters only, so every input has an answer.
std::string lower_case(std::string_view text);

}  // namespace os
