#pragma once
/// An account's way in: its stored sign-in in the system's password store, and its location opened and
/// proven over a new client.

#include <memory>
#include <optional>
#include <string>

#include "base/result.h"
#include "gdrive/client.h"
#include "gdrive/drive_fs.h"
#include "gdrive/endpoints.h"
#include "secrets/store.h"

namespace gdrive {

/// The service of every stored sign-in; the account is the store entry's account.
inline constexpr const char* kStoreService = "Plovik Google Drive";

/// The account's stored refresh token, none when nothing is stored, or the store's failure in words.
[[nodiscard]] base::Result<std::optional<std::string>> load_refresh_token(secrets::SecretStore& store,
                                                                           const std::string& account);

/// The location of an account over a new client with an empty token cache, talking to `endpoints`.
/// "cannot start a secure connection: ..." when the client cannot be built.
[[nodiscard]] base::Result<std::shared_ptr<DriveFs>> open_location(OAuthClient oauth, std::string refresh_token,
                                                                   Endpoints endpoints);

/// Asks Drive for the account, which proves the sign-in; its failure in the location's words.
[[nodiscard]] base::Status check_location(DriveFs& location);

}  // namespace gdrive
