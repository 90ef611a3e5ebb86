#pragma once
/// The failures of the FTP protocol layer. Each keeps the kind of step that failed, so the location decides
/// whether a failure lost the server by kind and reply code, never by the message, which stays the text the
/// user sees ("FTP: ...").

#include <cstdint>
#include <string>

#include "base/result.h"

namespace ftp::protocol {

enum class FailureKind {
  transport,  ///< a connect, read or write failed; the connection is gone
  closed,     ///< the server closed the connection before a complete reply
  timed_out,  ///< a step passed its time limit
  tls,        ///< a TLS handshake or TLS record failed
  reply,      ///< the server answered with a code the step does not accept; `code` holds it
  protocol,   ///< the server's bytes break the protocol (malformed, too large, not UTF-8)
  refused,    ///< refused here before anything was sent (a bad argument or host name, a TLS setting)
  cancelled,  ///< the operation's stop flag was set
};

struct Failure {
  FailureKind kind = FailureKind::protocol;
  base::ErrorKind error_kind = base::ErrorKind::other;  ///< the kind the rest of the program decides by
  std::uint16_t code = 0;                               ///< the reply code, for `reply` only
  std::string message;

  /// The program's error of this failure.
  base::Error error() const { return base::Error{error_kind, message}; }
  /// True when the failure means the server's session is lost: transport failures, time limits, TLS
  /// failures and the replies 421, 425, 426, 530 and 532.
  bool loses_connection() const;
};

template <class T>
using Outcome = tl::expected<T, Failure>;
using Done = Outcome<void>;

inline tl::unexpected<Failure> fail(FailureKind kind, base::ErrorKind error_kind, std::string message) {
  return tl::unexpected<Failure>(Failure{kind, error_kind, 0, std::move(message)});
}

inline tl::unexpected<Failure> fail(Failure failure) { return tl::unexpected<Failure>(std::move(failure)); }

/// "FTP: connection failed: {error}" of kind `transport`.
Failure connection_failed(std::string_view error, base::ErrorKind error_kind = base::ErrorKind::unreachable);

/// "FTP: connection timed out" of kind `timed_out`, or `message` in its place.
Failure timed_out(std::string message = "FTP: connection timed out");

/// The failure of the operation's stop flag.
Failure cancelled();

/// A failure of the server's bytes ("FTP: malformed server reply" and the like).
Failure protocol_failure(std::string message);

}  // namespace ftp::protocol
