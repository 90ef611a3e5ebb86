#pragma once
/// The one HTTP client of the program: libcurl with the program's User-Agent, redirects returned to the
/// caller unfollowed, 15 s to connect, and a failure after 60 s without a byte moving while the transfer
/// waits on the network (never a limit on the whole request: a large upload or download may take hours).
///
/// Each request runs `curl_easy_perform` on a worker of the task pool; `send` returns once the response
/// headers are in, and the body reaches its reader through a bounded channel, so a reader that pauses holds
/// the transfer back instead of buffering it. Closing the body aborts the transfer.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/result.h"
#include "runtime/channel.h"

namespace runtime {
class WorkerPool;
}

namespace remote {

/// The program's User-Agent for every HTTP request.
inline constexpr const char* kUserAgent = "Plovik/0.9.6";

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

/// A request body read piece by piece (an upload from a file): fills the buffer and gives the bytes
/// written, 0 at the end, or none to abort the request.
using BodySource = std::function<std::optional<std::size_t>(char* buffer, std::size_t size)>;

struct HttpRequest {
  std::string method = "GET";  ///< "GET", "HEAD", "PUT", "DELETE", "PROPFIND", "MKCOL", "MOVE", ...
  std::string url;
  HttpHeaders headers;  ///< sent as given, after the client's defaults
  std::string body;     ///< sent when not empty, or always for PUT and POST without a source
  /// When set, the body comes from here instead, `source_size` bytes long (sent as Content-Length).
  BodySource source;
  std::uint64_t source_size = 0;
};

/// The body of a response as it arrives. Used by one thread at a time; dropping it aborts the transfer.
class HttpBody {
 public:
  HttpBody() = default;
  explicit HttpBody(runtime::Receiver<base::Result<std::string>> chunks) : chunks_(std::move(chunks)) {}

  /// The next piece, none at the end, or the transfer's failure ("HTTP connection failed: ...").
  base::Result<std::optional<std::string>> next();
  /// The rest of the body. More than `limit` bytes fail with kind `limit` and "response body too large".
  base::Result<std::string> read_all(std::size_t limit = SIZE_MAX);
  /// Stops reading; the transfer is aborted.
  void close() { chunks_.close(); }

 private:
  runtime::Receiver<base::Result<std::string>> chunks_;
  bool ended_ = false;
};

struct HttpResponse {
  long status = 0;
  HttpHeaders headers;  ///< the final response's header lines, names as the server wrote them
  HttpBody body;
};

/// The settings a transport is built with.
struct HttpTransportConfig {
  std::string user_agent;
  bool follow_redirects = false;
  std::chrono::milliseconds connect_timeout{15000};
  /// The transfer fails when no byte has moved for this long while it waits on the network.
  std::chrono::milliseconds idle_limit{60000};
};

/// `config` with the User-Agent "Plovik/0.9.6", replacing any earlier value.
HttpTransportConfig with_user_agent(HttpTransportConfig config);

/// One HTTP client, shared by counted reference between every user of a connection. Safe to use from several
/// threads at once: each request runs on a transfer handle of its own, and idle handles are kept so that
/// later requests reuse their open connections. Proxies come from the environment, as libcurl reads them;
/// the trust store is `SSL_CERT_FILE` when that is set.
class HttpTransport : public std::enable_shared_from_this<HttpTransport> {
 public:
  /// Builds a client whose transfers run on `pool`, or gives libcurl's error text.
  static base::Result<std::shared_ptr<HttpTransport>> build(HttpTransportConfig config, runtime::WorkerPool& pool);

  ~HttpTransport();
  HttpTransport(const HttpTransport&) = delete;
  HttpTransport& operator=(const HttpTransport&) = delete;

  /// Sends one request and waits for the response headers. An HTTP error or redirect status is a response,
  /// not a failure. A request that cannot be sent or answered (connection, TLS, time-out) fails with
  /// "HTTP connection failed: " and libcurl's description of the error, which never holds the URL's path or
  /// query.
  base::Result<HttpResponse> send(HttpRequest request);

  const HttpTransportConfig& config() const { return config_; }

 private:
  HttpTransport(HttpTransportConfig config, runtime::WorkerPool& pool) : config_(std::move(config)), pool_(pool) {}
  void* take_handle();
  void return_handle(void* handle);

  HttpTransportConfig config_;
  runtime::WorkerPool& pool_;
  std::mutex mutex_;
  std::vector<void*> idle_;  // CURL* easy handles not in use
};

/// Initialises libcurl for the process. The program calls it at start, before other threads run; later calls
/// do nothing.
void init_http_library();

}  // namespace remote
