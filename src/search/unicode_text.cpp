/*
 * Decodes UTF-8 into code points and reads their case mappings and character classes from ICU.
 * `next_char` is the one decoding step: `decode_text` and `lower_text` call it until the position
 * reaches the end of the text. Both case mappings go through `mapped`, which works in UTF-16
 * because ICU's string functions take that form.
 */
#include "search/unicode_text.h"

#include <cstdint>

#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>
#include <unicode/utf8.h>

#include "base/unicode.h"

namespace search {
namespace {

enum class Mapping { lower, upper };

std::u32string mapped(char32_t c, Mapping mapping) {
  UChar source[2];
  int32_t length = 0;
  UBool failed = false;
  // A value above U+10FFFF has no UTF-16 form; it sets `failed` and comes back unchanged.
  U16_APPEND(source, length, 2, static_cast<UChar32>(c), failed);
  if (failed) return std::u32string(1, c);
  // A full mapping of one character is at most three characters.
  UChar target[16];
  UErrorCode status = U_ZERO_ERROR;
  const int32_t written = mapping == Mapping::lower ? u_strToLower(target, 16, source, length, "", &status)
                                                    : u_strToUpper(target, 16, source, length, "", &status);
  if (U_FAILURE(status) || written > 16) return std::u32string(1, c);
  // One character can become several: the upper mapping of "ß" writes two units, and the loop
  // returns 'S' and 'S'.
  std::u32string out;
  for (int32_t index = 0; index < written;) {
    UChar32 point = 0;
    U16_NEXT(target, index, written, point);
    out.push_back(static_cast<char32_t>(point));
  }
  return out;
}

}  // namespace

std::u32string lower_mapping(char32_t c) { return mapped(c, Mapping::lower); }
std::u32string upper_mapping(char32_t c) { return mapped(c, Mapping::upper); }

// `pos` must be less than the size, because the first byte is read before the length is looked at.
// Malformed bytes give a negative point, answered as U+FFFD, and still move `pos` forward, so the
// loops below end.
char32_t next_char(std::string_view text, std::size_t& pos) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto length = static_cast<std::int64_t>(text.size());
  auto index = static_cast<std::int64_t>(pos);
  UChar32 point = 0;
  U8_NEXT(bytes, index, length, point);
  pos = static_cast<std::size_t>(index);
  return point < 0 ? U'\uFFFD' : static_cast<char32_t>(point);
}

std::u32string decode_text(std::string_view text) {
  std::u32string out;
  out.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) out.push_back(next_char(text, pos));
  return out;
}

std::string lower_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) {
    // Each character is lowered without its neighbours, so a capital sigma that ends a word gives
    // σ, not ς.
    for (char32_t lowered : lower_mapping(next_char(text, pos))) base::append_utf8(out, lowered);
  }
  return out;
}

bool is_alphanumeric(char32_t c) {
  const auto point = static_cast<UChar32>(c);
  if (u_isUAlphabetic(point)) return true;
  const auto type = u_charType(point);
  return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

bool is_lowercase(char32_t c) { return u_isULowercase(static_cast<UChar32>(c)); }
bool is_uppercase(char32_t c) { return u_isUUppercase(static_cast<UChar32>(c)); }

}  // namespace search
