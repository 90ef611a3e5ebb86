#pragma once
/// Saved WebDAV servers: the collection address and user name the user typed, checked and normalized, the
/// identifier derived from them, and the records kept in the credential store under service "Plovik WebDAV"
/// and account "webdav:" + identifier.

#include <optional>
#include <string>
#include <string_view>

#include "base/json_read.h"
#include "base/result.h"
#include "remote/url.h"
#include "secrets/saved.h"
#include "secrets/secret_text.h"
#include "secrets/store.h"

namespace webdav {

/// A validated saved server, without its password: what the interface is answered.
struct Connection {
  std::string target;    ///< "webdav:" + 64 lower-case hexadecimal digits
  std::string endpoint;  ///< the normalized collection address; always ends with "/"
  std::string username;  ///< as typed; may be empty; never holds ":" or a control character

  friend bool operator==(const Connection&, const Connection&) = default;
};

constexpr auto json_shape(const Connection*) {
  return base::json_record<Connection>("Connection", base::JsonForms::object_or_array,
                                       base::json_member<&Connection::target>("target"),
                                       base::json_member<&Connection::endpoint>("endpoint"),
                                       base::json_member<&Connection::username>("username"));
}

/// A validated connection with its password; the secret kept in the credential store.
struct Credentials {
  Connection connection;
  secrets::SecretText password;
};

constexpr auto json_shape(const Credentials*) {
  return base::json_record<Credentials>("Credentials", base::JsonForms::object_or_array,
                                        base::json_member<&Credentials::connection>("connection"),
                                        base::json_member<&Credentials::password>("password"));
}

inline constexpr secrets::SavedKind kSavedKind{"Plovik WebDAV", "WebDAV", "webdav:",
                                               "saved credentials are unavailable. Edit Server to enter them again"};

/// The normalized collection address of `text`: trimmed; "davs://" and "webdavs://" become "https://",
/// "dav://" and "webdav://" become "http://" (case-sensitive); an absolute http or https URL with a host
/// and without credentials, query or fragment; its path with exactly one trailing "/", every segment
/// decodable. Messages: "WebDAV: enter an HTTP or HTTPS address", "WebDAV: use an HTTP(S) address without
/// a query, fragment or embedded credentials", and those of `decode_resource_path`.
[[nodiscard]] base::Result<remote::Url> parse_endpoint(std::string_view text);

/// The credentials of an endpoint and a username ("WebDAV: the username cannot contain a colon or control
/// characters"); the identifier is the SHA-256 of the normalized endpoint, one 0x00 byte and the username.
[[nodiscard]] base::Result<Credentials> make_connection(std::string_view endpoint, std::string_view username,
                                                        secrets::SecretText password);

/// The saved server of `target`, read from `store` and proved against its identifier.
[[nodiscard]] base::Result<Credentials> load_connection(secrets::SecretStore& store, std::string_view target);

/// The form input with `password`, or with the saved password of the same target when none is given.
[[nodiscard]] base::Result<Credentials> resolve_input(secrets::SecretStore& store, std::string_view endpoint,
                                                      std::string_view username,
                                                      std::optional<secrets::SecretText> password);

/// "WebDAV: invalid connection identifier" unless `target` is "webdav:" and 64 digits of 0-9 and a-f.
[[nodiscard]] base::Status check_target(std::string_view target);

}  // namespace webdav
