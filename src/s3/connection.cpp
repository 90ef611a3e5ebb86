/*
 * Turns a bucket form into a normalized connection and ties it to its saved secrets.
 * `validate_input` checks and normalizes the fields, then hashes the non-secret ones into the
 * target, the identifier a saved record is looked up by. Loading a saved record and resolving a
 * form both go through it, so a stored record is held to the same rules as typed input. One path
 * rule, `check_location_path`, serves the endpoint path, the prefix and the object keys.
 */
#include "s3/connection.h"

#include <utility>

#include "base/json_write.h"
#include "base/path_segments.h"
#include "base/percent_encoding.h"
#include "base/unicode.h"
#include "remote/url.h"

namespace s3 {
namespace {

constexpr const char* kBadBucket =
    "S3: enter a general purpose bucket name (3\u201363 lowercase letters, digits, dots or hyphens)";
constexpr const char* kBadSecret = "S3: invalid access key or session token";
constexpr const char* kBadPath =
    "S3: keys with empty, dot or control-character path components cannot be represented in this folder view";

tl::unexpected<base::Error> refuse(std::string message) {
  return base::fail(base::ErrorKind::invalid_input, std::move(message));
}

bool valid_bucket(std::string_view bucket) {
  if (bucket.size() < 3 || bucket.size() > 63) return false;
  for (const char c : bucket) {
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '-')) return false;
  }
  const auto edge = [](char c) { return c == '.' || c == '-'; };
  if (edge(bucket.front()) || edge(bucket.back())) return false;
  if (bucket.find("..") != std::string_view::npos) return false;
  // The suffix `--x-s3` marks directory buckets, which are not general purpose ones.
  return !(bucket.size() >= 6 && bucket.ends_with("--x-s3"));
}

bool valid_region(std::string_view region) {
  if (region.empty()) return false;
  for (const char c : region) {
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-')) return false;
  }
  return true;
}

// A "/" separates the fields of the credential in an AWS request signature, so a key that contains
// one is refused.
bool valid_access_key(std::string_view key) {
  if (key.empty() || !base::is_valid_utf8(key) || key.find('/') != std::string_view::npos) return false;
  return !base::has_white_space_or_control(key);
}

base::Result<std::string> normalize_endpoint(std::string_view typed, std::string_view region) {
  std::string text(base::trim_white_space(typed));
  // The region becomes part of the host name here, so `validate_input` checks its characters
  // before it calls this function.
  if (text.empty()) text = default_endpoint(region);
  auto url = remote::parse_url(text);
  if (!url) return refuse("S3: enter an HTTP(S) endpoint address");
  if (!remote::is_plain_http_address(*url)) {
    return refuse("S3: endpoint must be HTTP(S), without embedded credentials, a query or a fragment");
  }
  // With one form for the path's end, an address typed with or without the last "/" leads to the
  // same target.
  remote::end_path_with_one_slash(*url);
  // The path rule is applied to the decoded text, so "/a%2F%2Fb" is refused just as "/a//b" is.
  // The decoded copy serves the check only; the result is serialized from the URL itself.
  const std::string decoded = *base::percent_decode(url->path, base::BadEscapes::kept);
  if (!base::is_valid_utf8(decoded)) return refuse("S3: invalid endpoint path");
  if (auto checked = check_location_path(decoded); !checked) return base::fail(std::move(checked.error()));
  return url->serialize();
}

// Outer slashes are dropped and one is put back at the end: "//photos/2024//" becomes
// "photos/2024/", while "" and "/" both become "". A double slash inside, as in "a//b", is
// refused.
base::Result<std::string> normalize_prefix(std::string_view prefix) {
  while (prefix.starts_with('/')) prefix.remove_prefix(1);
  while (prefix.ends_with('/')) prefix.remove_suffix(1);
  if (auto checked = check_location_path("/" + std::string(prefix)); !checked) {
    return base::fail(std::move(checked.error()));
  }
  return prefix.empty() ? std::string() : std::string(prefix) + "/";
}

}  // namespace

std::string default_endpoint(std::string_view region) {
  const bool china = region.size() >= 3 && region.starts_with("cn-");
  return "https://s3." + std::string(region) + (china ? ".amazonaws.com.cn/" : ".amazonaws.com/");
}

// The field order and the exact bytes feed the target's hash: change either and existing records
// are no longer found under the computed target. JSON quoting keeps the field borders distinct, so
// "ab","c" and "a","bc" differ. The secrets are left out, so a new session token keeps the same
// target.
std::string identity_text(const Connection& connection) {
  // Every field is valid UTF-8 here, which the JSON string writer keeps byte for byte.
  std::string out = "[";
  base::append_json_string(out, connection.endpoint);
  for (const std::string* field : {&connection.bucket, &connection.region, &connection.prefix, &connection.access_key}) {
    out.push_back(',');
    base::append_json_string(out, *field);
  }
  out.push_back(']');
  return out;
}

// Empty secrets must not be an error here: `resolve_input` first calls this with both empty, just
// to learn the target, and refuses an empty secret key itself.
base::Result<Credentials> validate_input(const ConnectionInput& input, secrets::SecretText secret_key,
                                         secrets::SecretText session_token) {
  if (!base::is_valid_utf8(input.bucket) || !base::is_valid_utf8(input.region)) return refuse(kBadBucket);
  const std::string_view bucket = base::trim_white_space(input.bucket);
  const std::string_view region = base::trim_white_space(input.region);
  if (!valid_bucket(bucket)) return refuse(kBadBucket);
  if (!valid_region(region)) return refuse("S3: enter the bucket region (or the region supplied by your S3 provider)");
  if (!valid_access_key(input.access_key)) return refuse(kBadSecret);
  if (!base::is_clean_text(secret_key.view()) || !base::is_clean_text(session_token.view())) return refuse(kBadSecret);
  if (!base::is_valid_utf8(input.endpoint)) return refuse("S3: enter an HTTP(S) endpoint address");
  auto endpoint = normalize_endpoint(input.endpoint, region);
  if (!endpoint) return base::fail(std::move(endpoint.error()));
  if (!base::is_valid_utf8(input.prefix)) return refuse(kBadPath);
  auto prefix = normalize_prefix(input.prefix);
  if (!prefix) return base::fail(std::move(prefix.error()));

  Connection connection;
  connection.endpoint = std::move(*endpoint);
  connection.bucket = std::string(bucket);
  connection.region = std::string(region);
  connection.prefix = std::move(*prefix);
  connection.access_key = input.access_key;
  connection.temporary = !session_token.empty();
  // Computed after the other fields are set, since the hash covers their normalized values: "
  // photos " and "photos" as the bucket give one target.
  connection.target = "s3:" + secrets::sha256_hex(identity_text(connection));
  return Credentials{std::move(connection), std::move(secret_key), std::move(session_token)};
}

base::Status check_target(std::string_view target) {
  return secrets::check_target(kSavedKind.prefix, kSavedKind.label, target);
}

base::Status check_location_path(std::string_view path) {
  if (!path.starts_with('/') || path.find("//") != std::string_view::npos || !base::is_valid_utf8(path) ||
      base::has_control(path)) {
    return refuse(kBadPath);
  }
  // An object key is taken literally by the service: a dot segment would name another key than it seems.
  if (!base::split_path(path, base::DotSegments::refuse)) return refuse(kBadPath);
  return {};
}

// Prefix "photos/" and key "photos/2024/a.jpg" give "/2024/a.jpg"; a key equal to the prefix gives
// "/". The prefix's closing "/" keeps "photos2/a.jpg" outside, and "photos//a.jpg" is refused
// because its path would begin with "//".
base::Result<std::string> location_path_of_key(std::string_view prefix, std::string_view key) {
  if (!key.starts_with(prefix)) return refuse("S3: object is outside the connection prefix");
  std::string path = "/" + std::string(key.substr(prefix.size()));
  if (auto checked = check_location_path(path); !checked) return base::fail(std::move(checked.error()));
  return path;
}

namespace auth {

base::Result<Credentials> load_connection(secrets::SecretStore& store, std::string_view target) {
  if (auto checked = check_target(target); !checked) return base::fail(std::move(checked.error()));
  return secrets::load_saved<Credentials>(store, kSavedKind, target, [](Credentials saved) {
    // The saved `target` and `temporary` are not carried over; validation derives both anew from
    // the other fields and the token.
    const ConnectionInput input{std::move(saved.connection.endpoint), std::move(saved.connection.bucket),
                                std::move(saved.connection.region), std::move(saved.connection.prefix),
                                std::move(saved.connection.access_key)};
    return validate_input(input, std::move(saved.secret_key), std::move(saved.session_token));
  });
}

// Works in two passes: the first finds the target under which missing secrets are saved, the
// second builds the result with the final secrets. An absent secret means "use the saved one",
// whereas a session token given as empty stays empty and makes the connection a non-temporary one.
base::Result<Credentials> resolve_input(secrets::SecretStore& store, const ConnectionInput& input,
                                        std::optional<secrets::SecretText> secret_key,
                                        std::optional<secrets::SecretText> session_token) {
  auto first = validate_input(input, secrets::SecretText(), secrets::SecretText());
  if (!first) return first;
  // The store is read only when a secret is absent; if that read fails, the whole call fails, even
  // when the other secret was given.
  if (!secret_key || !session_token) {
    auto saved = load_connection(store, first->connection.target);
    if (!saved) return base::fail(std::move(saved.error()));
    if (!secret_key) secret_key = std::move(saved->secret_key);
    if (!session_token) session_token = std::move(saved->session_token);
  }
  if (secret_key->empty()) return refuse("S3: enter a secret access key");
  const Connection& normalized = first->connection;
  const ConnectionInput again{normalized.endpoint, normalized.bucket, normalized.region, normalized.prefix,
                              normalized.access_key};
  // The second pass is needed because `temporary` depends on the final token; the first pass, with
  // an empty token, left it false.
  return validate_input(again, std::move(*secret_key), std::move(*session_token));
}

}  // namespace auth
}  // namespace s3
