/*
 * Converts between raw bytes and their percent-encoded form, one byte at a time and without regard
 * to character boundaries.
 */
#include "base/percent_encoding.h"

namespace base {
namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

}  // namespace

std::string percent_encode(std::string_view bytes, Slashes slashes) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(bytes.size());
  for (char c : bytes) {
    // Unsigned, so that the shift below gives a table index from 0 to 15 even for bytes from 0x80
    // up; 0xC3 becomes "%C3".
    auto byte = static_cast<unsigned char>(c);
    bool plain = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') || (byte >= '0' && byte <= '9') ||
                 byte == '-' || byte == '.' || byte == '_' || byte == '~' || (byte == '/' && slashes == Slashes::kept);
    if (plain) {
      out += c;
    } else {
      out += '%';
      out += kHex[byte >> 4];
      out += kHex[byte & 0x0f];
    }
  }
  return out;
}

std::optional<std::string> percent_decode(std::string_view text, BadEscapes bad) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%') {
      // An escape cut off by the end of the text, such as "%4", counts as bad.
      int high = i + 2 < text.size() ? hex_value(text[i + 1]) : -1;
      int low = i + 2 < text.size() ? hex_value(text[i + 2]) : -1;
      if (high >= 0 && low >= 0) {
        out += static_cast<char>(high * 16 + low);
        i += 2;
        continue;
      }
      // When kept, only the "%" is copied and scanning resumes right after it, so "%%41" gives
      // "%A".
      if (bad == BadEscapes::refused) return std::nullopt;
    }
    out += text[i];
  }
  return out;
}

}  // namespace base
