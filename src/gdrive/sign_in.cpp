/*
 * Runs the OAuth authorization code flow with PKCE, and the sign-out that undoes it. Signing in
 * opens a loopback listener, sends the browser to the authorization page, waits for the redirect,
 * trades the code for tokens and asks Drive whose account it is; only then is the refresh token
 * written to the password store. A random state and verifier, made anew for each attempt, tie the
 * steps together: the state identifies the redirect and the verifier backs the exchange. Signing
 * out reads the stored token, tries to revoke it and removes it.
 */
#include "gdrive/sign_in.h"

#include <openssl/evp.h>
#include <openssl/sha.h>

#include <memory>
#include <utility>
#include <vector>

#include "gdrive/account.h"
#include "gdrive/api.h"
#include "gdrive/auth.h"
#include "gdrive/client.h"
#include "gdrive/drive_fs.h"
#include "gdrive/redirect_listener.h"
#include "base/percent_encoding.h"
#include "base/random_bytes.h"
#include "runtime/pool.h"

namespace gdrive::auth {
namespace {

constexpr const char* kNotSetUp = "Google Drive is not set up in this build of Plovik";
constexpr const char* kStoreUnavailable = "The system password store is not available";

base::Error sign_in_error(std::string message) { return base::Error{base::ErrorKind::other, std::move(message)}; }

// Base64 with the URL alphabet and no "=" padding. `held` counts the bits not yet written, which
// leave from the top six at a time. The single byte 0xff yields "_" from its first six bits; the
// two left over are shifted up to 0x30, which is "w", so the result is "_w".
std::string base64url(const unsigned char* bytes, std::size_t count) {
  static constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  std::uint32_t bits = 0;
  int held = 0;
  for (std::size_t i = 0; i < count; ++i) {
    // Older bits may fall off the top: at most 4 held bits plus the new 8 are still needed, and
    // the mask below hides the rest.
    bits = (bits << 8) | bytes[i];
    held += 8;
    while (held >= 6) {
      held -= 6;
      out += kAlphabet[(bits >> held) & 0x3f];
    }
  }
  if (held > 0) out += kAlphabet[(bits << (6 - held)) & 0x3f];
  return out;
}

/// Whether the space-separated `scope` grants the whole Drive (`wanted`) and not only a narrower part of it.
bool grants_scope(std::string_view scope, std::string_view wanted) {
  // Whole items are compared, since a plain substring search would find "drive" inside
  // "drive.file" and accept the narrower scope. The last item has no space after it, so its end is
  // the end of the text, and `start` then moves past the size and ends the loop.
  std::size_t start = 0;
  while (start <= scope.size()) {
    std::size_t end = scope.find(' ', start);
    if (end == std::string_view::npos) end = scope.size();
    if (scope.substr(start, end - start) == wanted) return true;
    start = end + 1;
  }
  return false;
}

}  // namespace

// `count` is in bytes, not characters: 32 bytes give 43 characters and 16 give 22. PKCE asks for a
// verifier of at least 43 characters, so 32 is the smallest count that works for one.
base::Result<std::string> random_token(std::size_t count) {
  std::vector<unsigned char> bytes(count);
  if (!base::random_bytes(bytes.data(), bytes.size())) {
    return base::fail(sign_in_error("the system's random source failed"));
  }
  return base64url(bytes.data(), bytes.size());
}

// Hashes the verifier's text, not the random bytes behind it, because the server repeats this
// calculation on the text it receives as `code_verifier`.
std::string pkce_challenge(std::string_view verifier) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(verifier.data()), verifier.size(), digest);
  return base64url(digest, sizeof digest);
}

std::string authorization_url(const Endpoints& endpoints, std::string_view client_id, std::string_view redirect_uri,
                              std::string_view challenge, std::string_view state) {
  // Only the challenge goes into the URL; the verifier stays here until the exchange. "offline"
  // asks for a refresh token, and "consent" makes Google issue one again for an account that had
  // already granted access.
  const std::pair<std::string_view, std::string_view> parameters[] = {
      {"client_id", client_id},
      {"redirect_uri", redirect_uri},
      {"response_type", "code"},
      {"scope", endpoints.scope},
      {"code_challenge", challenge},
      {"code_challenge_method", "S256"},
      {"state", state},
      {"access_type", "offline"},
      {"prompt", "consent select_account"},
  };
  std::string url = endpoints.authorization;
  // The first parameter is joined with "?", so `endpoints.authorization` must not carry a query of
  // its own.
  char separator = '?';
  for (const auto& [name, value] : parameters) {
    url += separator;
    url += name;
    url += '=';
    // Values such as the redirect address contain ":" and "/", and a bare "&" in a value would
    // start a new parameter.
    url += base::percent_encode(value, base::Slashes::encoded);
    separator = '&';
  }
  return url;
}

base::Result<SignedIn> sign_in(const SignInParts& parts, const os::Wakeup& cancel) {
  auto oauth = client_credentials();
  if (!oauth) return base::fail(sign_in_error(kNotSetUp));
  auto web_client = api::build_client(runtime::task_pool());
  if (!web_client) return base::fail(std::move(web_client.error()));
  // Opened before the URL is built, because the port in the redirect address is known only then,
  // and before the browser starts, so that even a quick redirect finds a listener.
  auto listener = open_listener();
  if (!listener) return base::fail(std::move(listener.error()));
  auto verifier = random_token(32);
  if (!verifier) return base::fail(std::move(verifier.error()));
  auto state = random_token(16);
  if (!state) return base::fail(std::move(state.error()));
  const std::string url =
      authorization_url(parts.endpoints, oauth->id, listener->redirect_uri, pkce_challenge(*verifier), *state);

  if (auto opened = parts.open_browser(url); !opened) {
    return base::fail(sign_in_error("Cannot open the browser to sign in: " + opened.error().message));
  }
  RedirectWait wait;
  wait.cancel = &cancel;
  // Counted from the return of `open_browser`, so the time spent in that call does not shorten the
  // user's time to answer.
  wait.deadline = std::chrono::steady_clock::now() + parts.answer_limit;
  wait.first_line = parts.first_line_limit;
  auto redirect = listen_for_redirect(*listener, *state, wait);
  // The listener closes here, whatever the outcome: a later redirect finds nobody listening.
  const std::string redirect_uri = listener->redirect_uri;
  listener->socket.reset();
  if (!redirect) return base::fail(std::move(redirect.error()));
  // Only `Code` goes on past the switch, so `redirect->code` is filled from here on.
  switch (redirect->kind) {
    case RedirectKind::Code:
      break;
    case RedirectKind::Refused:
      return base::fail(sign_in_error("Google Drive access was not granted"));
    case RedirectKind::Cancelled:
      return base::fail(base::Error{base::ErrorKind::cancelled, "Sign-in cancelled"});
    case RedirectKind::TimedOut:
      return base::fail(sign_in_error("Sign-in timed out. Try again and finish in the browser"));
  }

  // The server checks the verifier against the challenge and the redirect address against the one
  // in the authorization request, so both must be the same values that went into `url`.
  auto answer = exchange_token(**web_client, parts.endpoints, *oauth,
                               {{"grant_type", "authorization_code"},
                                {"code", redirect->code},
                                {"code_verifier", *verifier},
                                {"redirect_uri", redirect_uri}});
  if (!answer) return base::fail(sign_in_error(std::move(answer.error().message)));
  // The consent page can let the user withhold a permission, so an exchange that succeeds does not
  // yet prove full access.
  if (!grants_scope(answer->scope, parts.endpoints.scope)) {
    return base::fail(sign_in_error(
        "Plovik needs permission to see and manage your Google Drive files. Sign in again and allow it"));
  }
  // An empty refresh token could never be refreshed: it counts as missing.
  if (!answer->refresh_token || answer->refresh_token->empty()) {
    return base::fail(sign_in_error("Google did not return a lasting sign-in. Try again"));
  }

  DriveClient::Parts client_parts;
  client_parts.oauth = *oauth;
  client_parts.refresh_token = *answer->refresh_token;
  client_parts.endpoints = parts.endpoints;
  // The exchange was the last use of `web_client` here; the new client takes it over.
  client_parts.web_client = std::move(*web_client);
  auto client = std::make_shared<DriveClient>(std::move(client_parts));
  client->store_access_token(std::move(answer->access_token), answer->expires_in);
  DriveFs location(client);
  // This request tries the new tokens on Drive and also supplies the address under which the
  // sign-in is stored.
  auto about = location.about();
  if (!about) return base::fail(sign_in_error(std::move(about.error().message)));
  SignedIn signed_in{std::move(about->user.email_address), std::move(about->user.display_name)};
  // The address becomes the key in the password store, so an empty one or one with a slash is
  // refused before anything is saved.
  if (signed_in.account.empty() || signed_in.account.find('/') != std::string::npos) {
    return base::fail(sign_in_error("Google did not say which account signed in"));
  }

  // Takes the token from the client, not from `answer`, so what is saved is the one the client
  // holds after its first request.
  if (auto stored = parts.store->set(kStoreService, signed_in.account, secrets::SecretText(client->refresh_token()));
      !stored) {
    return base::fail(sign_in_error(secrets::password_store_error_text(
        stored.error(), kStoreUnavailable, "Cannot save the Google sign-in in the system password store")));
  }
  // Called only once the new token is stored, so whatever loads this account's token afterwards
  // gets the new one.
  if (auto dropped = parts.drop_location(signed_in.account); !dropped) return base::fail(std::move(dropped.error()));
  return signed_in;
}

base::Status sign_out(const std::string& account, const SignOutParts& parts) {
  // Comes first, so a failure here leaves the stored token in place and the sign-out can be tried
  // again.
  if (auto dropped = parts.drop_location(account); !dropped) return dropped;
  auto token = load_refresh_token(*parts.store, account);
  if (!token) return base::fail(std::move(token.error()));
  // The token has to be read before it is removed, since revoking needs it. With none stored, the
  // removal below still runs.
  if (*token) {
    auto oauth = client_credentials();
    // Missing credentials give a null transport and a failed build gives an error; both skip the
    // revocation without ending the sign-out.
    auto web_client = oauth ? api::build_client(runtime::task_pool())
                            : base::Result<std::shared_ptr<remote::HttpTransport>>(nullptr);
    if (web_client && *web_client) {
      remote::HttpRequest request;
      request.method = "POST";
      request.url = parts.endpoints.revocation;
      request.headers = {{"Content-Type", "application/x-www-form-urlencoded"}};
      request.body = api::form_body({{"token", **token}});
      // Whatever Google answers, or whether it answers at all, the sign-in is removed here.
      if (auto answer = (*web_client)->send(std::move(request))) answer->body.close();
    }
  }
  // Unlike the revocation, a failed removal is reported, because the sign-in would still be
  // stored.
  if (auto removed = parts.store->remove(kStoreService, account); !removed) {
    return base::fail(sign_in_error(secrets::password_store_error_text(
        removed.error(), kStoreUnavailable, "Cannot remove the Google sign-in from the system password store")));
  }
  return {};
}

}  // namespace gdrive::auth
