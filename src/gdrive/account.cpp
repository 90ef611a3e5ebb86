/*
 * Reads an account's saved refresh token and builds its location: an HTTP client on the program's
 * task pool goes into a `DriveClient`, which the returned `DriveFs` works through. Opening does
 * not check the token, so `check_location` has to succeed before the sign-in counts as proven.
 */
#include "gdrive/account.h"

#include <utility>

#include "gdrive/api.h"
#include "gdrive/requests.h"
#include "runtime/pool.h"

namespace gdrive {

base::Result<std::optional<std::string>> load_refresh_token(secrets::SecretStore& store, const std::string& account) {
  auto stored = store.get(kStoreService, account);
  if (!stored) {
    return base::fail(base::ErrorKind::other,
                      secrets::password_store_error_text(stored.error(), "The system password store is not available",
                                                         "Cannot read the Google sign-in from the system password store"));
  }
  // An empty inner optional is a success: the store answered and holds no entry, unlike the
  // failure above.
  if (!*stored) return std::optional<std::string>();
  return std::optional<std::string>(std::string((*stored)->view()));
}

base::Result<std::shared_ptr<DriveFs>> open_location(OAuthClient oauth, std::string refresh_token, Endpoints endpoints) {
  auto web_client = api::build_client(runtime::task_pool());
  if (!web_client) return base::fail(std::move(web_client.error()));
  DriveClient::Parts parts;
  parts.oauth = std::move(oauth);
  parts.refresh_token = std::move(refresh_token);
  parts.endpoints = std::move(endpoints);
  parts.web_client = std::move(*web_client);
  return std::make_shared<DriveFs>(std::make_shared<DriveClient>(std::move(parts)));
}

base::Status check_location(DriveFs& location) { return location.check_sign_in(); }

}  // namespace gdrive
