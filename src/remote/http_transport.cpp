#include "remote/http_transport.h"

#include <condition_variable>
#include <cstdlib>
#include <string_view>

#include <curl/curl.h>

#include "runtime/pool.h"

namespace remote {
namespace {

CURLcode global_init_result = CURLE_OK;
std::once_flag global_init_once;

constexpr std::string_view kConnectionFailed = "HTTP connection failed: ";
// Pieces of a body in flight between the transfer and its reader.
constexpr std::size_t kBodyChunks = 16;
// libcurl receives up to `kBodyPieceBytes` at once (16 KiB unless told) and hands the body over in pieces of
// at most that, or of one TLS record (16 KiB). The reader takes it in pieces of up to 64 KiB, a fourth as
// many hand-overs between the threads as 16 KiB ones, each below the size that the allocator maps anew
// (src/os/free_memory.cpp). Bytes are held back only while more are right behind them: a piece shorter than
// a full record or receive (the sender paused) goes at once, and nothing waits longer than `kBodyHold`.
constexpr std::size_t kBodyPieceBytes = 64 * 1024;
constexpr std::size_t kFullPieceBytes = 16 * 1024;
constexpr std::chrono::milliseconds kBodyHold{20};

using Clock = std::chrono::steady_clock;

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

std::string_view trim_header_space(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() &&
         (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n')) {
    text.remove_suffix(1);
  }
  return text;
}

/// What `send` waits for: the response head, or the failure before it.
struct Head {
  std::mutex mutex;
  std::condition_variable ready_changed;
  bool ready = false;
  long status = 0;
  HttpHeaders headers;
  std::optional<base::Error> failure;

  void publish(long code, HttpHeaders lines, std::optional<base::Error> error) {
    {
      std::lock_guard lock(mutex);
      if (ready) return;
      ready = true;
      status = code;
      headers = std::move(lines);
      failure = std::move(error);
    }
    ready_changed.notify_all();
  }
};

/// The state one transfer's callbacks share, all on the worker thread.
struct Transfer {
  CURL* handle = nullptr;
  Head* head = nullptr;
  runtime::Sender<base::Result<std::string>>* body = nullptr;
  HttpHeaders headers;
  const BodySource* source = nullptr;
  std::chrono::milliseconds idle_limit{0};
  Clock::time_point last_progress = Clock::now();
  std::string pending;  ///< body bytes not yet handed to the reader
  Clock::time_point pending_since;
  curl_off_t moved = 0;
  bool idle_expired = false;
  bool reader_gone = false;
  bool head_published = false;

  void publish_head() {
    if (head_published) return;
    head_published = true;
    long status = 0;
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
    head->publish(status, headers, std::nullopt);
  }

  /// Hands the body bytes held back to the reader; false when the reader is gone.
  bool hand_over() {
    if (pending.empty()) return true;
    std::string piece;
    piece.swap(pending);
    return body->send(std::move(piece));
  }
};

size_t collect_header(char* data, size_t size, size_t count, void* user) {
  auto& transfer = *static_cast<Transfer*>(user);
  const std::string_view line(data, size * count);
  // A new status line starts another response (an interim 100 Continue): keep only the final one's headers.
  if (line.starts_with("HTTP/")) {
    transfer.headers.clear();
  } else if (const std::size_t colon = line.find(':'); colon != std::string_view::npos) {
    transfer.headers.emplace_back(std::string(line.substr(0, colon)),
                                  std::string(trim_header_space(line.substr(colon + 1))));
  }
  return size * count;
}

size_t pass_body(char* data, size_t size, size_t count, void* user) {
  auto& transfer = *static_cast<Transfer*>(user);
  transfer.publish_head();
  const auto now = Clock::now();
  const std::size_t given = size * count;
  // A piece never grows past `kBodyPieceBytes`: what waits goes first when this receive would not fit
  // beside it, so no piece reaches the size the allocator maps anew.
  if (!transfer.pending.empty() && transfer.pending.size() + given > kBodyPieceBytes && !transfer.hand_over()) {
    transfer.reader_gone = true;
    return 0;
  }
  if (transfer.pending.empty()) {
    transfer.pending.reserve(kBodyPieceBytes);
    transfer.pending_since = now;
  }
  transfer.pending.append(data, given);
  const bool more_behind = given >= kFullPieceBytes && transfer.pending.size() < kBodyPieceBytes;
  // While the reader holds the body back this call blocks; that wait is not idleness of the network.
  if ((!more_behind || now - transfer.pending_since >= kBodyHold) && !transfer.hand_over()) {
    transfer.reader_gone = true;
    return 0;
  }
  transfer.last_progress = Clock::now();
  return given;
}

size_t read_source(char* buffer, size_t size, size_t count, void* user) {
  auto& transfer = *static_cast<Transfer*>(user);
  const auto given = (*transfer.source)(buffer, size * count);
  if (!given) return CURL_READFUNC_ABORT;
  transfer.last_progress = Clock::now();
  return *given;
}

int watch_progress(void* user, curl_off_t, curl_off_t downloaded, curl_off_t, curl_off_t uploaded) {
  auto& transfer = *static_cast<Transfer*>(user);
  const auto now = Clock::now();
  // Bytes held back for more that did not come go to the reader now (libcurl calls this at least about once
  // a second while the network is quiet); the wait for the reader is not idleness.
  if (!transfer.pending.empty() && now - transfer.pending_since >= kBodyHold) {
    if (!transfer.hand_over()) {
      transfer.reader_gone = true;
      return 1;
    }
    transfer.last_progress = Clock::now();
    return 0;
  }
  if (downloaded + uploaded != transfer.moved) {
    transfer.moved = downloaded + uploaded;
    transfer.last_progress = now;
    return 0;
  }
  if (now - transfer.last_progress >= transfer.idle_limit) {
    transfer.idle_expired = true;
    return 1;
  }
  return 0;
}

/// The options every transfer of the client carries. Returns the first option that is refused.
CURLcode apply_config(CURL* handle, const HttpTransportConfig& config) {
  CURLcode code = CURLE_OK;
  auto set = [&](CURLoption option, auto value) {
    if (code == CURLE_OK) code = curl_easy_setopt(handle, option, value);
  };
  // Time-outs and DNS waits must not raise signals in a multi-threaded program.
  set(CURLOPT_NOSIGNAL, 1L);
  if (!config.user_agent.empty()) set(CURLOPT_USERAGENT, config.user_agent.c_str());
  set(CURLOPT_FOLLOWLOCATION, config.follow_redirects ? 1L : 0L);
  set(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(config.connect_timeout.count()));
  set(CURLOPT_PROTOCOLS_STR, "http,https");
  // The path goes out as the caller wrote it: libcurl would otherwise resolve "/./" and "/../" itself, and
  // a request could reach another resource than the one its caller named.
  set(CURLOPT_PATH_AS_IS, 1L);
  // libcurl reads only its built-in trust store; tests and users point at their own with SSL_CERT_FILE.
  if (const char* certificates = std::getenv("SSL_CERT_FILE"); certificates != nullptr && *certificates != '\0') {
    set(CURLOPT_CAINFO, certificates);
  }
  return code;
}

std::string curl_error_text(CURLcode code, const char* detail) {
  return detail[0] != '\0' ? std::string(detail) : std::string(curl_easy_strerror(code));
}

/// The kind of a failed transfer. A connection that broke while the request went out, or once its answer
/// had begun, is lost, as a cut transfer is on every other server. One that ended before any answer came
/// is not: the request may have been acted on, and a caller that sends a request again after a lost
/// connection must not take it for one that never left.
base::ErrorKind error_kind(CURLcode code, bool answer_began) {
  switch (code) {
    case CURLE_OPERATION_TIMEDOUT:
    case CURLE_COULDNT_CONNECT:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_SEND_ERROR: return base::ErrorKind::unreachable;
    case CURLE_PARTIAL_FILE:
    case CURLE_RECV_ERROR: return answer_began ? base::ErrorKind::unreachable : base::ErrorKind::other;
    default: return base::ErrorKind::other;
  }
}

}  // namespace

HttpTransportConfig with_user_agent(HttpTransportConfig config) {
  config.user_agent = kUserAgent;
  return config;
}

void init_http_library() {
  std::call_once(global_init_once, [] { global_init_result = curl_global_init(CURL_GLOBAL_DEFAULT); });
}

base::Result<std::optional<std::string>> HttpBody::next() {
  if (ended_) return std::optional<std::string>();
  auto item = chunks_.receive();
  if (!item) {
    ended_ = true;
    return std::optional<std::string>();
  }
  if (!*item) {
    ended_ = true;
    return base::fail(std::move(item->error()));
  }
  return std::optional<std::string>(std::move(**item));
}

base::Result<std::string> HttpBody::read_all(std::size_t limit) {
  std::string all;
  while (true) {
    auto piece = next();
    if (!piece) return base::fail(std::move(piece.error()));
    if (!*piece) return all;
    if ((*piece)->size() > limit - all.size()) {
      close();
      return base::fail(base::ErrorKind::limit, "response body too large");
    }
    all += **piece;
  }
}

base::Result<std::shared_ptr<HttpTransport>> HttpTransport::build(HttpTransportConfig config,
                                                                  runtime::WorkerPool& pool) {
  init_http_library();
  if (global_init_result != CURLE_OK) return base::fail(curl_easy_strerror(global_init_result));
  std::shared_ptr<HttpTransport> client(new HttpTransport(std::move(config), pool));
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

HttpTransport::~HttpTransport() {
  for (void* handle : idle_) curl_easy_cleanup(static_cast<CURL*>(handle));
}

void* HttpTransport::take_handle() {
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

void HttpTransport::return_handle(void* handle) {
  std::lock_guard lock(mutex_);
  idle_.push_back(handle);
}

base::Result<HttpResponse> HttpTransport::send(HttpRequest request) {
  auto head = std::make_shared<Head>();
  runtime::Channel<base::Result<std::string>> channel(kBodyChunks);
  auto run = [self = shared_from_this(), head, body = std::move(channel.sender),
              request = std::make_shared<HttpRequest>(std::move(request))]() mutable {
    CURL* handle = static_cast<CURL*>(self->take_handle());
    if (handle == nullptr) {
      head->publish(0, {}, base::Error{base::ErrorKind::other,
                                       std::string(kConnectionFailed) + curl_easy_strerror(CURLE_OUT_OF_MEMORY)});
      return;
    }
    // The handle keeps its connection cache across the reset; everything else is set again per request.
    curl_easy_reset(handle);
    Transfer transfer;
    transfer.handle = handle;
    transfer.head = head.get();
    transfer.body = &body;
    transfer.source = &request->source;
    transfer.idle_limit = self->config_.idle_limit;
    HeaderList headers;
    char error_buffer[CURL_ERROR_SIZE] = {};
    CURLcode code = apply_config(handle, self->config_);
    auto set = [&](CURLoption option, auto value) {
      if (code == CURLE_OK) code = curl_easy_setopt(handle, option, value);
    };
    set(CURLOPT_ERRORBUFFER, error_buffer);
    set(CURLOPT_URL, request->url.c_str());
    set(CURLOPT_BUFFERSIZE, static_cast<long>(kBodyPieceBytes));
    set(CURLOPT_WRITEFUNCTION, &pass_body);
    set(CURLOPT_WRITEDATA, static_cast<void*>(&transfer));
    set(CURLOPT_HEADERFUNCTION, &collect_header);
    set(CURLOPT_HEADERDATA, static_cast<void*>(&transfer));
    set(CURLOPT_NOPROGRESS, 0L);
    set(CURLOPT_XFERINFOFUNCTION, &watch_progress);
    set(CURLOPT_XFERINFODATA, static_cast<void*>(&transfer));

    const bool from_source = static_cast<bool>(request->source);
    const bool has_body =
        from_source || !request->body.empty() || request->method == "PUT" || request->method == "POST";
    if (request->method == "HEAD") {
      set(CURLOPT_NOBODY, 1L);
    } else if (from_source) {
      set(CURLOPT_UPLOAD, 1L);
      set(CURLOPT_READFUNCTION, &read_source);
      set(CURLOPT_READDATA, static_cast<void*>(&transfer));
      set(CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(request->source_size));
      if (request->method != "PUT") set(CURLOPT_CUSTOMREQUEST, request->method.c_str());
    } else if (request->method != "GET" || has_body) {
      set(CURLOPT_CUSTOMREQUEST, request->method.c_str());
    }
    if (has_body && !from_source) {
      set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request->body.size()));
      set(CURLOPT_POSTFIELDS, request->body.data());
    }
    bool headers_ok = true;
    if (has_body) {
      // libcurl would add a form content type and a 100-continue wait for a body; the caller decides both.
      headers_ok = headers.append("Content-Type:") && headers.append("Expect:");
    }
    for (const auto& [name, value] : request->headers) {
      headers_ok = headers_ok && headers.append(value.empty() ? name + ";" : name + ": " + value);
    }
    if (!headers_ok && code == CURLE_OK) code = CURLE_OUT_OF_MEMORY;
    set(CURLOPT_HTTPHEADER, headers.list);

    if (code == CURLE_OK) code = curl_easy_perform(handle);
    // What came before the end or a failure reaches the reader first, as it came.
    if (!transfer.reader_gone && !transfer.hand_over()) transfer.reader_gone = true;
    std::optional<base::Error> failure;
    if (code != CURLE_OK && !transfer.reader_gone) {
      const std::string text = transfer.idle_expired ? std::string(curl_easy_strerror(CURLE_OPERATION_TIMEDOUT))
                                                     : curl_error_text(code, error_buffer);
      failure = base::Error{transfer.idle_expired ? base::ErrorKind::unreachable
                                                  : error_kind(code, transfer.head_published),
                            std::string(kConnectionFailed) + text};
    }
    if (failure) {
      head->publish(0, {}, failure);
      body.send(base::fail(std::move(*failure)));
    } else {
      transfer.publish_head();
    }
    body.close();
    // The handle must not keep pointers into this call's buffers and lists.
    curl_easy_setopt(handle, CURLOPT_HTTPHEADER, static_cast<curl_slist*>(nullptr));
    curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, static_cast<char*>(nullptr));
    self->return_handle(handle);
  };
  if (!pool_.post(std::move(run))) {
    return base::fail(base::ErrorKind::other, std::string(kConnectionFailed) + "the program is shutting down");
  }
  std::unique_lock lock(head->mutex);
  head->ready_changed.wait(lock, [&] { return head->ready; });
  if (head->failure) return base::fail(std::move(*head->failure));
  return HttpResponse{head->status, std::move(head->headers), HttpBody(std::move(channel.receiver))};
}

}  // namespace remote
