#pragma once
/// The steps every kind of saved server connection shares: checking an identifier, reading a saved record
/// and proving that it still belongs to its identifier, saving a record and forgetting it. A kind supplies
/// its `SavedKind` and its credentials record, whose JSON shape is declared beside it and whose
/// `connection.target` is the identifier the record is saved under.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/json_read.h"
#include "base/json_write.h"
#include "base/result.h"
#include "secrets/secret_text.h"
#include "secrets/store.h"

namespace secrets {

struct SavedKind {
  std::string_view service;           ///< "Plovik FTP", "Plovik WebDAV", "Plovik S3"
  std::string_view label;             ///< "FTP", "WebDAV", "S3": the start of every message
  std::string_view prefix;            ///< "ftp:", "webdav:", "s3:"
  std::string_view unavailable_text;  ///< what a missing or unreadable entry tells the user
};

/// The target must be the prefix and 64 digits of 0-9 and a-f; otherwise "{label}: invalid connection
/// identifier".
[[nodiscard]] base::Status check_target(std::string_view prefix, std::string_view label, std::string_view target);

/// The stored text of `target`. No entry, or a failed read: "{label}: {unavailable_text}"; a store that
/// cannot be used: "{label}: the system password store is unavailable: {description}" (a failed worker: its
/// description alone).
[[nodiscard]] base::Result<SecretText> load_saved_text(SecretStore& store, const SavedKind& kind,
                                                       std::string_view target);

namespace saved_internal {
/// `text` read as one JSON value of `Credentials`; the parsed tokens, which hold the secrets too, are wiped.
template <class Credentials>
base::Result<Credentials> read_credentials(const SecretText& text) {
  auto tokens = base::tokenize_json(text.view());
  if (!tokens) return base::fail(std::move(tokens.error()));
  base::JsonCursor cursor(*tokens);
  Credentials credentials{};
  auto status = read_json_value(cursor, credentials);
  for (base::JsonToken& token : *tokens) wipe(token.text);
  if (!status) return base::fail(std::move(status.error()));
  return credentials;
}
}  // namespace saved_internal

/// Reads the saved credentials of `target` and proves them: the text must be the kind's credentials JSON
/// ("{label}: invalid saved connection"), `revalidate` rebuilds them from the saved fields (its message
/// passes unchanged; the saved target field is never trusted), and the recomputed target must equal
/// `target` ("{label}: saved connection does not match its identifier").
template <class Credentials, class Revalidate>
base::Result<Credentials> load_saved(SecretStore& store, const SavedKind& kind, std::string_view target,
                                     Revalidate revalidate) {
  auto text = load_saved_text(store, kind, target);
  if (!text) return base::fail(std::move(text.error()));
  auto saved = saved_internal::read_credentials<Credentials>(*text);
  if (!saved) return base::fail(std::string(kind.label) + ": invalid saved connection");
  base::Result<Credentials> rebuilt = revalidate(std::move(*saved));
  if (!rebuilt) return rebuilt;
  if (rebuilt->connection.target != target) {
    return base::fail(std::string(kind.label) + ": saved connection does not match its identifier");
  }
  return rebuilt;
}

/// Writes `secret` (the compact JSON of the credentials) under `target`. Failures: "{label}: the system
/// password store is unavailable: ..." or "{label}: cannot save credentials in the system password store:
/// ...".
[[nodiscard]] base::Status save_saved_text(SecretStore& store, const SavedKind& kind, std::string_view target,
                                           SecretText secret);

/// The compact JSON of `credentials`, written under its target.
template <class Credentials>
[[nodiscard]] base::Status save_saved(SecretStore& store, const SavedKind& kind, const Credentials& credentials) {
  base::JsonWriter writer;
  writer.reserve(4096);  // one buffer, so no reallocation leaves a copy of the secret behind
  write_json_value(writer, credentials);
  std::string text = writer.take();
  return save_saved_text(store, kind, credentials.connection.target, SecretText(std::move(text)));
}

/// Removes the entry of `target`; a missing entry is success. Failures: "{label}: the system password store
/// is unavailable: ..." or "{label}: cannot remove credentials from the system password store: ...".
[[nodiscard]] base::Status forget_saved(SecretStore& store, const SavedKind& kind, std::string_view target);

/// The lower-case hexadecimal SHA-256 digest of `bytes` (64 digits).
std::string sha256_hex(std::string_view bytes);

}  // namespace secrets
