#pragma once
/// The desktop's password store (the freedesktop Secret Service, through libsecret). Every call blocks on
/// D-Bus, so callers run it on a blocking worker; a locked collection may show the provider's unlock prompt
/// and the call waits for it.
///
/// Items are stored with the schema "org.plovik.Credential" and the string attributes `service` and
/// `account`, labelled "{account}.{service}", in the default collection, the secret as text/plain UTF-8.
/// There is no other store: without a Secret Service every call fails as unavailable.

#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace os {

enum class SecretServiceErrorKind {
  unavailable,       ///< no session bus, or no Secret Service on it: "Couldn't access platform storage: ..."
  operation_failed,  ///< the item call itself failed: "Platform failure: ...", or an undecodable secret
};

struct SecretServiceError {
  SecretServiceErrorKind kind = SecretServiceErrorKind::operation_failed;
  std::string description;
};

template <class T>
using SecretServiceResult = tl::expected<T, SecretServiceError>;

/// The secret of (service, account), or none when there is no such item. A secret that is not valid UTF-8
/// fails with "Password data is not valid UTF-8".
SecretServiceResult<std::optional<std::string>> secret_service_get(std::string_view service, std::string_view account);

/// Stores `secret` under (service, account). An existing item gets only its secret replaced, so a label or
/// attributes another tool gave it stay; otherwise a new item is created in the default collection.
SecretServiceResult<void> secret_service_set(std::string_view service, std::string_view account,
                                             std::string_view secret);

/// Removes the items of (service, account); succeeds when there are none.
SecretServiceResult<void> secret_service_delete(std::string_view service, std::string_view account);

}  // namespace os
