#pragma once
// Helpers shared by the files of the preview module.

#include <initializer_list>
#include <string>
#include <string_view>

namespace preview::preview_internal {

/// SHA-256 over the parts in order, as 64 lowercase hexadecimal digits.
std::string sha256_hex(std::initializer_list<std::string_view> parts);

}  // namespace preview::preview_internal
