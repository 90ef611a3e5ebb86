/*
 * Draws random bytes and spells them as hexadecimal text, and compares two secrets by gathering
 * all differing bits instead of stopping at the first.
 */
#include "webview/random_token.h"

#include "base/random_bytes.h"

namespace webview {

base::Result<std::string> random_token() {
  unsigned char bytes[16];
  if (!base::random_bytes(bytes, sizeof bytes)) return base::fail("Could not draw a random key");
  static const char kHex[] = "0123456789abcdef";
  std::string token;
  for (unsigned char byte : bytes) {
    // High half first: byte 0x3f appends "3", then "f".
    token += kHex[byte >> 4];
    token += kHex[byte & 15];
  }
  return token;
}

bool same_secret(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char difference = 0;
  for (std::size_t i = 0; i < a.size(); ++i) difference |= static_cast<unsigned char>(a[i] ^ b[i]);
  return difference == 0;
}

}  // namespace webview
