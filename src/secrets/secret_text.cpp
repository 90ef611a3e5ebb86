/*
 * Zeroes the memory of secret strings and converts `SecretText` from and to JSON strings.
 */
#include "secrets/secret_text.h"

#include <string.h>

namespace secrets {

void wipe(std::string& text) {
  // A plain memset before `clear` could be optimised away as a dead store; explicit_bzero is not.
  if (text.capacity() > 0) explicit_bzero(text.data(), text.capacity());
  text.clear();
}

base::Status read_json_value(base::JsonCursor& cursor, SecretText& out) {
  std::string text;
  if (auto status = base::read_json_value(cursor, text); !status) return status;
  out = SecretText(std::move(text));
  return {};
}

void write_json_value(base::JsonWriter& out, const SecretText& secret) { out.value(secret.view()); }

}  // namespace secrets
