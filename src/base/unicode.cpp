/*
 * Checks, decodes, encodes and classifies UTF-8 text. Validation and the display form walk the
 * bytes with a strict hand-written sequence check, which answers a length or 0. `decode_utf8`, and
 * the trimming and control checks built on it, do no checking of their own, so their input has to
 * pass `is_valid_utf8` first. `next_char` and the functions that call it go through ICU instead
 * and accept ill-formed bytes, which they turn into U+FFFD. Case mapping takes one character
 * through UTF-16, the form ICU's string functions work on, and back to code points.
 */
#include "base/unicode.h"

#include <cstdint>

#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>
#include <unicode/utf8.h>

namespace base {
namespace {

// Length of the well-formed sequence at `pos`, or 0 when the bytes there are ill-formed (Unicode table 3-7).
std::size_t sequence_length(std::string_view text, std::size_t pos) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(pos);
  const std::size_t left = text.size() - pos;
  if (lead < 0x80) return 1;
  const auto continuation = [&](std::size_t i, unsigned char low = 0x80, unsigned char high = 0xBF) {
    // The bound is tested before the byte is read, so a sequence cut off by the end of the text
    // counts as ill-formed and nothing past the end is touched.
    return pos + i < text.size() && byte(pos + i) >= low && byte(pos + i) <= high;
  };
  // Leads C0 and C1 are left out because they could only encode values below 0x80, which already
  // have a one-byte form.
  if (lead >= 0xC2 && lead <= 0xDF) return left >= 2 && continuation(1) ? 2 : 0;
  if (lead >= 0xE0 && lead <= 0xEF) {
    // The second byte carries the extra limits. After E0 it starts at A0, since E0 9F BF would be
    // an overlong form of U+07FF; after ED it ends at 9F, since ED A0 80 would be the surrogate
    // U+D800.
    const unsigned char low = lead == 0xE0 ? 0xA0 : 0x80;
    const unsigned char high = lead == 0xED ? 0x9F : 0xBF;
    return left >= 3 && continuation(1, low, high) && continuation(2) ? 3 : 0;
  }
  if (lead >= 0xF0 && lead <= 0xF4) {
    // F0 90 80 80 is U+10000, the first value that needs four bytes, and F4 8F BF BF is U+10FFFF,
    // the last code point. The limits on the second byte cut off everything outside that range.
    const unsigned char low = lead == 0xF0 ? 0x90 : 0x80;
    const unsigned char high = lead == 0xF4 ? 0x8F : 0xBF;
    return left >= 4 && continuation(1, low, high) && continuation(2) && continuation(3) ? 4 : 0;
  }
  // What reaches this point is a continuation byte without a lead, or one of C0, C1 and F5 to FF,
  // which start no sequence.
  return 0;
}

// Length of the maximal ill-formed prefix at `pos` that is replaced by one U+FFFD (the W3C/Unicode practice).
std::size_t invalid_length(std::string_view text, std::size_t pos) {
  const unsigned char lead = static_cast<unsigned char>(text[pos]);
  std::size_t expected = 1;
  if (lead >= 0xC2 && lead <= 0xDF) expected = 2;
  else if (lead >= 0xE0 && lead <= 0xEF) expected = 3;
  else if (lead >= 0xF0 && lead <= 0xF4) expected = 4;
  // The count starts at 1, so the caller moves on even when the lead itself is bad. For E2 82 41
  // the 82 fits and the 41 does not, giving length 2: one U+FFFD, then "A". For E0 80 the 80 lies
  // below A0, giving length 1, and the 80 is then replaced on its own.
  std::size_t length = 1;
  while (length < expected && pos + length < text.size()) {
    const unsigned char next = static_cast<unsigned char>(text[pos + length]);
    unsigned char low = 0x80, high = 0xBF;
    if (length == 1) {
      if (lead == 0xE0) low = 0xA0;
      if (lead == 0xED) high = 0x9F;
      if (lead == 0xF0) low = 0x90;
      if (lead == 0xF4) high = 0x8F;
    }
    if (next < low || next > high) break;
    ++length;
  }
  return length;
}

}  // namespace

std::optional<std::size_t> first_invalid_utf8(std::string_view text) {
  // Each step skips a whole well-formed sequence, so `pos` stands on the start of a sequence at
  // every check and the answer is the start of the bad one, not the byte inside it that failed.
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t length = sequence_length(text, pos);
    if (length == 0) return pos;
    pos += length;
  }
  return std::nullopt;
}

bool is_valid_utf8(std::string_view text) { return !first_invalid_utf8(text).has_value(); }

std::string to_display_utf8(std::string_view text) {
  // Well-formed text, nearly every name a listing meets, is copied whole rather than sequence by sequence.
  if (!first_invalid_utf8(text)) return std::string(text);
  std::string out;
  // Only a first estimate: a single bad byte grows to the three bytes of U+FFFD, so the string may
  // still have to grow.
  out.reserve(text.size());
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t length = sequence_length(text, pos);
    if (length == 0) {
      out += "\xEF\xBF\xBD";
      pos += invalid_length(text, pos);
    } else {
      out.append(text.substr(pos, length));
      pos += length;
    }
  }
  return out;
}

// Reads the sequence length from the lead byte alone and does not look at the end of the text, so
// `pos` must stand on the start of a sequence inside it. E2 82 AC gives (2 << 12) | (2 << 6) |
// 0x2C, which is U+20AC.
char32_t decode_utf8(std::string_view text, std::size_t& pos) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[pos + i]) & 0x3Fu; };
  const unsigned char lead = static_cast<unsigned char>(text[pos]);
  char32_t code_point;
  if (lead < 0x80) {
    code_point = lead;
    pos += 1;
  } else if (lead < 0xE0) {
    code_point = ((lead & 0x1Fu) << 6) | byte(1);
    pos += 2;
  } else if (lead < 0xF0) {
    code_point = ((lead & 0x0Fu) << 12) | (byte(1) << 6) | byte(2);
    pos += 3;
  } else {
    code_point = ((lead & 0x07u) << 18) | (byte(1) << 12) | (byte(2) << 6) | byte(3);
    pos += 4;
  }
  return code_point;
}

// The inverse of `decode_utf8`: the limits are the largest values that 7, 11 and 16 payload bits
// hold. U+0307 takes the second branch and becomes CC 87.
void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

bool is_white_space(char32_t cp) {
  switch (cp) {
    case 0x20: case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F:
    case 0x3000:
      return true;
    default:
      return (cp >= 0x09 && cp <= 0x0D) || (cp >= 0x2000 && cp <= 0x200A);
  }
}

bool is_control(char32_t cp) { return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F); }

std::string_view trim_white_space(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    std::size_t next = begin;
    // Decoding advances a copy, so `begin` still stands before the first character that is kept.
    if (!is_white_space(decode_utf8(text, next))) break;
    begin = next;
  }
  // The text is scanned forwards and `end` moves only past characters that are not white space, so
  // inner spaces stay. For " a b " `begin` is 1 and `end` goes to 2, then 4, leaving "a b"; text
  // of white space alone gives an empty view. The result points into the caller's bytes.
  std::size_t end = begin;
  std::size_t pos = begin;
  while (pos < text.size()) {
    const char32_t cp = decode_utf8(text, pos);
    if (!is_white_space(cp)) end = pos;
  }
  return text.substr(begin, end - begin);
}

bool has_control(std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    if (is_control(decode_utf8(text, pos))) return true;
  }
  return false;
}

bool has_white_space_or_control(std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    const char32_t c = decode_utf8(text, pos);
    if (is_control(c) || is_white_space(c)) return true;
  }
  return false;
}

std::string excerpt(std::string_view text) {
  std::size_t pos = 0;
  for (std::size_t characters = 0; characters < kExcerptLength; ++characters) {
    if (pos == text.size()) return std::string(text);
    const std::size_t length = sequence_length(text, pos);
    pos += length == 0 ? 1 : length;
  }
  // Text of exactly `kExcerptLength` characters leaves the loop with `pos` at its end and gets no
  // ellipsis.
  if (pos == text.size()) return std::string(text);
  std::string out(text.substr(0, pos));
  out += "\xE2\x80\xA6";  // …
  return out;
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    // The bytes of a multi-byte sequence are all 0x80 or above, so they never match and UTF-8
    // stays intact.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

namespace {

enum class Mapping { lower, upper };

std::u32string mapped(char32_t c, Mapping mapping) {
  UChar source[2];
  int32_t length = 0;
  UBool failed = false;
  U16_APPEND(source, length, 2, static_cast<UChar32>(c), failed);
  // A value above U+10FFFF has no UTF-16 form and is handed back as it came.
  if (failed) return std::u32string(1, c);
  // A full mapping of one character is at most three characters.
  UChar target[16];
  UErrorCode status = U_ZERO_ERROR;
  const int32_t written = mapping == Mapping::lower ? u_strToLower(target, 16, source, length, "", &status)
                                                    : u_strToUpper(target, 16, source, length, "", &status);
  if (U_FAILURE(status) || written > 16) return std::u32string(1, c);
  std::u32string out;
  for (int32_t index = 0; index < written;) {
    UChar32 point = 0;
    // The macro advances `index` itself, by two units for a surrogate pair, which is why the loop
    // header has no step.
    U16_NEXT(target, index, written, point);
    out.push_back(static_cast<char32_t>(point));
  }
  return out;
}

}  // namespace

std::u32string lower_mapping(char32_t c) { return mapped(c, Mapping::lower); }
std::u32string upper_mapping(char32_t c) { return mapped(c, Mapping::upper); }

// `pos` must lie before the end of the text, because the first byte is read unconditionally. ICU
// marks an ill-formed sequence with a negative value and still advances, so loops over bad input
// end.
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
  // A code point takes at least one byte, so the byte count is an upper bound and the string does
  // not grow again.
  out.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) out.push_back(next_char(text, pos));
  return out;
}

std::string lower_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) {
    // Each character is mapped without its neighbours, so a capital sigma at the end of a word
    // becomes the ordinary small sigma, not the final form.
    for (char32_t lowered : lower_mapping(next_char(text, pos))) append_utf8(out, lowered);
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

}  // namespace base
