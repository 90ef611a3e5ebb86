/*
 * Reads the OAuth client from the environment and trades a grant for tokens at the token endpoint.
 * `exchange_token` judges the answer by its body as well as its status: a failed answer is still
 * read for its error code, and a 2xx without an access token is a failure.
 */
#include "gdrive/auth.h"

#include <cstdlib>
#include <string>
#include <utility>

#include "base/unicode.h"

namespace gdrive::auth {
namespace {

constexpr const char* kExpired = "Google Drive sign-in has expired or was revoked. Sign in again from Edit Server";

/// The variable's text when it is set, UTF-8 and not blank.
std::optional<std::string> setting(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || !base::is_valid_utf8(value) || base::trim_white_space(value).empty()) return std::nullopt;
  return std::string(value);
}

}  // namespace

std::optional<OAuthClient> client_credentials() {
  auto id = setting(kClientIdVariable);
  if (!id) return std::nullopt;
  return OAuthClient{std::move(*id), setting(kClientSecretVariable)};
}

DriveResult<TokenResponse> exchange_token(remote::HttpTransport& web_client, const Endpoints& endpoints,
                                          const OAuthClient& oauth, api::QueryPairs form) {
  form.emplace_back("client_id", oauth.id);
  if (oauth.secret) form.emplace_back("client_secret", *oauth.secret);
  remote::HttpRequest request;
  request.method = "POST";
  request.url = endpoints.token;
  request.headers = {{"Content-Type", "application/x-www-form-urlencoded"}};
  request.body = api::form_body(form);
  auto answer = web_client.send(std::move(request));
  if (!answer) {
    return drive_fail(DriveErrorKind::Network, "Google sign-in cannot be reached: " + answer.error().message);
  }
  const bool success = answer->status >= 200 && answer->status <= 299;
  // Stays empty when the body is unreadable, too long or no such record; the checks below then end
  // at "unexpected answer".
  TokenResponse token;
  if (auto body = answer->body.read_all(api::kErrorBodyLimit)) {
    if (auto read = read_record<TokenResponse>(*body)) token = std::move(*read);
  }
  if (success && !token.access_token.empty()) return token;
  if (token.error == "invalid_grant") return drive_fail(DriveErrorKind::SignInExpired, kExpired);
  // The last choice is a temporary, which makes the whole expression a new string; binding it to a
  // const reference keeps it alive to the end of the function.
  const std::string& detail = !token.error_description.empty() ? token.error_description
                              : !token.error.empty()           ? token.error
                                                               : std::string("unexpected answer");
  return drive_fail(DriveErrorKind::Other, "Google sign-in failed: " + detail);
}

}  // namespace gdrive::auth
