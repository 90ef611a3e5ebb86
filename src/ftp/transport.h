#pragma once
/// The FTP transport: byte streams over TCP, plain or TLS, and the connector that opens them.
///
/// Threading: a `Stream` belongs to the one operation that opened it and blocks that operation's worker,
/// each wait bounded by the caller's deadline and broken by the operation's stop flag. A `Connector` and its
/// TLS settings are shared read-only by every operation of a location; a login connector's resumption cache
/// is reached only by the handshakes of that login.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "ftp/protocol_errors.h"
#include "os/tcp_socket.h"
#include "os/unique_fd.h"

typedef struct ssl_st SSL;
typedef struct ssl_ctx_st SSL_CTX;

namespace ftp::protocol {

using Clock = std::chrono::steady_clock;

/// The time limits of the protocol's steps.
inline constexpr std::chrono::seconds kConnectLimit{15};
inline constexpr std::chrono::seconds kHandshakeLimit{60};
inline constexpr std::chrono::seconds kIoLimit{60};

inline Clock::time_point deadline_after(Clock::duration limit) { return Clock::now() + limit; }

class SessionCache;

/// A bidirectional byte stream: TCP, or TLS over TCP. Dropping it closes the socket (a TLS stream sends no
/// close_notify then). Move-only.
class Stream {
 public:
  /// A plain stream over a connected, non-blocking socket; `stop` (may be null) is the operation's flag.
  Stream(os::UniqueFd fd, const std::atomic<bool>* stop);
  Stream(Stream&&) noexcept;
  Stream& operator=(Stream&&) noexcept;
  ~Stream();

  bool is_tls() const { return ssl_ != nullptr; }
  int fd() const { return fd_.get(); }
  const std::atomic<bool>* stop() const { return stop_; }

  /// One read of at most `size` bytes; 0 is the end of the stream. Expiry of `deadline` gives "FTP:
  /// connection timed out".
  [[nodiscard]] Outcome<std::size_t> read_some(char* buffer, std::size_t size, Clock::time_point deadline);

  /// Writes every byte of `bytes` before `deadline` ("FTP: connection timed out"); a failed write, or one
  /// that takes nothing, gives `connection_failed`.
  [[nodiscard]] Done write_all(std::string_view bytes, Clock::time_point deadline);

  /// Ends the sending direction: a TLS close_notify first, then the socket's own shutdown.
  [[nodiscard]] Done shut_down(Clock::time_point deadline);

 private:
  friend class Connector;
  os::UniqueFd fd_;
  const std::atomic<bool>* stop_ = nullptr;
  SSL* ssl_ = nullptr;
  std::shared_ptr<SessionCache> cache_;  ///< kept alive while the TLS session may still store into it
};

/// `write_all` under a fresh I/O limit.
[[nodiscard]] Done write_all(Stream& stream, std::string_view bytes);

/// The shared FTPS client settings: TLS 1.2 and 1.3, the library's default suites and groups, the system's
/// trust store (`SSL_CERT_FILE` names another), peer verification, no client certificate.
class TlsClientConfig {
 public:
  explicit TlsClientConfig(SSL_CTX* context) : context_(context) {}
  ~TlsClientConfig();
  TlsClientConfig(const TlsClientConfig&) = delete;
  TlsClientConfig& operator=(const TlsClientConfig&) = delete;
  SSL_CTX* context() const { return context_; }

 private:
  SSL_CTX* context_;
};

/// The settings, or "FTP: TLS configuration failed: {error}".
[[nodiscard]] Outcome<std::shared_ptr<const TlsClientConfig>> tls_client_config();

/// A connected TCP stream and the address it reached.
struct TcpConnection {
  Stream stream;
  os::SocketAddress peer;
};

/// Opens TCP connections and starts TLS on them.
class Connector {
 public:
  explicit Connector(std::shared_ptr<const TlsClientConfig> config);

  /// A connector for one login: the same settings with a new, empty resumption cache of 32 entries, which
  /// every handshake through it stores to and resumes from.
  std::shared_ptr<Connector> for_login() const;

  /// Resolves `host` and connects to its addresses in the resolver's order; the first that connects wins.
  /// Failures: "FTP: connection failed: {error}" with the last attempt's system text, or "could not resolve
  /// to any address"; "FTP: connection timed out" at `deadline`.
  [[nodiscard]] Outcome<TcpConnection> connect_tcp(const std::string& host, std::uint16_t port,
                                                   Clock::time_point deadline,
                                                   const std::atomic<bool>* stop) const;

  /// TLS over `stream`, verified against `host` (a DNS name or an IP literal; anything else fails with "FTP:
  /// invalid TLS host name" before a byte is sent), resuming the newest session of this connector's cache.
  /// Failures: "FTP: TLS certificate or handshake failed: {error}"; "FTP: connection timed out" at
  /// `deadline` (callers word their own limit's message). The stream is consumed either way.
  [[nodiscard]] Outcome<Stream> start_tls(Stream stream, const std::string& host, Clock::time_point deadline) const;

 private:
  std::shared_ptr<const TlsClientConfig> config_;
  std::shared_ptr<SessionCache> cache_;
};

/// The outcome of a step run under a limit, its expiry worded as `message`: the one place a step's generic
/// time-limit failure gets the text of the limit that the caller set.
template <class T>
Outcome<T> with_timeout(Outcome<T> outcome, const char* message) {
  if (!outcome && outcome.error().kind == FailureKind::timed_out) outcome.error().message = message;
  return outcome;
}

}  // namespace ftp::protocol
