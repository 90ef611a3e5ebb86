/*
 * Checks connection identifiers and moves saved records between a `SecretStore` and the callers,
 * turning store failures into messages that start with the kind's label. The load, save and forget
 * steps pass the target to the store as the account and do not check its form; `check_target` does
 * that separately.
 */
#include "secrets/saved.h"

#include <array>

#include <openssl/evp.h>

namespace secrets {
namespace {

std::string unavailable_context(const SavedKind& kind) {
  return std::string(kind.label) + ": the system password store is unavailable";
}

}  // namespace

base::Status check_target(std::string_view prefix, std::string_view label, std::string_view target) {
  // With the prefix "ftp:" a valid target has 4 + 64 = 68 characters. The loop runs only if length
  // and prefix fit, and it stops at the first bad digit; upper-case A to F is refused.
  bool valid = target.size() == prefix.size() + 64 && target.starts_with(prefix);
  for (std::size_t i = prefix.size(); valid && i < target.size(); ++i) {
    const char c = target[i];
    valid = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
  }
  if (!valid) return base::fail(base::ErrorKind::invalid_input, std::string(label) + ": invalid connection identifier");
  return {};
}

base::Result<SecretText> load_saved_text(SecretStore& store, const SavedKind& kind, std::string_view target) {
  auto found = store.get(kind.service, target);
  if (!found) {
    // A failed read gives the same message as a missing entry, and the store's description is left
    // out.
    if (found.error().kind == StoreErrorKind::operation_failed) {
      return base::fail(std::string(kind.label) + ": " + std::string(kind.unavailable_text));
    }
    // Only an unavailable store or a failed task gets here, so the third argument, the context for
    // a failed operation, is not used.
    return base::fail(password_store_error_text(found.error(), unavailable_context(kind), ""));
  }
  if (!*found) return base::fail(std::string(kind.label) + ": " + std::string(kind.unavailable_text));
  // The first dereference opens the result, the second the optional inside it.
  return std::move(**found);
}

base::Status save_saved_text(SecretStore& store, const SavedKind& kind, std::string_view target, SecretText secret) {
  auto written = store.set(kind.service, target, std::move(secret));
  if (!written) {
    return base::fail(password_store_error_text(
        written.error(), unavailable_context(kind),
        std::string(kind.label) + ": cannot save credentials in the system password store"));
  }
  return {};
}

base::Status forget_saved(SecretStore& store, const SavedKind& kind, std::string_view target) {
  auto removed = store.remove(kind.service, target);
  if (!removed) {
    return base::fail(password_store_error_text(
        removed.error(), unavailable_context(kind),
        std::string(kind.label) + ": cannot remove credentials from the system password store"));
  }
  return {};
}

std::string sha256_hex(std::string_view bytes) {
  // The buffer fits the longest digest the library makes; `length` receives the 32 bytes SHA-256
  // writes, which become 64 digits. A byte 0x3f gives '3' from its high half and 'f' from its low
  // half.
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_sha256(), nullptr);
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(length * 2);
  for (unsigned int i = 0; i < length; ++i) {
    hex.push_back(kDigits[digest[i] >> 4]);
    hex.push_back(kDigits[digest[i] & 0x0f]);
  }
  return hex;
}

}  // namespace secrets
