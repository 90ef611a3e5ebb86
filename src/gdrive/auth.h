#pragma once
/// The OAuth side of a Google account: the client the build is configured with and the token exchange.

#include <optional>

#include "gdrive/api.h"
#include "gdrive/client.h"
#include "gdrive/records.h"
#include "remote/http_transport.h"

namespace gdrive::auth {

inline constexpr const char* kClientIdVariable = "PLOVIK_GOOGLE_CLIENT_ID";
inline constexpr const char* kClientSecretVariable = "PLOVIK_GOOGLE_CLIENT_SECRET";

/// The OAuth client from the environment, read at each call: none when the id is unset, not UTF-8 or blank;
/// a secret that is unset, not UTF-8 or blank is left out. The values are kept untrimmed.
std::optional<OAuthClient> client_credentials();

/// Posts the grant's `form` with "client_id" (and "client_secret" when the client has one) appended to the
/// token endpoint, and answers the token answer when its status is 2xx and it carries an access token.
/// Failures: `Network` "Google sign-in cannot be reached: ..." without an answer; `SignInExpired` for
/// "invalid_grant"; else `Other` "Google sign-in failed: " with the description, the code or "unexpected
/// answer". No retry.
[[nodiscard]] DriveResult<TokenResponse> exchange_token(remote::HttpTransport& web_client, const Endpoints& endpoints,
                                                        const OAuthClient& oauth, api::QueryPairs form);

}  // namespace gdrive::auth
