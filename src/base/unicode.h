#pragma once
/// Text helpers shared by every module: UTF-8 validation, the lossy display form of raw bytes, and the
/// Unicode White_Space and control-character rules the name and setting checks use.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace base {

/// True when `text` is well-formed UTF-8 (no overlongs, no surrogates, nothing above U+10FFFF).
bool is_valid_utf8(std::string_view text);

/// The byte index of the first ill-formed sequence, or none when `text` is valid UTF-8.
std::optional<std::size_t> first_invalid_utf8(std::string_view text);

/// `text` with every ill-formed sequence replaced by U+FFFD, the form in which such names are shown.
std::string to_display_utf8(std::string_view text);

/// Decodes one code point at `pos` of valid UTF-8 and advances `pos`. The text must be valid UTF-8.
char32_t decode_utf8(std::string_view text, std::size_t& pos);

/// Appends the UTF-8 form of `code_point`.
void append_utf8(std::string& out, char32_t code_point);

/// The 25 code points of Unicode White_Space.
bool is_white_space(char32_t code_point);

/// U+0000 to U+001F and U+007F to U+009F.
bool is_control(char32_t code_point);

/// `text` (valid UTF-8) without leading and trailing Unicode White_Space.
std::string_view trim_white_space(std::string_view text);

/// True when `text` (valid UTF-8) holds a control character.
bool has_control(std::string_view text);

/// True when `text` (valid UTF-8) holds a control character or any Unicode White_Space.
bool has_white_space_or_control(std::string_view text);

/// True when `text` is valid UTF-8 without control characters: what a typed credential may hold.
inline bool is_clean_text(std::string_view text) { return is_valid_utf8(text) && !has_control(text); }

/// How many characters of outside input a message quotes.
inline constexpr std::size_t kExcerptLength = 200;

/// `text` as a message quotes outside input (a path, an id, a name the caller sent): whole when it has at
/// most `kExcerptLength` characters, else its first `kExcerptLength` followed by "…". Characters are code
/// points; a byte of an ill-formed sequence counts as one and a cut never splits a well-formed sequence.
std::string excerpt(std::string_view text);

/// ASCII lower case of `text`; other bytes are kept.
std::string ascii_lower(std::string_view text);

// The Unicode properties and case mappings from ICU (root locale) that searches and the jump matcher fold
// text with: the full lower-case and upper-case mappings, Alphabetic and Numeric, Lowercase and Uppercase.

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

}  // namespace base
