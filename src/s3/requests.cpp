/*
 * Turns one S3 operation into a signed exchange, and its answer into a value or a `base::Error`
 * that callers sort by kind. A caller builds a request with `make_request` and hands it to
 * `send_signed`, which signs it, sends it and sorts the status; a 2xx answer comes back with its
 * body still to be read or closed. A refusal is read through `read_body` for its error code, and
 * the message joins status, code and region. `connected` sits behind a shared pointer, so a call
 * on a const `Bucket` changes it for the copies too.
 */
#include "s3/requests.h"

#include <curl/curl.h>

#include <algorithm>
#include <charconv>
#include <strings.h>
#include <utility>

#include "base/unicode.h"
#include "remote/xml.h"

namespace s3 {
namespace {

constexpr std::string_view kNamespace = "http://s3.amazonaws.com/doc/2006-03-01/";
// `body_failure` cuts this from the client's text, so that its own "S3 connection failed: " is not
// followed by a second introduction.
constexpr std::string_view kTransportPrefix = "HTTP connection failed: ";

bool is_alphanumeric(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// The code ends up in a message shown to the user, so only 1 to 63 ASCII letters and digits pass:
// "NoSuchKey" is kept, "No Such Key" gives none.
std::optional<std::string> usable_code(std::string_view text) {
  if (text.empty() || text.size() > 63 || !std::all_of(text.begin(), text.end(), is_alphanumeric)) return {};
  return std::string(text);
}

// As strict as `usable_code`, but with "-" allowed: "eu-west-1" passes, while "eu west" gives none
// and the message then leaves the region out.
std::optional<std::string> usable_region(const std::optional<std::string>& value) {
  if (!value || value->empty() || value->size() > 63 || !is_header_text(*value)) return {};
  if (!std::all_of(value->begin(), value->end(), [](char c) { return is_alphanumeric(c) || c == '-'; })) return {};
  return value;
}

// Any step that fails gives none instead of an error, so a malformed document cannot hide the HTTP
// status it came with. `allow_unqualified` matters because S3 error documents usually carry no
// namespace.
std::optional<std::string> error_code(std::string_view body) {
  if (body.empty() || !base::is_valid_utf8(body)) return {};
  auto document = remote::parse_xml_document(body, kNamespace, "Error", /*allow_unqualified=*/true);
  if (!document) return {};
  auto code = document->child_text("Code");
  if (!code) return {};
  return usable_code(*code);
}

// With one of these codes the credentials themselves were refused, so `send_signed` reports
// `permission` and clears `connected` whatever the status, for example on a 400 with
// "ExpiredToken".
bool is_authentication_code(const std::optional<std::string>& code) {
  return code && (*code == "InvalidAccessKeyId" || *code == "SignatureDoesNotMatch" || *code == "ExpiredToken" ||
                  *code == "InvalidToken");
}

// 412 answers a failed If-Match as well as a failed If-None-Match, so a DELETE of an object that
// changed also arrives as `already_exists`.
base::ErrorKind status_kind(long status) {
  if (status == 404) return base::ErrorKind::not_found;
  if (status == 401 || status == 403) return base::ErrorKind::permission;
  if (status == 409 || status == 412) return base::ErrorKind::already_exists;
  return base::ErrorKind::other;
}

}  // namespace

// Bytes from 0x80 up fail, so text outside ASCII is refused. An empty value passes; a caller that
// needs content must check for it.
bool is_header_text(std::string_view value) {
  return std::all_of(value.begin(), value.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte == '\t' || (byte >= 0x20 && byte <= 0x7E);
  });
}

// The sign is removed first because `from_chars` takes no plus: "+42" gives 42, while "++42", "-1"
// and "" give none.
std::optional<std::uint64_t> parse_decimal_size(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) return {};
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // 18446744073709551615 is the largest text value that passes; one more is reported as out of
  // range and gives none, not a wrapped number.
  if (error != std::errc() || end != text.data() + text.size()) return {};
  return value;
}

base::Error body_failure(const std::shared_ptr<std::atomic<bool>>& connected, const base::Error& error) {
  connected->store(false);
  std::string_view text = error.message;
  if (text.starts_with(kTransportPrefix)) text.remove_prefix(kTransportPrefix.size());
  return {error.kind, "S3 connection failed: " + std::string(text)};
}

std::string status_message(long status, const std::optional<std::string>& code,
                           const std::optional<std::string>& region) {
  std::string explanation;
  // Codes are tested before the status, since a 403 with "SignatureDoesNotMatch" needs other
  // advice than a plain 403. Status 404, code "NoSuchBucket" and region "eu-west-1" give "S3: HTTP
  // 404 (NoSuchBucket): Bucket or object not found. Bucket region: eu-west-1."
  if (code && (*code == "ExpiredToken" || *code == "InvalidToken")) {
    explanation = "The session token expired or is invalid. Update credentials in Edit Server.";
  } else if (code && (*code == "InvalidAccessKeyId" || *code == "SignatureDoesNotMatch")) {
    explanation = "Authentication failed. Check the access key, secret key, region and system clock.";
  } else if (status == 401 || status == 403) {
    explanation = "Access denied. Check credentials and bucket permissions.";
  } else if (status == 404) {
    explanation = "Bucket or object not found.";
  } else if (status == 409 || status == 412) {
    explanation = "Destination already exists or the object changed. No overwrite was attempted.";
  } else if (status >= 300 && status <= 399) {
    explanation = "The endpoint redirects. Enter the bucket's final regional endpoint; redirects are not followed.";
  } else {
    explanation = "Check the S3 endpoint, region and permissions.";
  }
  std::string message = "S3: HTTP " + std::to_string(status);
  if (code) message += " (" + *code + ")";
  message += ": " + explanation;
  if (region) message += " Bucket region: " + *region + ".";
  return message;
}

base::Result<remote::HttpResponse> send_signed(const Bucket& bucket, base::Result<remote::HttpRequest> request,
                                               std::string_view payload_hash) {
  // A builder's failure passed in as `request` ends here, before anything is signed or sent, and
  // leaves `connected` as it was.
  if (!request) return base::fail(base::ErrorKind::invalid_input, "S3: invalid request: " + request.error().message);
  if (auto signed_request = sign_request(*request, bucket.connection, bucket.secret_key.view(),
                                         bucket.session_token.view(), payload_hash, bucket.clock);
      !signed_request) {
    return base::fail(std::move(signed_request.error()));
  }
  auto response = bucket.client->send(std::move(*request));
  if (!response) {
    bucket.connected->store(false);
    return base::fail(response.error().kind, "S3 connection failed: " + response.error().message);
  }
  const long status = response->status;
  if (status >= 200 && status <= 299) {
    bucket.connected->store(true);
    return response;
  }
  const auto region = usable_region(header_value(response->headers, "x-amz-bucket-region"));
  // A body that breaks off or exceeds the limit costs only the code; the refusal is still reported
  // by its status. A break also clears `connected`, through `body_failure`.
  const auto body = read_body(bucket, response->body, kErrorBodyLimit);
  const auto code = body ? error_code(*body) : std::nullopt;
  if (status == 401 || status == 403 || is_authentication_code(code)) bucket.connected->store(false);
  const base::ErrorKind kind = is_authentication_code(code) ? base::ErrorKind::permission : status_kind(status);
  return base::fail(kind, status_message(status, code, region));
}

base::Result<std::string> read_body(const Bucket& bucket, remote::HttpBody& body, std::size_t limit) {
  std::string all;
  while (true) {
    auto piece = body.next();
    if (!piece) return base::fail(body_failure(bucket.connected, piece.error()));
    if (!*piece) return all;
    // `all` never grows past `limit`, so the subtraction cannot wrap. With a limit of 10 and 8
    // bytes held, a piece of 2 is appended and a piece of 3 closes the body and fails.
    if ((*piece)->size() > limit - all.size()) {
      body.close();
      return base::fail(base::ErrorKind::limit, "S3: server response is too large");
    }
    all += **piece;
  }
}

// The first match wins when a header is repeated. The lengths must be equal because `strncasecmp`
// compares only the given count and would take "etag-extra" for "etag".
std::optional<std::string> header_value(const remote::HttpHeaders& headers, std::string_view name) {
  for (const auto& [key, value] : headers) {
    if (key.size() == name.size() && strncasecmp(key.data(), name.data(), name.size()) == 0) return value;
  }
  return {};
}

// `path` is stored as given, trailing slash included; only the name is trimmed. "/docs/.cache/"
// gives the name ".cache" and a hidden entry, and the root keeps "/" as its name.
vfs::FileMeta entry_meta(const std::string& path, bool is_dir, std::uint64_t size,
                         std::optional<std::int64_t> modified, std::optional<std::string> etag) {
  std::string_view trimmed = path;
  while (trimmed.size() > 1 && trimmed.ends_with('/')) trimmed.remove_suffix(1);
  std::string name = "/";
  if (trimmed != "/") name = std::string(trimmed.substr(trimmed.rfind('/') + 1));
  vfs::FileMeta meta;
  meta.hidden = name.starts_with('.');
  meta.name = std::move(name);
  meta.path = path;
  meta.is_dir = is_dir;
  meta.size = size;
  meta.modified = modified;
  meta.version_tag = std::move(etag);
  return meta;
}

// An answer to HEAD has no body, so a refusal carries no error document and its kind follows from
// the status. Callers look for a folder instead when that kind is `not_found`.
base::Result<vfs::FileMeta> head_object(const Bucket& bucket, const std::string& path) {
  auto key = object_key(bucket.connection, path);
  if (!key) return base::fail(std::move(key.error()));
  auto url = object_url(bucket.connection, *key);
  if (!url) return base::fail(std::move(url.error()));
  auto response = send_signed(bucket, make_request("HEAD", std::move(*url)), kEmptyPayloadHash);
  if (!response) return base::fail(std::move(response.error()));
  response->body.close();
  const auto length = header_value(response->headers, "content-length");
  // A missing or unreadable length fails the call; taken as 0 it would pass for an empty object.
  const auto size = length && is_header_text(*length) ? parse_decimal_size(*length) : std::nullopt;
  if (!size) return base::fail("S3: object response has no valid size");
  std::optional<std::int64_t> modified;
  if (const auto date = header_value(response->headers, "last-modified"); date && is_header_text(*date)) {
    // `curl_getdate` answers -1 for a date it cannot parse, and the entry then has no time.
    // Seconds are stored as milliseconds: 10 becomes 10000.
    const time_t seconds = curl_getdate(date->c_str(), nullptr);
    if (seconds != -1) modified = static_cast<std::int64_t>(seconds) * 1000;
  }
  std::optional<std::string> etag = header_value(response->headers, "etag");
  if (etag && !is_header_text(*etag)) etag.reset();
  return entry_meta(path, path.ends_with('/'), *size, modified, std::move(etag));
}

remote::HttpRequest make_request(std::string method, std::string url) {
  remote::HttpRequest request;
  request.method = std::move(method);
  request.url = std::move(url);
  return request;
}

// If-Match compares strongly, so a weak tag such as W/"abc" would never match and cannot guard a
// DELETE.
bool is_strong_etag(std::string_view etag) { return !etag.empty() && !etag.starts_with("W/"); }

}  // namespace s3
