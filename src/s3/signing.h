#pragma once
/// Object keys, request URLs and AWS Signature Version 4 for the S3 location.
///
/// Every request names its object path-style (endpoint, then bucket, then key) and is signed in the
/// "authorization" header with the real SHA-256 of its body; the canonical URI is the path exactly as sent.
/// The signing core takes every input (method, path, query, headers, payload hash, region, service, time),
/// so it computes AWS's published cases as well as our own requests.

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "remote/http_transport.h"
#include "s3/connection.h"

namespace s3 {

/// The SHA-256 of empty input: the payload hash of every request without a body.
inline constexpr std::string_view kEmptyPayloadHash =
    "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

/// The time a request is signed at; tests inject a fixed one.
using SigningClock = std::function<std::chrono::system_clock::time_point()>;

/// The connection prefix followed by `path` without its leading "/", after `check_location_path` (whose
/// message is the refusal).
[[nodiscard]] base::Result<std::string> object_key(const Connection& connection, std::string_view path);

/// The URL of the bucket (no key) or of one object: the endpoint's path, the bucket and the key, each
/// segment in unreserved encoding. "S3: invalid endpoint" when the endpoint does not parse.
[[nodiscard]] base::Result<std::string> object_url(const Connection& connection,
                                                   const std::optional<std::string>& key);

/// Lower-case hexadecimal SHA-256 of `bytes`.
std::string sha256_hex(std::string_view bytes);

/// The inputs of one signature. `headers` are the request's headers with lower-case names.
struct SigningInput {
  std::string_view method;
  std::string_view path;   ///< as sent, already percent-encoded
  std::string_view query;  ///< without "?", empty when none
  const remote::HttpHeaders* headers = nullptr;
  std::string_view payload_hash;
  std::string_view region;
  std::string_view service;
  std::string_view timestamp;  ///< "%Y%m%dT%H%M%SZ"
  std::string_view access_key;
  std::string_view secret_key;
};

/// What a signature is made of, kept for the tables that check each step.
struct SignedParts {
  std::string canonical_request;
  std::string string_to_sign;
  std::string signed_headers;  ///< names joined with ";"
  std::string signature;       ///< 64 lower-case hexadecimal digits
  std::string authorization;   ///< the value of the "authorization" header
};

/// The canonical query of a URL query: pairs decoded as form data, encoded again unreserved, sorted.
std::string canonical_query(std::string_view query);

/// Signs as Signature Version 4 does. A header value with a byte other than TAB or 0x20 to 0x7E fails with
/// "S3: invalid header"; an authorization value that is no valid header value with "S3: invalid access key".
/// Headers named "user-agent", "content-length" and "authorization" are not signed; the values of one name
/// are joined with "," under one entry, in their order.
[[nodiscard]] base::Result<SignedParts> sign_parts(const SigningInput& input);

/// The signing half of a request of `connection`: sets "host", "x-amz-date", "x-amz-content-sha256", the
/// session token when there is one, and "authorization", reading `clock` once.
[[nodiscard]] base::Status sign_request(remote::HttpRequest& request, const Connection& connection,
                                        std::string_view secret_key, std::string_view session_token,
                                        std::string_view payload_hash, const SigningClock& clock);

}  // namespace s3
