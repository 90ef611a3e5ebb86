#include "s3/http_client.h"

#include <cstring>
#include <string_view>

#include <curl/curl.h>

namespace s3 {
namespace {

CURLcode global_init_result = CURLE_OK;
std::once_flag global_init_once;

struct HeaderList {
  curl_slist* list = nullptr;
  ~HeaderList() { curl_slist_free_all(list); }
  bool append(const std::string& line) {
    curl_slist* next = curl_slist_append(list, line.c_str());
    if (next == nullptr) return false;
    list = next;
    return true;
  }
};

size_t collect_body(char* data, size_t size, size_t count, void* user) {
  static_cast<std::string*>(user)->append(data, size * count);
  return size * count;
}

std::string_view trim_header_space(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() &&
         (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n')) {
    text.remove_suffix(1);
  }
  return text;
}

size_t collect_header(char* data, size_t size, size_t count, void* user) {
  auto& headers = *static_cast<HttpHeaders*>(user);
  const std::string_view line(data, size * count);
  // A new status line starts another response (an interim 100 Continue): keep only the final one's headers.
  if (line.starts_with("HTTP/")) {
    headers.clear();
  } else if (const std::size_t colon = line.find(':'); colon != std::string_view::npos) {
    headers.emplace_back(std::string(line.substr(0, colon)),
                         std::string(trim_header_space(line.substr(colon + 1))));
  }
  return size * count;
}

/// The options every transfer of the client carries. Returns the first option that is refused.
CURLcode apply_config(CURL* handle, const HttpClientConfig& config) {
  CURLcode code = CURLE_OK;
  auto set = [&](CURLoption option, auto value) {
    if (code == CURLE_OK) code = curl_easy_setopt(handle, option, value);
  };
  // Time-outs and DNS waits must not raise signals in a multi-threaded program.
  set(CURLOPT_NOSIGNAL, 1L);
  if (!config.user_agent.empty()) set(CURLOPT_USERAGENT, config.user_agent.c_str());
  set(CURLOPT_FOLLOWLOCATION, config.follow_redirects ? 1L : 0L);
  set(CURLOPT_CONNECTTIMEOUT, static_cast<long>(config.connect_timeout.count()));
  set(CURLOPT_TIMEOUT, static_cast<long>(config.timeout.count()));
  return code;
}

std::string curl_error_text(CURLcode code, const char* detail) {
  return detail[0] != '\0' ? std::string(detail) : std::string(curl_easy_strerror(code));
}

}  // namespace

void init_http_library() {
  std::call_once(global_init_once, [] { global_init_result = curl_global_init(CURL_GLOBAL_DEFAULT); });
}

base::Result<std::shared_ptr<HttpClient>> HttpClient::build(HttpClientConfig config) {
  init_http_library();
  if (global_init_result != CURLE_OK) return base::fail(curl_easy_strerror(global_init_result));
  std::shared_ptr<HttpClient> client(new HttpClient(std::move(config)));
  // Set up one transfer handle now, so a client that cannot work fails here and not on its first request.
  CURL* handle = curl_easy_init();
  if (handle == nullptr) return base::fail(curl_easy_strerror(CURLE_OUT_OF_MEMORY));
  if (const CURLcode code = apply_config(handle, client->config_); code != CURLE_OK) {
    curl_easy_cleanup(handle);
    return base::fail(curl_easy_strerror(code));
  }
  client->idle_.push_back(handle);
  return client;
}

HttpClient::~HttpClient() {
  for (void* handle : idle_) curl_easy_cleanup(static_cast<CURL*>(handle));
}

void* HttpClient::take_handle() {
  {
    std::lock_guard lock(mutex_);
    if (!idle_.empty()) {
      void* handle = idle_.back();
      idle_.pop_back();
      return handle;
    }
  }
  return curl_easy_init();
}

void HttpClient::return_handle(void* handle) {
  std::lock_guard lock(mutex_);
  idle_.push_back(handle);
}

base::Result<HttpResponse> HttpClient::send(const HttpRequest& request) {
  CURL* handle = static_cast<CURL*>(take_handle());
  if (handle == nullptr) {
    return base::fail(base::ErrorKind::unreachable,
                      std::string("HTTP connection failed: ") + curl_easy_strerror(CURLE_OUT_OF_MEMORY));
  }
  // The handle keeps its connection cache across the reset; everything else is set again per request.
  curl_easy_reset(handle);
  HttpResponse response;
  HeaderList headers;
  char error_buffer[CURL_ERROR_SIZE] = {};
  CURLcode code = apply_config(handle, config_);
  auto set = [&](CURLoption option, auto value) {
    if (code == CURLE_OK) code = curl_easy_setopt(handle, option, value);
  };
  set(CURLOPT_ERRORBUFFER, error_buffer);
  set(CURLOPT_URL, request.url.c_str());
  set(CURLOPT_WRITEFUNCTION, &collect_body);
  set(CURLOPT_WRITEDATA, static_cast<void*>(&response.body));
  set(CURLOPT_HEADERFUNCTION, &collect_header);
  set(CURLOPT_HEADERDATA, static_cast<void*>(&response.headers));

  const bool has_body = !request.body.empty() || request.method == "PUT" || request.method == "POST";
  if (request.method == "HEAD") {
    set(CURLOPT_NOBODY, 1L);
  } else if (request.method != "GET" || has_body) {
    set(CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }
  if (has_body) {
    set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    set(CURLOPT_POSTFIELDS, request.body.data());
  }
  bool headers_ok = true;
  if (has_body) {
    // libcurl would add a form content type and a 100-continue wait for a body; the caller decides both.
    headers_ok = headers.append("Content-Type:") && headers.append("Expect:");
  }
  for (const auto& [name, value] : request.headers) {
    headers_ok = headers_ok && headers.append(value.empty() ? name + ";" : name + ": " + value);
  }
  if (!headers_ok && code == CURLE_OK) code = CURLE_OUT_OF_MEMORY;
  set(CURLOPT_HTTPHEADER, headers.list);

  if (code == CURLE_OK) code = curl_easy_perform(handle);
  if (code == CURLE_OK) curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &response.status);
  // The handle must not keep pointers into this call's buffers and lists.
  curl_easy_setopt(handle, CURLOPT_HTTPHEADER, static_cast<curl_slist*>(nullptr));
  curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, static_cast<char*>(nullptr));
  const std::string error = code == CURLE_OK ? std::string() : curl_error_text(code, error_buffer);
  return_handle(handle);
  if (code != CURLE_OK) {
    const base::ErrorKind kind = code == CURLE_OPERATION_TIMEDOUT || code == CURLE_COULDNT_CONNECT ||
                                         code == CURLE_COULDNT_RESOLVE_HOST
                                     ? base::ErrorKind::unreachable
                                     : base::ErrorKind::other;
    return base::fail(kind, "HTTP connection failed: " + error);
  }
  return response;
}

base::Result<std::shared_ptr<HttpClient>> build_s3_client() {
  HttpClientConfig config;
  config.user_agent = kUserAgent;
  // A redirect answer reaches the caller unchanged: a signed request must never be replayed elsewhere.
  config.follow_redirects = false;
  config.connect_timeout = std::chrono::seconds(15);
  config.timeout = std::chrono::seconds(60);
  auto client = HttpClient::build(std::move(config));
  if (!client) return base::fail("S3 connection failed: " + client.error().message);
  return client;
}

}  // namespace s3
