#pragma once
/// The Unicode properties and case mappings the search needs, from ICU (root locale): the full lower-case
/// and upper-case mappings, Alphabetic and Numeric, Lowercase and Uppercase. White space stays
/// `base::is_white_space`.

#include <string>
#include <string_view>

namespace search {

/// The full lower-case mapping of one character ("İ" gives "i" and U+0307); the character itself when it
/// has none.
std::u32string lower_mapping(char32_t c);
std::u32string upper_mapping(char32_t c);

/// The full lower-case mapping of a UTF-8 text, character by character; invalid bytes become U+FFFD.
std::string lower_text(std::string_view text);

/// Alphabetic, or a number of category Nd, Nl or No.
bool is_alphanumeric(char32_t c);
bool is_lowercase(char32_t c);
bool is_uppercase(char32_t c);

/// The code point at `pos` of a UTF-8 text, advancing `pos`; an invalid sequence gives U+FFFD.
char32_t next_char(std::string_view text, std::size_t& pos);

/// The code points of a UTF-8 text; invalid bytes become U+FFFD.
std::u32string decode_text(std::string_view text);

}  // namespace search
