#pragma once
/// Saved FTP and FTPS servers: the form input of "Connect to Server", its checks and normalization, the
/// identifier derived from the normalized non-secret fields, and the records kept in the credential store
/// under service "Plovik FTP" and account "ftp:" + identifier.

#include <cstdint>
#include <optional>
#include <string>

#include "base/json_read.h"
#include "base/result.h"
#include "secrets/saved.h"
#include "secrets/secret_text.h"
#include "secrets/store.h"

namespace ftp {

/// The form input.
struct ConnectionInput {
  std::string host;      ///< a host name, an IPv4 address, or an IPv6 address with or without brackets
  std::uint16_t port = 0;
  std::string username;  ///< sent as typed
  std::string security;  ///< "explicit", "implicit" or "plain"
  std::string root;      ///< an absolute slash path, or empty for the server's login folder
};

constexpr auto json_shape(const ConnectionInput*) {
  return base::json_record<ConnectionInput>(
      "ConnectionInput", base::JsonForms::object, base::json_member<&ConnectionInput::host>("host"),
      base::json_member<&ConnectionInput::port>("port"), base::json_member<&ConnectionInput::username>("username"),
      base::json_member<&ConnectionInput::security>("security"), base::json_member<&ConnectionInput::root>("root"));
}

/// A validated saved server, without its password: what the interface is answered.
struct Connection {
  std::string target;  ///< "ftp:" + 64 lower-case hexadecimal digits
  std::string host;    ///< normalized: lower-case ASCII, dotted IPv4, or compressed IPv6 without brackets
  std::uint16_t port = 0;
  std::string username;
  std::string security;
  std::string root;  ///< normalized absolute path, or empty

  friend bool operator==(const Connection&, const Connection&) = default;
};

constexpr auto json_shape(const Connection*) {
  return base::json_record<Connection>(
      "Connection", base::JsonForms::object, base::json_member<&Connection::target>("target"),
      base::json_member<&Connection::host>("host"), base::json_member<&Connection::port>("port"),
      base::json_member<&Connection::username>("username"), base::json_member<&Connection::security>("security"),
      base::json_member<&Connection::root>("root"));
}

/// A validated connection with its password; the secret kept in the credential store.
struct Credentials {
  Connection connection;
  secrets::SecretText password;
};

constexpr auto json_shape(const Credentials*) {
  return base::json_record<Credentials>("Credentials", base::JsonForms::object,
                                        base::json_member<&Credentials::connection>("connection"),
                                        base::json_member<&Credentials::password>("password"));
}

inline constexpr secrets::SavedKind kSavedKind{"Plovik FTP", "FTP", "ftp:",
                                               "saved credentials are unavailable. Edit Server to enter them again"};

/// Checks and normalizes `input` and computes its target. No input or output. Messages, in the order of the
/// checks: "FTP: enter a host name and a port from 1 to 65535", "FTP: invalid bracketed IPv6 address",
/// "FTP: invalid host name or port", "FTP: missing host name", "FTP: invalid IPv6 address", "FTP: choose
/// explicit TLS, implicit TLS or plain FTP", "FTP: enter a username; credentials cannot contain control
/// characters", and the path rule's message for the root.
[[nodiscard]] base::Result<Credentials> validate_input(const ConnectionInput& input, secrets::SecretText password);

/// The compact identity text of normalized fields: {"host":..,"port":..,"username":..,"security":..,"root":..}
/// with only `"` and `\` escaped.
std::string identity_text(const Connection& connection);

/// "FTP: invalid connection identifier" unless `target` is "ftp:" and 64 digits of 0-9 and a-f.
[[nodiscard]] base::Status check_target(std::string_view target);

namespace auth {

/// The saved server of `target`, read from `store` and validated again; its recomputed target must equal
/// `target`.
[[nodiscard]] base::Result<Credentials> load_connection(secrets::SecretStore& store, std::string_view target);

/// `input` validated, with `password`, or with the saved password of the same target when none is given.
/// A password with a control character: "FTP: password cannot contain control characters".
[[nodiscard]] base::Result<Credentials> resolve_input(secrets::SecretStore& store, const ConnectionInput& input,
                                                      std::optional<secrets::SecretText> password);

}  // namespace auth
}  // namespace ftp
