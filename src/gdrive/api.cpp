/*
 * Sends Drive requests and turns what comes back into an answer or a sentence for the user. `send`
 * gets a token, builds the request from the recipe and sorts the outcome: a success goes back with
 * its body unread, a first 401 drops the token and goes round again, and a failure that may pass
 * waits and goes round while the request's `Resend` allows it. The retry count lives inside one
 * call of `send`. The encoders build URLs and forms and need no client.
 */
#include "gdrive/api.h"

#include <algorithm>
#include <random>
#include <string>
#include <utility>

#include "base/unicode.h"

namespace gdrive::api {
namespace {

constexpr std::string_view kHex = "0123456789ABCDEF";
constexpr std::string_view kTransportPrefix = "HTTP connection failed: ";
constexpr const char* kUnreachable = "Google Drive cannot be reached. Check the network connection";

bool is_alnum(unsigned char byte) {
  return (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') || (byte >= '0' && byte <= '9');
}

// Each half of the byte indexes `kHex`: 0xE9 gives 14 and 9, so "%E9". The parameter is unsigned
// because a negative `char` would index out of range.
void append_escaped(std::string& out, unsigned char byte) {
  out += '%';
  out += kHex[byte >> 4];
  out += kHex[byte & 0x0f];
}

/// The random part of a retry's delay, so that clients refused together do not return together.
std::uint16_t random_u16() {
  // One engine per thread, seeded on that thread's first use, so concurrent calls need no lock.
  thread_local std::mt19937 engine{std::random_device{}()};
  return static_cast<std::uint16_t>(engine());
}

/// Whether the failure happened before any byte of the request could reach Google.
bool nothing_sent(const base::Error& error) {
  return error.kind == base::ErrorKind::refused || error.kind == base::ErrorKind::unknown_host;
}

bool may_resend_after_failure(Resend resend, const base::Error& error) {
  return resend == Resend::repeatable ? is_connection_failure(error) : nothing_sent(error);
}

bool may_resend_after_status(Resend resend, long status, std::string_view reason) {
  if (!is_retryable(status, reason)) return false;
  // Here a 403 is already known to be a rate limit, so what `before_acting` gives up on is 5xx: a
  // 503 may arrive after the item was made.
  return resend == Resend::repeatable || status == 429 || status == 403;
}

/// The whole body of a failed answer as text; unreadable or too long counts as empty.
std::string error_body(remote::HttpResponse& answer) {
  auto body = answer.body.read_all(kErrorBodyLimit);
  if (!body) return {};
  return base::is_valid_utf8(*body) ? std::move(*body) : base::to_display_utf8(*body);
}

}  // namespace

std::string form_encode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (is_alnum(byte) || c == '*' || c == '-' || c == '.' || c == '_') out += c;
    else if (c == ' ') out += '+';
    else append_escaped(out, byte);
  }
  return out;
}

std::string form_body(const QueryPairs& pairs) {
  std::string out;
  for (const auto& [key, value] : pairs) {
    if (!out.empty()) out += '&';
    out += form_encode(key);
    out += '=';
    out += form_encode(value);
  }
  return out;
}

std::string path_segment(std::string_view text) {
  std::string out;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (is_alnum(byte) || c == '-' || c == '.' || c == '_' || c == '~') out += c;
    else append_escaped(out, byte);
  }
  // "." and ".." are dot segments to a URL parser even when written as they are: escape them.
  if (out == "." || out == "..") {
    std::string escaped;
    for (const char c : out) append_escaped(escaped, static_cast<unsigned char>(c));
    return escaped;
  }
  return out;
}

std::string with_query(std::string url, const QueryPairs& query) {
  if (query.empty()) return url;
  // `url` must not carry a query of its own: the "?" is added without looking for one.
  return url + '?' + form_body(query);
}

base::Result<std::shared_ptr<remote::HttpTransport>> build_client(runtime::WorkerPool& pool) {
  auto client = remote::HttpTransport::build(remote::with_user_agent({}), pool);
  if (!client) return base::fail("cannot start a secure connection: " + client.error().message);
  return client;
}

ErrorDetail parse_error(std::string_view body) {
  auto error = read_record<ApiError>(body);
  if (!error) return {};
  ErrorDetail detail;
  detail.message = std::move(error->error.message);
  // The first entry alone supplies the reason. With no entries it stays empty, and a 403 is then
  // not retried.
  if (!error->error.errors.empty()) detail.reason = std::move(error->error.errors.front().reason);
  return detail;
}

bool is_retryable(long status, std::string_view reason) {
  if (status == 429 || status >= 500) return true;
  return status == 403 && (reason == "rateLimitExceeded" || reason == "userRateLimitExceeded");
}

std::chrono::milliseconds retry_delay(std::uint32_t retries) {
  // `send` passes 0 to 3, giving bases of 500, 1000, 2000 and 4000 ms; the cap holds the base at
  // 16000 ms from 5 up.
  const std::uint32_t shift = std::min<std::uint32_t>(retries, 5);
  return std::chrono::milliseconds((500LL << shift) + random_u16() % 500);
}

DriveError error_message(long status, std::string_view reason, std::string_view message) {
  if (status == 401) {
    return {DriveErrorKind::SignInExpired,
            "Google Drive sign-in has expired or was revoked. Sign in again from Edit Server"};
  }
  if (status == 404) return {DriveErrorKind::NotFound, "It is no longer in Google Drive, or this account cannot see it"};
  // The kind follows the status and the sentence follows the reason: full storage answered with
  // 403 is `Permission` with the storage sentence. A known reason wins over Google's message, and
  // the bare number is the last resort.
  const DriveErrorKind kind = status == 403 ? DriveErrorKind::Permission : DriveErrorKind::Other;
  if (reason == "storageQuotaExceeded" || reason == "teamDriveFileLimitExceeded") {
    return {kind, "Google Drive storage is full"};
  }
  if (reason == "insufficientPermissions" || reason == "insufficientFilePermissions") {
    return {kind, "This Google account may view this item but not change it"};
  }
  if (!message.empty()) return {kind, "Google Drive: " + std::string(message)};
  return {kind, "Google Drive answered with error " + std::to_string(status)};
}

bool is_connection_failure(const base::Error& error) {
  return error.kind == base::ErrorKind::unreachable || nothing_sent(error);
}

DriveError network_error_message(const base::Error& error) {
  if (is_connection_failure(error)) return {DriveErrorKind::Network, kUnreachable};
  std::string_view text = error.message;
  if (text.starts_with(kTransportPrefix)) text.remove_prefix(kTransportPrefix.size());
  return {DriveErrorKind::Network, "Google Drive connection failed: " + std::string(text)};
}

DriveResult<remote::HttpResponse> send(DriveClient& client, const Recipe& recipe) {
  std::uint32_t retries = 0;
  bool refreshed = false;
  // Waits out the back-off before the next counted send; false when the client was closed meanwhile.
  auto back_off = [&] {
    if (!client.sleep(retry_delay(retries))) return false;
    ++retries;
    return true;
  };
  for (;;) {
    auto token = access_token(client);
    if (!token) return drive_fail(std::move(token.error()));
    // The recipe runs on every pass because the fields below are moved out of the request; the
    // headers also start without the previous pass's token.
    Request request = recipe();
    remote::HttpRequest http;
    http.method = std::move(request.method);
    http.url = with_query(std::move(request.url), request.query);
    http.headers = std::move(request.headers);
    http.headers.emplace_back("Authorization", "Bearer " + *token);
    http.body = std::move(request.body);
    auto answer = client.web_client().send(std::move(http));
    if (!answer) {
      // `back_off` stands last because it sleeps and counts, so it runs only when a resend is
      // allowed. On the fifth counted send `retries` is 4, and 4 + 1 < 5 fails, so that error is
      // returned. If the client is closed during the wait, the error at hand is returned too.
      if (may_resend_after_failure(request.resend, answer.error()) && retries + 1 < kMaxAttempts && back_off()) {
        continue;
      }
      return drive_fail(network_error_message(answer.error()));
    }
    const long status = answer->status;
    if ((status >= 200 && status <= 299) || status == 308) return std::move(*answer);
    // A second 401 falls through to the sign-in sentence, since 401 is not retryable. This resend
    // leaves `retries` alone, so one call makes at most six sends.
    if (status == 401 && !refreshed) {
      refreshed = true;
      answer->body.close();
      forget_access_token(client, *token);
      continue;
    }
    // The body has to be read before the retry decision, as only its reason tells a rate-limit 403
    // from a refused permission.
    const ErrorDetail detail = parse_error(error_body(*answer));
    if (may_resend_after_status(request.resend, status, detail.reason) && retries + 1 < kMaxAttempts && back_off()) {
      continue;
    }
    return drive_fail(error_message(status, detail.reason, detail.message));
  }
}

namespace detail {

DriveResult<std::string> read_record_body(remote::HttpResponse& answer) {
  auto body = answer.body.read_all(kRecordBodyLimit);
  if (!body) return drive_fail(network_error_message(body.error()));
  return std::move(*body);
}

DriveError decoding_failure() {
  return {DriveErrorKind::Network, "Google Drive connection failed: error decoding response body"};
}

}  // namespace detail
}  // namespace gdrive::api
