#pragma once
/// The sign-in's listener on 127.0.0.1, where the user's browser comes back from Google with the result,
/// and the pages it answers the browser with. Only the IPv4 loopback address is used, on a port the kernel
/// picks; a request counts as the redirect only when it carries the sign-in's own random state, so another
/// program on this computer cannot hand the sign-in a code of its choosing.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "os/unique_fd.h"
#include "os/wakeup.h"

namespace gdrive::auth {

/// The complete 200 answer holding a small page with `heading` and `message`, inserted as they are: the
/// head ("Content-Type", "Content-Length" in bytes, "Cache-Control: no-store", "Connection: close") and the
/// body, which ends with "</p>".
std::string answer_page(std::string_view heading, std::string_view message);

/// The 64-byte answer to every request that is not the awaited redirect.
inline constexpr std::string_view kNotFoundAnswer = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
inline constexpr std::string_view kSignedInHeading = "Signed in to Google Drive";
inline constexpr std::string_view kSignedInMessage = "You can close this tab and return to Plovik.";
inline constexpr std::string_view kRefusedHeading = "Sign-in cancelled";
inline constexpr std::string_view kRefusedMessage = "Plovik was not given access to Google Drive. You can close this tab.";

/// The decoded value of the first "name=value" item of `query` whose key is `name` byte for byte: "+" becomes
/// a space, then "%XX" (either case) becomes its byte, a "%" without two hexadecimal digits stays. None when no
/// item matches or the decoded value is not UTF-8.
std::optional<std::string> query_param(std::string_view query, std::string_view name);

/// A first line longer than this is answered as not found and its connection closed.
inline constexpr std::size_t kFirstLineLimit = 8 * 1024;

/// The listening socket and the redirect address that names it, "http://127.0.0.1:" + port.
struct RedirectListener {
  os::UniqueFd socket;
  std::uint16_t port = 0;
  std::string redirect_uri;
};

/// A listener on 127.0.0.1 with a free port. "cannot listen for the sign-in: " + the system's text when it
/// cannot be bound; the system's text alone when its port cannot be read.
[[nodiscard]] base::Result<RedirectListener> open_listener();

/// How the wait for the redirect ended.
enum class RedirectKind {
  Code,       ///< the browser brought an authorization code
  Refused,    ///< the browser brought an error instead: the user did not grant access
  Cancelled,  ///< the cancel signal was fired
  TimedOut,   ///< the deadline passed first
};

struct Redirect {
  RedirectKind kind = RedirectKind::Code;
  std::string code;  ///< for `Code`
};

/// Limits of one wait: the cancel signal and the deadline of the whole wait, and the time each connection
/// has to send its first line (counted from its acceptance).
struct RedirectWait {
  const os::Wakeup* cancel = nullptr;
  std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max();
  std::chrono::milliseconds first_line{5000};
};

/// Serves connections one at a time until a GET of "/?..." carries `state` and a "code" (answered with the
/// success page) or an "error" (answered with the refusal page), or until the cancel signal or the deadline
/// ends the wait; a connection open at that moment is closed without an answer. Every other request gets the
/// not-found answer; a connection without a whole first line in time is closed without one. A cancel seen at
/// the same moment as a ready connection wins. Fails only when accepting fails: "cannot receive the sign-in:
/// " + the system's text.
[[nodiscard]] base::Result<Redirect> listen_for_redirect(const RedirectListener& listener, std::string_view state,
                                                         const RedirectWait& wait);

}  // namespace gdrive::auth
