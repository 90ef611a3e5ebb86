#pragma once
/// The one request loop of the Drive API and what it is built from: the request an operation describes,
/// the retry rule with its back-off, the reading of Google's error bodies, the user's sentences for every
/// failure, and the strict reading of a record answer.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"
#include "gdrive/client.h"
#include "gdrive/records.h"
#include "remote/http_transport.h"
#include "runtime/pool.h"

namespace gdrive::api {

/// A record answer larger than this is refused as unreadable.
inline constexpr std::size_t kRecordBodyLimit = std::size_t{16} << 20;
/// Error and token bodies are read up to this size; a longer one counts as unreadable.
inline constexpr std::size_t kErrorBodyLimit = std::size_t{1} << 20;
/// Counted sends of one call: the first and four retries (a resend after a refused token is not counted).
inline constexpr std::uint32_t kMaxAttempts = 5;

using QueryPairs = std::vector<std::pair<std::string, std::string>>;

/// When the loop may send a request again after a failure.
enum class Resend {
  /// Reading or replacing: sending it twice does what sending it once does. Resent after a connection
  /// failure, a time-out, 429, 5xx and the 403 rate limits.
  repeatable,
  /// Creating (a new item, a copy): a second send after Drive acted would make a duplicate. Resent only when
  /// nothing reached Google (the connection was refused, the host not found) or Google refused before
  /// acting (429, the 403 rate limits); never after a time-out or a 5xx.
  before_acting,
};

/// One attempt's request as an operation describes it. The loop adds the token.
struct Request {
  std::string method = "GET";
  std::string url;
  QueryPairs query;  ///< appended form-encoded, in this order
  remote::HttpHeaders headers;
  std::string body;  ///< held in memory, so every send repeats the same bytes
  Resend resend = Resend::repeatable;
};

/// Builds the request of one attempt; gives the same request every time.
using Recipe = std::function<Request()>;

/// application/x-www-form-urlencoded: letters, digits and "*-._" stay, a space becomes "+", every other
/// byte "%XX" in upper case.
std::string form_encode(std::string_view text);
/// "k=v&k=v" of `pairs` in order, each side form-encoded.
std::string form_body(const QueryPairs& pairs);
/// `text` as one URL path segment: letters, digits and "-._~" stay, every other byte "%XX", so an id can
/// never reach another path.
std::string path_segment(std::string_view text);
/// `url` with `query` appended ("?" then `form_body`); unchanged when `query` is empty.
std::string with_query(std::string url, const QueryPairs& query);

/// The HTTPS client of Google requests: the program's User-Agent, 15 s to connect, a failure after 60 s
/// without a byte moving, no limit on a whole request. "cannot start a secure connection: " and the client
/// library's text when it cannot be built.
[[nodiscard]] base::Result<std::shared_ptr<remote::HttpTransport>> build_client(runtime::WorkerPool& pool);

/// The first reason and the message of an error body; both empty when the text is no such body.
struct ErrorDetail {
  std::string reason;
  std::string message;
};
ErrorDetail parse_error(std::string_view body);

/// 429, any status from 500 up, and 403 with the reason "rateLimitExceeded" or "userRateLimitExceeded".
bool is_retryable(long status, std::string_view reason);

/// The wait before retry `retries` + 1: 500 ms doubled `retries` times (at most 5) plus 0 to 499 ms at random.
std::chrono::milliseconds retry_delay(std::uint32_t retries);

/// The user's sentence and kind for a failed answer.
DriveError error_message(long status, std::string_view reason, std::string_view message);

/// Whether the transport failed before any answer in a way that may pass: no connection, or a time-out
/// (the connect limit or the idle limit).
bool is_connection_failure(const base::Error& error);

/// `Network`: "Google Drive cannot be reached. Check the network connection" for a connection failure or a
/// time-out, else "Google Drive connection failed: " and the transport's own description.
DriveError network_error_message(const base::Error& error);

/// Sends the request that `recipe` builds with the account's access token, resending once at once after a
/// first 401 (with a fresh token), and waiting and resending after failures that may pass, as the request's
/// `Resend` allows, for at most `kMaxAttempts` counted sends. Answers the first answer whose status is
/// 200-299 or 308, its body unread, or the `DriveError` of the last failure.
[[nodiscard]] DriveResult<remote::HttpResponse> send(DriveClient& client, const Recipe& recipe);

/// The record that a successful answer's body holds, read whole (up to `kRecordBodyLimit`). Any failure is a
/// `Network` failure: "Google Drive connection failed: error decoding response body" for a body that is not
/// the record. Never retried.
template <class Record>
[[nodiscard]] DriveResult<Record> read_json(remote::HttpResponse& answer);

namespace detail {
DriveResult<std::string> read_record_body(remote::HttpResponse& answer);
DriveError decoding_failure();
}  // namespace detail

template <class Record>
DriveResult<Record> read_json(remote::HttpResponse& answer) {
  auto body = detail::read_record_body(answer);
  if (!body) return drive_fail(std::move(body.error()));
  auto record = read_record<Record>(*body);
  if (!record) return drive_fail(detail::decoding_failure());
  return std::move(*record);
}

}  // namespace gdrive::api
