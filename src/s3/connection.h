#pragma once
/// Saved S3 buckets: the form input checked and normalized, the identifier derived from the non-secret
/// fields, the records kept in the credential store under service "Plovik S3" and account "s3:" +
/// identifier, and the rules that relate object keys and location paths.

#include <optional>
#include <string>
#include <string_view>

#include "base/json_read.h"
#include "base/result.h"
#include "secrets/saved.h"
#include "secrets/secret_text.h"
#include "secrets/store.h"

namespace s3 {

/// The form input.
struct ConnectionInput {
  std::string endpoint;  ///< may be empty: the region's default address
  std::string bucket;
  std::string region;
  std::string prefix;  ///< the key prefix that is the connection's root folder; may be empty
  std::string access_key;
};

constexpr auto json_shape(const ConnectionInput*) {
  return base::json_record<ConnectionInput>(
      "ConnectionInput", base::JsonForms::object, base::json_member<&ConnectionInput::endpoint>("endpoint"),
      base::json_member<&ConnectionInput::bucket>("bucket"), base::json_member<&ConnectionInput::region>("region"),
      base::json_member<&ConnectionInput::prefix>("prefix"),
      base::json_member<&ConnectionInput::access_key>("access_key"));
}

/// A validated connection without secrets: what the interface is answered.
struct Connection {
  std::string target;    ///< "s3:" + 64 lower-case hexadecimal digits
  std::string endpoint;  ///< the normalized URL; its path ends with "/"
  std::string bucket;
  std::string region;
  std::string prefix;  ///< empty, or "/"-separated components ending with one "/"
  std::string access_key;
  bool temporary = false;  ///< the session token is not empty

  friend bool operator==(const Connection&, const Connection&) = default;
};

constexpr auto json_shape(const Connection*) {
  return base::json_record<Connection>(
      "Connection", base::JsonForms::object, base::json_member<&Connection::target>("target"),
      base::json_member<&Connection::endpoint>("endpoint"), base::json_member<&Connection::bucket>("bucket"),
      base::json_member<&Connection::region>("region"), base::json_member<&Connection::prefix>("prefix"),
      base::json_member<&Connection::access_key>("access_key"), base::json_member<&Connection::temporary>("temporary"));
}

/// A validated connection with its secrets; the secret kept in the credential store.
struct Credentials {
  Connection connection;
  secrets::SecretText secret_key;
  secrets::SecretText session_token;  ///< empty when there is none
};

constexpr auto json_shape(const Credentials*) {
  return base::json_record<Credentials>("Credentials", base::JsonForms::object,
                                        base::json_member<&Credentials::connection>("connection"),
                                        base::json_member<&Credentials::secret_key>("secret_key"),
                                        base::json_member<&Credentials::session_token>("session_token"));
}

inline constexpr secrets::SavedKind kSavedKind{
    "Plovik S3", "S3", "s3:",
    "saved credentials are unavailable. Unlock the system password store or enter credentials in Edit Server"};

/// The address used when the endpoint is left empty: "https://s3.{region}.amazonaws.com/", or
/// "https://s3.{region}.amazonaws.com.cn/" for regions beginning "cn-"; the region as typed.
std::string default_endpoint(std::string_view region);

/// Checks and normalizes `input` and computes its target. No input or output.
[[nodiscard]] base::Result<Credentials> validate_input(const ConnectionInput& input, secrets::SecretText secret_key,
                                                       secrets::SecretText session_token);

/// The identity bytes: the compact JSON array of the normalized endpoint, bucket, region, prefix and access
/// key ("\u00xx" in lower case for control characters; "/" and non-ASCII as they are).
std::string identity_text(const Connection& connection);

/// "S3: invalid connection identifier" unless `target` is "s3:" and 64 digits of 0-9 and a-f.
[[nodiscard]] base::Status check_target(std::string_view target);

/// A location path inside a connection: "/" or "/"-separated components without empty, "." or ".."
/// components or control characters; one trailing "/" is allowed.
[[nodiscard]] base::Status check_location_path(std::string_view path);

/// The location path of `key` under `prefix`: "/" followed by the key after the prefix, checked.
[[nodiscard]] base::Result<std::string> location_path_of_key(std::string_view prefix, std::string_view key);

namespace auth {

/// The saved connection of `target`, read from `store` and validated again.
[[nodiscard]] base::Result<Credentials> load_connection(secrets::SecretStore& store, std::string_view target);

/// The form input with the given secrets; a secret not given is the saved one of the same target.
[[nodiscard]] base::Result<Credentials> resolve_input(secrets::SecretStore& store, const ConnectionInput& input,
                                                      std::optional<secrets::SecretText> secret_key,
                                                      std::optional<secrets::SecretText> session_token);

}  // namespace auth
}  // namespace s3
