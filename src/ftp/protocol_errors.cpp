/*
 * Builds the failure values of the protocol layer and decides from kind and reply code whether one
 * costs the server's session.
 */
#include "ftp/protocol_errors.h"

namespace ftp::protocol {

bool Failure::loses_connection() const {
  switch (kind) {
    case FailureKind::transport:
    case FailureKind::closed:
    case FailureKind::timed_out:
    case FailureKind::tls:
      return true;
    case FailureKind::reply:
      // The code is read for this kind alone, so a 550 for a missing file does not count as a lost
      // connection while a 421 does.
      return code == 421 || code == 425 || code == 426 || code == 530 || code == 532;
    case FailureKind::protocol:
    case FailureKind::refused:
    case FailureKind::cancelled:
      return false;
  }
  return false;
}

Failure connection_failed(std::string_view error, base::ErrorKind error_kind) {
  return Failure{FailureKind::transport, error_kind, 0, "FTP: connection failed: " + std::string(error)};
}

Failure timed_out(std::string message) {
  return Failure{FailureKind::timed_out, base::ErrorKind::unreachable, 0, std::move(message)};
}

Failure cancelled() { return Failure{FailureKind::cancelled, base::ErrorKind::cancelled, 0, base::kCancelledMessage}; }

Failure protocol_failure(std::string message) {
  return Failure{FailureKind::protocol, base::ErrorKind::other, 0, std::move(message)};
}

}  // namespace ftp::protocol
