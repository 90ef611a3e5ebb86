/*
 * Carries FTP bytes over non-blocking sockets while looking blocking to the caller: a call is
 * tried, and when it would block, the code waits for the socket until the deadline or the stop
 * flag and tries again. Connector resolves and connects a host and wraps the socket in a Stream,
 * and start_tls attaches an OpenSSL object to that same Stream. Sessions that OpenSSL reports
 * during or after a handshake go through store_new_session into the login's SessionCache, from
 * which the next handshake takes the newest. TLS error handling relies on the OpenSSL error queue
 * and errno being cleared before each call.
 */
#include "ftp/transport.h"

#include <deque>
#include <mutex>
#include <utility>

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include "os/system_error.h"

namespace ftp::protocol {

/// The resumption data of one login's handshakes, newest last, at most 32 entries, in memory only.
class SessionCache {
 public:
  SessionCache() = default;
  SessionCache(const SessionCache&) = delete;
  SessionCache& operator=(const SessionCache&) = delete;
  ~SessionCache() {
    for (SSL_SESSION* session : sessions_) SSL_SESSION_free(session);
  }

  /// Takes over the reference of `session`.
  void store(SSL_SESSION* session) {
    std::lock_guard lock(mutex_);
    sessions_.push_back(session);
    // The oldest entry goes first: the 33rd store frees the first session. A handshake already
    // using it holds its own reference.
    if (sessions_.size() > kCapacity) {
      SSL_SESSION_free(sessions_.front());
      sessions_.pop_front();
    }
  }

  /// Offers the newest entry to `ssl`'s handshake.
  void offer_newest(SSL* ssl) {
    std::lock_guard lock(mutex_);
    // SSL_set_session takes its own reference, so the cache keeps the one it has and may evict the
    // entry later.
    if (!sessions_.empty()) SSL_set_session(ssl, sessions_.back());
  }

 private:
  static constexpr std::size_t kCapacity = 32;
  std::mutex mutex_;
  std::deque<SSL_SESSION*> sessions_;
};

namespace {

int cache_index() {
  // OpenSSL hands out a new slot number per call, so it is requested once and shared; the static's
  // initialization is thread-safe.
  static const int index = SSL_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
  return index;
}

// OpenSSL's new-session callback: returning 1 keeps the reference passed in, which the cache then
// owns; returning 0 leaves it to OpenSSL to release. TLS 1.3 tickets arrive after the handshake,
// so this can run inside a later read.
int store_new_session(SSL* ssl, SSL_SESSION* session) {
  auto* cache = static_cast<SessionCache*>(SSL_get_ex_data(ssl, cache_index()));
  if (cache == nullptr) return 0;
  cache->store(session);
  return 1;
}

/// The text of the first queued TLS error, or `fallback` when none is queued.
std::string tls_error_text(std::string fallback) {
  // ERR_get_error takes the oldest entry; the rest are dropped so that they cannot affect how the
  // next call's result is read.
  const unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return fallback;
  char text[256];
  ERR_error_string_n(code, text, sizeof text);
  return text;
}

/// A DNS name of letters, digits, hyphens and underscores in dot-separated labels of 1 to 63 characters.
bool is_dns_name(const std::string& host) {
  if (host.empty() || host.size() > 253) return false;
  std::size_t label = 0;
  for (char c : host) {
    if (c == '.') {
      if (label == 0) return false;
      label = 0;
      continue;
    }
    const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                         c == '_';
    // The label variable counts the characters since the last dot: a..b fails at the second dot
    // with 0, and a 64th character in one label fails here. A trailing dot leaves 0 and fails at
    // the end.
    if (!allowed || ++label > 63) return false;
  }
  return label != 0;
}

/// Waits for what a TLS call asked for; the failure when the wait ended otherwise.
Done wait_for_tls(const Stream& stream, int tls_error, Clock::time_point deadline) {
  // A TLS read may need to write and a write to read, so the direction comes from OpenSSL's error
  // and not from the caller's operation.
  const os::SocketWaitKind kind =
      tls_error == SSL_ERROR_WANT_WRITE ? os::SocketWaitKind::writable : os::SocketWaitKind::readable;
  switch (os::wait_socket(stream.fd(), kind, deadline, stream.stop())) {
    case os::WaitOutcome::ready:
      return {};
    case os::WaitOutcome::timed_out:
      return tl::unexpected(timed_out());
    case os::WaitOutcome::stopped:
      return tl::unexpected(cancelled());
  }
  return {};
}

Done wait_plain(const Stream& stream, os::SocketWaitKind kind, Clock::time_point deadline) {
  return wait_for_tls(stream, kind == os::SocketWaitKind::writable ? SSL_ERROR_WANT_WRITE : SSL_ERROR_WANT_READ,
                      deadline);
}

/// The failure of a TLS record call that did not ask to wait.
Failure tls_io_failure(int tls_error) {
  if (tls_error == SSL_ERROR_SYSCALL && errno != 0) {
    // Copied first, since later calls may overwrite errno.
    const int error = errno;
    ERR_clear_error();
    return connection_failed(os::error_text(error), os::error_kind(error));
  }
  Failure failure = connection_failed(tls_error_text("unexpected end of stream"));
  failure.kind = FailureKind::tls;
  return failure;
}

}  // namespace

Stream::Stream(os::UniqueFd fd, const std::atomic<bool>* stop) : fd_(std::move(fd)), stop_(stop) {}

// Clearing the source's ssl_ leaves one owner to free it. The SSL object holds the descriptor's
// number, which must stay the same across the move.
Stream::Stream(Stream&& other) noexcept
    : fd_(std::move(other.fd_)),
      stop_(other.stop_),
      ssl_(std::exchange(other.ssl_, nullptr)),
      cache_(std::move(other.cache_)) {}

Stream& Stream::operator=(Stream&& other) noexcept {
  if (this != &other) {
    // Freed while the old cache_ and socket are still held, since the SSL object refers to both.
    if (ssl_ != nullptr) SSL_free(ssl_);
    fd_ = std::move(other.fd_);
    stop_ = other.stop_;
    ssl_ = std::exchange(other.ssl_, nullptr);
    cache_ = std::move(other.cache_);
  }
  return *this;
}

Stream::~Stream() {
  if (ssl_ != nullptr) SSL_free(ssl_);
}

Outcome<std::size_t> Stream::read_some(char* buffer, std::size_t size, Clock::time_point deadline) {
  while (true) {
    // Tested on every pass, so a stop is noticed even when data keeps coming and no wait happens.
    if (stop_ != nullptr && stop_->load()) return tl::unexpected(cancelled());
    if (ssl_ == nullptr) {
      const auto count = os::receive_some(fd_.get(), buffer, size);
      if (count) return *count;
      if (count.error() != EAGAIN) {
        return tl::unexpected(connection_failed(os::error_text(count.error()), os::error_kind(count.error())));
      }
      if (auto waited = wait_plain(*this, os::SocketWaitKind::readable, deadline); !waited) {
        return tl::unexpected(waited.error());
      }
      continue;
    }
    ERR_clear_error();
    // SSL_ERROR_SYSCALL is later judged by errno, so a value left over from an earlier call must
    // not be there.
    errno = 0;
    std::size_t count = 0;
    const int status = SSL_read_ex(ssl_, buffer, size, &count);
    if (status == 1) return count;
    const int tls_error = SSL_get_error(ssl_, status);
    // The final reply decides whether a transfer succeeded, so a peer that closes without close_notify ends
    // the stream like one that sends it.
    if (tls_error == SSL_ERROR_ZERO_RETURN) return std::size_t{0};
    if (tls_error != SSL_ERROR_WANT_READ && tls_error != SSL_ERROR_WANT_WRITE) {
      return tl::unexpected(tls_io_failure(tls_error));
    }
    if (auto waited = wait_for_tls(*this, tls_error, deadline); !waited) return tl::unexpected(waited.error());
  }
}

Done Stream::write_all(std::string_view bytes, Clock::time_point deadline) {
  while (!bytes.empty()) {
    if (stop_ != nullptr && stop_->load()) return tl::unexpected(cancelled());
    std::size_t written = 0;
    if (ssl_ == nullptr) {
      const auto count = os::send_some(fd_.get(), bytes.data(), bytes.size());
      if (!count && count.error() != EAGAIN) {
        return tl::unexpected(connection_failed(os::error_text(count.error()), os::error_kind(count.error())));
      }
      // Zero bytes taken would repeat the loop without progress, so it is reported as EIO.
      if (count && *count == 0) return tl::unexpected(connection_failed(os::error_text(EIO)));
      if (!count) {
        if (auto waited = wait_plain(*this, os::SocketWaitKind::writable, deadline); !waited) {
          return tl::unexpected(waited.error());
        }
        continue;
      }
      written = *count;
    } else {
      ERR_clear_error();
      errno = 0;
      // OpenSSL requires a retried write to repeat the same data; bytes is shortened only after
      // success, so the retry passes the same pointer and length.
      const int status = SSL_write_ex(ssl_, bytes.data(), bytes.size(), &written);
      if (status != 1) {
        const int tls_error = SSL_get_error(ssl_, status);
        if (tls_error != SSL_ERROR_WANT_READ && tls_error != SSL_ERROR_WANT_WRITE) {
          return tl::unexpected(tls_io_failure(tls_error));
        }
        if (auto waited = wait_for_tls(*this, tls_error, deadline); !waited) return tl::unexpected(waited.error());
        continue;
      }
    }
    bytes.remove_prefix(written);
  }
  return {};
}

Done Stream::shut_down(Clock::time_point deadline) {
  if (ssl_ != nullptr) {
    while (true) {
      ERR_clear_error();
      errno = 0;
      const int status = SSL_shutdown(ssl_);
      // 0: our close_notify is sent; the peer's is not awaited, since only our direction ends here.
      if (status >= 0) break;
      const int tls_error = SSL_get_error(ssl_, status);
      if (tls_error != SSL_ERROR_WANT_READ && tls_error != SSL_ERROR_WANT_WRITE) {
        return tl::unexpected(tls_io_failure(tls_error));
      }
      if (auto waited = wait_for_tls(*this, tls_error, deadline); !waited) return tl::unexpected(waited.error());
    }
  }
  // Must follow the close_notify, which could not be sent once the sending side is shut.
  if (const int error = os::shutdown_sending(fd_.get()); error != 0) {
    return tl::unexpected(connection_failed(os::error_text(error), os::error_kind(error)));
  }
  return {};
}

Done write_all(Stream& stream, std::string_view bytes) { return stream.write_all(bytes, deadline_after(kIoLimit)); }

TlsClientConfig::~TlsClientConfig() { SSL_CTX_free(context_); }

Outcome<std::shared_ptr<const TlsClientConfig>> tls_client_config() {
  const auto refuse = [] {
    return fail(FailureKind::refused, base::ErrorKind::other,
                "FTP: TLS configuration failed: " + tls_error_text("unknown error"));
  };
  SSL_CTX* context = SSL_CTX_new(TLS_client_method());
  if (context == nullptr) return refuse();
  // From here config owns the context, so each early return frees it through the destructor.
  auto config = std::make_shared<const TlsClientConfig>(context);
  if (SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION) != 1 ||
      SSL_CTX_set_max_proto_version(context, TLS1_3_VERSION) != 1 ||
      // The system trust store; OpenSSL itself honours SSL_CERT_FILE and SSL_CERT_DIR here.
      SSL_CTX_set_default_verify_paths(context) != 1) {
    return refuse();
  }
  SSL_CTX_set_verify(context, SSL_VERIFY_PEER, nullptr);
  // Makes OpenSSL report a close without close_notify as SSL_ERROR_ZERO_RETURN, which read_some
  // returns as 0.
  SSL_CTX_set_options(context, SSL_OP_IGNORE_UNEXPECTED_EOF);
  // Sessions go only to the cache of the login that made them, never to a cache shared between logins.
  SSL_CTX_set_session_cache_mode(context, SSL_SESS_CACHE_CLIENT | SSL_SESS_CACHE_NO_INTERNAL_STORE);
  // OpenSSL calls this only with the client cache mode above; the internal store stays off, so the
  // session handed to the callback is the one kept.
  SSL_CTX_sess_set_new_cb(context, store_new_session);
  return config;
}

Connector::Connector(std::shared_ptr<const TlsClientConfig> config) : config_(std::move(config)) {}

std::shared_ptr<Connector> Connector::for_login() const {
  auto connector = std::make_shared<Connector>(config_);
  connector->cache_ = std::make_shared<SessionCache>();
  return connector;
}

Outcome<TcpConnection> Connector::connect_tcp(const std::string& host, std::uint16_t port,
                                              Clock::time_point deadline, const std::atomic<bool>* stop) const {
  auto addresses = os::resolve_host(host, port);
  if (!addresses) return tl::unexpected(connection_failed(addresses.error().message, addresses.error().kind));
  if (addresses->empty()) {
    return tl::unexpected(connection_failed("could not resolve to any address", base::ErrorKind::unknown_host));
  }
  int last_error = 0;
  for (const os::SocketAddress& address : *addresses) {
    auto started = os::start_tcp_connect(address);
    if (!started) {
      last_error = started.error();
      continue;
    }
    // The stream owns the socket, so moving on to the next address closes this one.
    Stream stream(std::move(*started), stop);
    // The one deadline covers the attempts together, so a timeout or stop ends the search instead
    // of trying the next address.
    if (auto waited = wait_plain(stream, os::SocketWaitKind::writable, deadline); !waited) {
      return tl::unexpected(waited.error());
    }
    // Writable means the connect has finished, not that it succeeded; this call fetches its
    // result.
    if (const int error = os::finish_tcp_connect(stream.fd()); error != 0) {
      last_error = error;
      continue;
    }
    auto peer = os::peer_address(stream.fd());
    if (!peer) return tl::unexpected(connection_failed(os::error_text(peer.error()), os::error_kind(peer.error())));
    return TcpConnection{std::move(stream), *peer};
  }
  return tl::unexpected(connection_failed(os::error_text(last_error), os::error_kind(last_error)));
}

Outcome<Stream> Connector::start_tls(Stream stream, const std::string& host, Clock::time_point deadline) const {
  const bool is_address = os::is_ip_literal(host);
  if (!is_address && !is_dns_name(host)) {
    return fail(FailureKind::refused, base::ErrorKind::invalid_input, "FTP: invalid TLS host name");
  }
  const auto handshake_failed = [](std::string error) {
    return fail(FailureKind::tls, base::ErrorKind::unreachable,
                "FTP: TLS certificate or handshake failed: " + std::move(error));
  };
  SSL* ssl = SSL_new(config_->context());
  if (ssl == nullptr) return handshake_failed(tls_error_text("cannot start TLS"));
  // Handed over at once so that every return below frees it with the stream.
  stream.ssl_ = ssl;
  stream.cache_ = cache_;
  // An address is matched against the certificate's IP entries and sends no SNI, which carries
  // only DNS names; a name is both verified and sent.
  const bool named = is_address ? X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), host.c_str()) == 1
                                : SSL_set1_host(ssl, host.c_str()) == 1 &&
                                      SSL_set_tlsext_host_name(ssl, host.c_str()) == 1;
  if (!named || SSL_set_fd(ssl, stream.fd()) != 1) return handshake_failed(tls_error_text("cannot start TLS"));
  // A connector not made by for_login has no cache, and then nothing is stored or resumed.
  if (cache_) {
    // The slot holds a bare pointer; stream.cache_, set above, keeps the cache alive for it.
    SSL_set_ex_data(ssl, cache_index(), cache_.get());
    cache_->offer_newest(ssl);
  }
  while (true) {
    ERR_clear_error();
    errno = 0;
    const int status = SSL_connect(ssl);
    if (status == 1) return stream;
    const int tls_error = SSL_get_error(ssl, status);
    if (tls_error == SSL_ERROR_WANT_READ || tls_error == SSL_ERROR_WANT_WRITE) {
      if (auto waited = wait_for_tls(stream, tls_error, deadline); !waited) return tl::unexpected(waited.error());
      continue;
    }
    // Checked before errno and the error queue, because the certificate's own reason, such as an
    // expired one, says more than a general handshake error.
    const long verified = SSL_get_verify_result(ssl);
    if (verified != X509_V_OK) {
      ERR_clear_error();
      return handshake_failed(X509_verify_cert_error_string(verified));
    }
    const int system_error = errno;
    if (tls_error == SSL_ERROR_SYSCALL && system_error != 0) {
      ERR_clear_error();
      return handshake_failed(os::error_text(system_error));
    }
    return handshake_failed(tls_error_text("unexpected end of stream"));
  }
}

}  // namespace ftp::protocol
