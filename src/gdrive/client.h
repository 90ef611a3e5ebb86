#pragma once
/// The shared client of one Google account: its OAuth client, its refresh token, the cached access token,
/// the HTTPS transport and the addresses it talks to, and the clock and sleeper its requests wait with.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "base/result.h"
#include "gdrive/endpoints.h"
#include "remote/http_transport.h"

namespace gdrive {

/// What went wrong with a Drive request, for the location's bookkeeping.
enum class DriveErrorKind {
  NotFound,       ///< the answer was 404
  SignInExpired,  ///< a 401 after the one resend with a fresh token, or a refresh token refused
  Permission,     ///< another failed answer with status 403
  Network,        ///< no answer, or an answer body that could not be read as the expected record
  Other,
};

/// The failure of a Drive request or operation: a kind and a sentence shown to the user unchanged. The
/// sentence never holds a token.
struct DriveError {
  DriveErrorKind kind = DriveErrorKind::Other;
  std::string message;

  friend bool operator==(const DriveError&, const DriveError&) = default;
};

template <class T>
using DriveResult = tl::expected<T, DriveError>;

inline tl::unexpected<DriveError> drive_fail(DriveErrorKind kind, std::string message) {
  return tl::unexpected<DriveError>(DriveError{kind, std::move(message)});
}
inline tl::unexpected<DriveError> drive_fail(DriveError error) { return tl::unexpected<DriveError>(std::move(error)); }

/// The OAuth client the build is configured with. The secret is optional.
struct OAuthClient {
  std::string id;
  std::optional<std::string> secret;
};

using SteadyClock = std::chrono::steady_clock;
/// Waits out a back-off; false when the wait was cancelled before its end.
using Sleeper = std::function<bool(std::chrono::milliseconds)>;

/// One account's client, shared by every request of its Drive location.
class DriveClient {
 public:
  struct Parts {
    OAuthClient oauth;
    std::string refresh_token;
    Endpoints endpoints;
    std::shared_ptr<remote::HttpTransport> web_client;
    std::function<SteadyClock::time_point()> now = [] { return SteadyClock::now(); };
    Sleeper sleep;  ///< none: a wait that ends early only when the client is closed
  };

  explicit DriveClient(Parts parts);
  DriveClient(const DriveClient&) = delete;
  DriveClient& operator=(const DriveClient&) = delete;

  const OAuthClient& oauth() const { return parts_.oauth; }
  const std::string& refresh_token() const { return parts_.refresh_token; }
  const Endpoints& endpoints() const { return parts_.endpoints; }
  remote::HttpTransport& web_client() const { return *parts_.web_client; }
  SteadyClock::time_point now() const { return parts_.now(); }
  /// Waits `duration` unless the client is closed first; false when it was.
  bool sleep(std::chrono::milliseconds duration) const;
  /// Ends every back-off wait at once; later requests still run.
  void close();

  /// Puts `token` in the cache, valid for `expires_in` seconds from now (a sign-in starts with the token it
  /// has just received).
  void store_access_token(std::string token, std::uint64_t expires_in);

 private:
  friend DriveResult<std::string> access_token(DriveClient& client);
  friend void forget_access_token(DriveClient& client, const std::string& token);

  Parts parts_;
  /// Held across a whole refresh, so one refresh runs at a time and the waiting requests take its token.
  std::mutex token_mutex_;
  std::optional<std::string> token_;
  SteadyClock::time_point expiry_{};
  struct Closing;
  std::shared_ptr<Closing> closing_;
};

/// The cached access token when more than 60 s of it are left, else a fresh one from the token endpoint
/// (one refresh at a time; a refresh failure leaves the cache as it was).
[[nodiscard]] DriveResult<std::string> access_token(DriveClient& client);

/// Drops the cached token when it is byte for byte `token`, the one a request was refused with; a token
/// that another request has renewed meanwhile stays.
void forget_access_token(DriveClient& client, const std::string& token);

/// `now` plus `seconds`, or the clock's far end when the sum does not fit.
SteadyClock::time_point saturating_expiry(SteadyClock::time_point now, std::uint64_t seconds);

}  // namespace gdrive
