#pragma once
/// Adding a Google account: the OAuth 2.0 authorization-code flow for installed applications with a loopback
/// redirect and PKCE (S256), in the user's own browser. Only the refresh token lasts, in the system's
/// password store under the account; the code verifier, the tokens and the client secret never appear in a
/// message or a log.

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "gdrive/endpoints.h"
#include "os/wakeup.h"
#include "secrets/store.h"

namespace gdrive::auth {

/// base64url (RFC 4648, no "=") of `count` bytes from the system's cryptographic random source: 43
/// characters for 32 bytes, 22 for 16.
[[nodiscard]] base::Result<std::string> random_token(std::size_t count);

/// base64url (no "=") of the SHA-256 digest of `verifier`: the S256 challenge, 43 characters.
std::string pkce_challenge(std::string_view verifier);

/// The authorization address: `endpoints.authorization` with client_id, redirect_uri, response_type "code",
/// scope, code_challenge, code_challenge_method "S256", state, access_type "offline" and prompt "consent
/// select_account", in this order, each value percent-encoded with only letters, digits and "-._~" left.
std::string authorization_url(const Endpoints& endpoints, std::string_view client_id, std::string_view redirect_uri,
                              std::string_view challenge, std::string_view state);

/// Opens an address in the user's browser; `os::open_uri` in the program.
using BrowserOpener = std::function<base::Status(const std::string& url)>;
/// Drops the open location of an account, so that its next use starts from the new sign-in; fails with the
/// poisoned-lock message.
using LocationDropper = std::function<base::Status(const std::string& account)>;

struct SignInParts {
  Endpoints endpoints;
  secrets::SecretStore* store = nullptr;
  BrowserOpener open_browser;
  LocationDropper drop_location;
  /// How long the browser has to come back, counted from its opening.
  std::chrono::milliseconds answer_limit = std::chrono::seconds(300);
  /// How long each connection to the listener has to send its first line.
  std::chrono::milliseconds first_line_limit = std::chrono::seconds(5);
};

struct SignedIn {
  std::string account;  ///< the e-mail address Drive names; never empty, never holds "/"
  std::string name;     ///< the display name; may be empty
};

/// One whole sign-in: the OAuth client from the environment, a listener on 127.0.0.1, the browser on
/// Google's authorization page, then the first of the browser's return, `cancel` and the answer limit; the
/// code traded for tokens, the scope and the refresh token checked, the account named by Drive, the refresh
/// token stored (service `kStoreService`, the account) and the account's open location dropped. Once the
/// code has arrived, nothing stops the sign-in. Failures carry the user's sentence; only a failure to drop
/// the open location leaves the new sign-in stored.
[[nodiscard]] base::Result<SignedIn> sign_in(const SignInParts& parts, const os::Wakeup& cancel);

struct SignOutParts {
  Endpoints endpoints;
  secrets::SecretStore* store = nullptr;
  LocationDropper drop_location;
};

/// Drops the account's open location, revokes its stored refresh token at Google when there is one and an
/// OAuth client is configured (the outcome is ignored: Google may be unreachable), and removes the stored
/// sign-in; an account never signed in is signed out already. A store failure or a poisoned lock ends it
/// with its message.
[[nodiscard]] base::Status sign_out(const std::string& account, const SignOutParts& parts);

}  // namespace gdrive::auth
