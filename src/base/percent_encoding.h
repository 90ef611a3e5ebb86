#pragma once
/// Percent-encoding of raw bytes, as file URIs and trash records write paths. Bytes, not text: names that are
/// not UTF-8 round-trip.

#include <optional>
#include <string>
#include <string_view>

namespace base {

/// Whether "/" stays as it is (paths in trash records) or is encoded like any other byte (one path
/// segment).
enum class Slashes { kept, encoded };

/// Every byte except A-Z, a-z, 0-9, "-", ".", "_", "~" (and "/" when kept) as "%" and two uppercase
/// hexadecimal digits.
std::string percent_encode(std::string_view bytes, Slashes slashes);

/// What a "%" not followed by two hexadecimal digits does.
enum class BadEscapes { kept, refused };

/// "%XX" (either case) back to its byte. A bad escape stays as it is, or makes the result none.
std::optional<std::string> percent_decode(std::string_view text, BadEscapes bad);

}  // namespace base
