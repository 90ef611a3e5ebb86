#pragma once
/// The FTP login: the one place that opens control connections. Plain, explicit TLS (AUTH TLS after the
/// greeting) and implicit TLS (TLS from the first byte); the TLS modes protect every data connection too.

#include <atomic>
#include <memory>
#include <optional>
#include <string>

#include "ftp/connection.h"
#include "ftp/control.h"
#include "ftp/protocol_errors.h"
#include "ftp/transport.h"

namespace ftp::protocol {

/// A logged-in control connection to `credentials`' server, in `folder` when given (the login directory of
/// an earlier login of the same location), else in the connection's root, else where the server put it.
/// The order: TCP (15 s), implicit TLS (60 s), the greeting (one 120 skipped), AUTH TLS and TLS (explicit),
/// USER, PASS (only after 331), PBSZ 0 and PROT P (TLS modes), TYPE I, OPTS UTF8 ON, CWD (when a folder is
/// set), PWD. Nothing is retried and no other mode is tried; a failure drops the socket without QUIT.
/// `stop` (may be null) is the operation's stop flag and lives as long as the connection.
[[nodiscard]] Outcome<ControlConnection> login(const Credentials& credentials,
                                               const std::shared_ptr<Connector>& connector,
                                               const std::optional<std::string>& folder,
                                               const std::atomic<bool>* stop);

/// The path quoted in a 257 reply's last line, a doubled quote standing for one. Failures: "FTP: expected a
/// quoted login directory", "FTP: incomplete quoted login directory".
[[nodiscard]] Outcome<std::string> parse_login_directory(const Reply& reply);

}  // namespace ftp::protocol
