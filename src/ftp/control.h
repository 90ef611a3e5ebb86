#pragma once
/// The FTP control connection: reading replies (RFC 959's multi-line rule), sending commands, and judging
/// reply codes. One command at a time: each waits for its reply before the next is sent. Nothing is logged;
/// the password travels only as the argument of PASS.

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "ftp/protocol_errors.h"
#include "ftp/transport.h"
#include "os/tcp_socket.h"

namespace ftp::protocol {

/// One complete server reply.
struct Reply {
  std::uint16_t code = 0;
  std::vector<std::string> lines;  ///< first to last, each without its trailing CR and LF; never empty
};

/// A stream with the 8,192-byte read buffer that replies are read through. Commands are written to the
/// stream directly, past the buffer.
class ReplyReader {
 public:
  explicit ReplyReader(Stream stream) : stream_(std::move(stream)) {}

  Stream& stream() { return stream_; }
  /// True when bytes that no reply has taken yet are waiting in the buffer.
  bool has_buffered_bytes() const { return begin_ < end_; }
  /// The stream, the buffer released.
  Stream take_stream() && { return std::move(stream_); }

  /// The next line, its LF included, counted against `budget` (bytes this reply may still take).
  /// Failures: "FTP: connection closed before a complete reply", "FTP: server reply is too large", the
  /// stream's failures.
  [[nodiscard]] Outcome<std::string> read_line(std::size_t& budget, Clock::time_point deadline);

 private:
  static constexpr std::size_t kBufferSize = 8192;
  Stream stream_;
  char buffer_[kBufferSize];
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
};

/// A logged-in control connection.
struct ControlConnection {
  ReplyReader reader;
  std::string host;             ///< the TLS server name of the control and every data connection
  std::string login_directory;  ///< the absolute, normalized server path PWD reported
  os::SocketAddress peer;       ///< the control connection's remote end, as connected
  std::shared_ptr<Connector> connector;
  bool is_protected = false;  ///< data connections get TLS
};

/// The largest reply, counting its line ends.
inline constexpr std::size_t kMaxReplyBytes = 65536;

/// Reads one reply within 60 seconds. Failures: "FTP: connection timed out", "FTP: connection closed before a
/// complete reply", "FTP: server reply is too large", "FTP: server replies must use UTF-8", "FTP: malformed
/// server reply", and the transport's.
[[nodiscard]] Outcome<Reply> read_reply(ReplyReader& reader);

/// Sends "{verb} {argument}" (the verb alone for an empty argument) with CR LF and reads the reply. An
/// argument with a control character is refused with "FTP: control characters are not allowed in commands"
/// and nothing is sent.
[[nodiscard]] Outcome<Reply> command(ReplyReader& reader, std::string_view verb, std::string_view argument = {});
[[nodiscard]] inline Outcome<Reply> command(ControlConnection& control, std::string_view verb,
                                            std::string_view argument = {}) {
  return command(control.reader, verb, argument);
}

/// `reply` when its code is accepted; otherwise "FTP: {action}: {class} ({code})" of kind `reply`.
[[nodiscard]] Outcome<Reply> expect(Reply reply, std::initializer_list<std::uint16_t> accepted,
                                    std::string_view action);

/// `command`, then `expect`.
[[nodiscard]] Outcome<Reply> command_expecting(ControlConnection& control, std::string_view verb,
                                               std::string_view argument,
                                               std::initializer_list<std::uint16_t> accepted,
                                               std::string_view action);

}  // namespace ftp::protocol
