#pragma once
/// The HTTP client of an S3 connection: libcurl with the program's User-Agent, no redirects followed, and
/// fixed connect and request time-outs.

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "base/result.h"

namespace s3 {

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

struct HttpRequest {
  std::string method = "GET";  ///< "GET", "HEAD", "PUT", "DELETE", ...
  std::string url;
  HttpHeaders headers;  ///< sent as given, after the client's defaults
  std::string body;     ///< sent when not empty, or always for PUT and POST
};

struct HttpResponse {
  long status = 0;
  HttpHeaders headers;  ///< the final response's header lines, names as the server wrote them
  std::string body;
};

/// The settings a client is built with.
struct HttpClientConfig {
  std::string user_agent;
  bool follow_redirects = true;
  std::chrono::seconds connect_timeout{0};  ///< 0: libcurl's default
  std::chrono::seconds timeout{0};          ///< whole request; 0: none
};

/// One HTTP client, shared by counted reference between every user of a connection. Safe to use from
/// several threads at once: each request runs on a transfer handle of its own, and idle handles are kept so
/// that later requests reuse their open connections. Proxies come from the environment (http_proxy,
/// https_proxy, no_proxy), as libcurl reads them.
class HttpClient {
 public:
  /// Builds a client, or gives libcurl's error text when the client cannot be set up.
  static base::Result<std::shared_ptr<HttpClient>> build(HttpClientConfig config);

  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  /// Sends one request and waits for the whole response. An HTTP error or redirect status is a response, not
  /// a failure. A request that cannot be sent or answered (connection, TLS, time-out) fails with
  /// "HTTP connection failed: " and libcurl's description of the error.
  base::Result<HttpResponse> send(const HttpRequest& request);

  const HttpClientConfig& config() const { return config_; }

 private:
  explicit HttpClient(HttpClientConfig config) : config_(std::move(config)) {}
  void* take_handle();
  void return_handle(void* handle);

  HttpClientConfig config_;
  std::mutex mutex_;
  std::vector<void*> idle_;  // CURL* easy handles not in use
};

/// The program's User-Agent for every HTTP request.
inline constexpr const char* kUserAgent = "Plovik/0.9.6";

/// Initialises libcurl for the process. The program calls it at start, before other threads run; later calls
/// do nothing. `build_s3_client` calls it too.
void init_http_library();

/// A new HTTP client for one S3 connection: User-Agent "Plovik/0.9.6", redirects returned to the caller
/// unchanged, connect time-out 15 s, whole-request time-out 60 s. No network traffic. When the client cannot
/// be built: "S3 connection failed: " followed by the client's error text.
base::Result<std::shared_ptr<HttpClient>> build_s3_client();

}  // namespace s3
