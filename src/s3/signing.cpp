/*
 * Turns location paths into object keys and URLs, and signs requests with AWS Signature Version 4.
 * `sign_request` serves a real request: it reads the clock, sets the headers to be signed and
 * hands everything to `sign_parts`, which only computes. That one builds the canonical request,
 * hashes it into the string to sign, derives a key for the day, region and service, and returns
 * the text of each step. The signed headers must be in place before `sign_parts` runs, since a
 * later change would no longer match the signature; `sign_request` adds only "authorization"
 * afterwards.
 */
#include "s3/signing.h"

#include <openssl/evp.h>
#include <openssl/params.h>
#include <strings.h>

#include <algorithm>
#include <array>
#include <ctime>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "base/percent_encoding.h"
#include "base/unicode.h"
#include "remote/url.h"

namespace s3 {
namespace {

std::string encode_unreserved(std::string_view bytes) { return base::percent_encode(bytes, base::Slashes::encoded); }

// The high half of a byte comes first: 0x4F gives "4f".
std::string hex(const unsigned char* data, std::size_t size) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(size * 2);
  for (std::size_t i = 0; i < size; ++i) {
    out.push_back(kDigits[data[i] >> 4]);
    out.push_back(kDigits[data[i] & 0xF]);
  }
  return out;
}

using Digest = std::array<unsigned char, 32>;

// HMAC-SHA-256 through OpenSSL's MAC interface; keys longer than a block are hashed by it as RFC 2104 says.
Digest hmac(std::string_view key, std::string_view message) {
  Digest out{};
  std::unique_ptr<EVP_MAC, decltype(&EVP_MAC_free)> mac(EVP_MAC_fetch(nullptr, "HMAC", nullptr), &EVP_MAC_free);
  std::unique_ptr<EVP_MAC_CTX, decltype(&EVP_MAC_CTX_free)> context(EVP_MAC_CTX_new(mac.get()), &EVP_MAC_CTX_free);
  // A writable array, because OpenSSL's parameter constructor takes a plain char pointer; the size
  // 0 passed with it makes OpenSSL measure the string itself.
  char digest_name[] = "SHA256";
  const OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string("digest", digest_name, 0), OSSL_PARAM_construct_end()};
  std::size_t length = 0;
  EVP_MAC_init(context.get(), reinterpret_cast<const unsigned char*>(key.data()), key.size(), params);
  EVP_MAC_update(context.get(), reinterpret_cast<const unsigned char*>(message.data()), message.size());
  EVP_MAC_final(context.get(), out.data(), &length, out.size());
  return out;
}

// Views the digest's raw bytes so that it can be the key of the next `hmac`; the digest must
// outlive the view.
std::string_view as_text(const Digest& digest) {
  return {reinterpret_cast<const char*>(digest.data()), digest.size()};
}

bool is_header_value(std::string_view value) {
  return std::all_of(value.begin(), value.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte == '\t' || (byte >= 0x20 && byte <= 0x7E);
  });
}

// Step 5 of the signing refuses only control characters; UTF-8 in a host name would pass to the server.
bool has_control(std::string_view value) {
  return std::any_of(value.begin(), value.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return (byte < 0x20 && byte != '\t') || byte == 0x7F;
  });
}

// Inner runs of spaces and tabs become one space. A run is only noted when met and written before
// the next other character, so leading and trailing runs vanish: "  a \t b " gives "a b".
std::string collapse_white_space(std::string_view value) {
  std::string out;
  bool pending_space = false;
  for (const char c : value) {
    if (c == ' ' || c == '\t') {
      pending_space = !out.empty();
      continue;
    }
    if (pending_space) out.push_back(' ');
    pending_space = false;
    out.push_back(c);
  }
  return out;
}

// Changes ASCII letters only and does not depend on the locale.
std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// The bytes as UTF-8, each byte that starts no valid sequence replaced by U+FFFD.
std::string valid_utf8(std::string_view bytes) {
  std::string out;
  std::size_t i = 0;
  while (i < bytes.size()) {
    const auto lead = static_cast<unsigned char>(bytes[i]);
    // The lead byte tells the length: 0xE2 shifted right by 4 is 14, so three bytes. A
    // continuation byte such as 0x82 fits no case and gives 0.
    const std::size_t length = lead < 0x80 ? 1 : (lead >> 5) == 6 ? 2 : (lead >> 4) == 14 ? 3 : (lead >> 3) == 30 ? 4 : 0;
    if (length > 0 && i + length <= bytes.size() && base::is_valid_utf8(bytes.substr(i, length))) {
      out.append(bytes.substr(i, length));
      i += length;
    } else {
      // Only one byte is skipped, so a cut-off sequence gives one U+FFFD per byte: E2 82 at the
      // end of the input becomes two.
      out += "\xEF\xBF\xBD";
      ++i;
    }
  }
  return out;
}

std::string decode_form(std::string_view text) {
  std::string plus_free(text);
  // Has to come before percent-decoding: a "+" written as "%2B" must stay a plus sign and not turn
  // into a space.
  std::replace(plus_free.begin(), plus_free.end(), '+', ' ');
  return valid_utf8(*base::percent_decode(plus_free, base::BadEscapes::kept));
}

// Removes every header of that name in any letter case before adding the new one, so signing a
// request again leaves no second value to be joined into the signature.
void set_header(remote::HttpHeaders& headers, std::string name, std::string value) {
  std::erase_if(headers, [&](const auto& header) { return strcasecmp(header.first.c_str(), name.c_str()) == 0; });
  headers.emplace_back(std::move(name), std::move(value));
}

}  // namespace

base::Result<std::string> object_key(const Connection& connection, std::string_view path) {
  if (auto checked = check_location_path(path); !checked) return base::fail(std::move(checked.error()));
  return connection.prefix + std::string(path.substr(1));
}

base::Result<std::string> object_url(const Connection& connection, const std::optional<std::string>& key) {
  auto url = remote::parse_url(connection.endpoint);
  if (!url || !url->special) return base::fail(base::ErrorKind::invalid_input, "S3: invalid endpoint");
  std::string path = url->path;
  if (!path.ends_with('/')) path.push_back('/');
  path += encode_unreserved(connection.bucket);
  if (key) {
    std::string_view rest = *key;
    // Each segment is encoded alone so that the slashes between them stay slashes, and empty
    // segments are kept. On an endpoint without a path, bucket "b" and key "x y/z/" give
    // "/b/x%20y/z/", while no key at all gives "/b".
    while (true) {
      const std::size_t slash = rest.find('/');
      path += '/';
      path += encode_unreserved(rest.substr(0, slash));
      if (slash == std::string_view::npos) break;
      rest.remove_prefix(slash + 1);
    }
  }
  url->path = std::move(path);
  url->query.reset();
  url->fragment.reset();
  return url->serialize();
}

std::string sha256_hex(std::string_view bytes) {
  Digest digest{};
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_sha256(), nullptr);
  return hex(digest.data(), digest.size());
}

// Decoding first and encoding again brings differently escaped spellings to one form. A name
// without "=" gets an empty value, so "b=2&a" becomes "a=&b=2".
std::string canonical_query(std::string_view query) {
  std::vector<std::pair<std::string, std::string>> pairs;
  while (!query.empty()) {
    const std::size_t amp = query.find('&');
    const std::string_view piece = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    if (piece.empty()) continue;
    const std::size_t equals = piece.find('=');
    const std::string_view name = piece.substr(0, equals);
    const std::string_view value = equals == std::string_view::npos ? std::string_view() : piece.substr(equals + 1);
    pairs.emplace_back(encode_unreserved(decode_form(name)), encode_unreserved(decode_form(value)));
  }
  // Sorted after encoding, because the order has to be that of the encoded bytes, by name and then
  // by value.
  std::stable_sort(pairs.begin(), pairs.end());
  std::string out;
  for (const auto& [name, value] : pairs) {
    if (!out.empty()) out += '&';
    out += name + "=" + value;
  }
  return out;
}

base::Result<SignedParts> sign_parts(const SigningInput& input) {
  // One entry per name; the values of a repeated name are joined with "," in their order.
  std::map<std::string, std::string> entries;
  for (const auto& [name, value] : *input.headers) {
    std::string key = lower(name);
    if (key == "user-agent" || key == "content-length" || key == "authorization") continue;
    if (!is_header_value(value)) return base::fail(base::ErrorKind::invalid_input, "S3: invalid header");
    auto [slot, fresh] = entries.try_emplace(std::move(key), collapse_white_space(value));
    if (!fresh) slot->second += "," + collapse_white_space(value);
  }
  SignedParts parts;
  std::string canonical_headers;
  for (const auto& [name, value] : entries) {
    canonical_headers += name + ":" + value + "\n";
    if (!parts.signed_headers.empty()) parts.signed_headers += ';';
    parts.signed_headers += name;
  }
  // Each canonical header ends in its own line feed, so the further one after them makes the empty
  // line that separates them from the signed names.
  parts.canonical_request = std::string(input.method) + "\n" + std::string(input.path) + "\n" +
                            canonical_query(input.query) + "\n" + canonical_headers + "\n" + parts.signed_headers +
                            "\n" + std::string(input.payload_hash);
  // The first eight characters of the timestamp are its date, which ties the scope and the derived
  // key to one day.
  const std::string date(input.timestamp.substr(0, 8));
  const std::string scope =
      date + "/" + std::string(input.region) + "/" + std::string(input.service) + "/aws4_request";
  parts.string_to_sign = "AWS4-HMAC-SHA256\n" + std::string(input.timestamp) + "\n" + scope + "\n" +
                         sha256_hex(parts.canonical_request);
  std::string secret = "AWS4" + std::string(input.secret_key);
  // Each result is the key of the next step, so the order date, region, service, "aws4_request" is
  // fixed. The prefixed secret and the last derived key are wiped as soon as they have been used.
  Digest key = hmac(secret, date);
  explicit_bzero(secret.data(), secret.size());
  key = hmac(as_text(key), input.region);
  key = hmac(as_text(key), input.service);
  key = hmac(as_text(key), "aws4_request");
  const Digest signature = hmac(as_text(key), parts.string_to_sign);
  explicit_bzero(key.data(), key.size());
  parts.signature = hex(signature.data(), signature.size());
  parts.authorization = "AWS4-HMAC-SHA256 Credential=" + std::string(input.access_key) + "/" + scope +
                        ", SignedHeaders=" + parts.signed_headers + ", Signature=" + parts.signature;
  // The access key goes into this value as it was given, so a byte that no header may hold is
  // caught here.
  if (!is_header_value(parts.authorization)) {
    return base::fail(base::ErrorKind::invalid_input, "S3: invalid access key");
  }
  return parts;
}

base::Status sign_request(remote::HttpRequest& request, const Connection& connection, std::string_view secret_key,
                          std::string_view session_token, std::string_view payload_hash, const SigningClock& clock) {
  // The clock is read once, so the "x-amz-date" header and the date in the scope cannot fall on
  // different sides of midnight. The time is broken down in UTC, as the final "Z" states.
  const std::time_t now = std::chrono::system_clock::to_time_t(clock ? clock() : std::chrono::system_clock::now());
  std::tm utc{};
  gmtime_r(&now, &utc);
  std::array<char, 32> stamp{};
  const std::size_t stamp_length = std::strftime(stamp.data(), stamp.size(), "%Y%m%dT%H%M%SZ", &utc);
  const std::string timestamp(stamp.data(), stamp_length);

  auto url = remote::parse_url(request.url);
  if (!url || !url->special) return base::fail(base::ErrorKind::invalid_input, "S3: invalid endpoint");
  // The port is part of the signed host whenever the parsed URL carries one.
  std::string host = url->host;
  if (url->port) host += ":" + std::to_string(*url->port);
  if (has_control(host) || has_control(payload_hash)) {
    return base::fail(base::ErrorKind::invalid_input, "S3: invalid signing header");
  }
  set_header(request.headers, "host", std::move(host));
  set_header(request.headers, "x-amz-date", timestamp);
  set_header(request.headers, "x-amz-content-sha256", std::string(payload_hash));
  if (!session_token.empty()) {
    if (has_control(session_token)) return base::fail(base::ErrorKind::invalid_input, "S3: invalid session token");
    set_header(request.headers, "x-amz-security-token", std::string(session_token));
  }
  // The input consists of views. Built inside the call, it can refer to temporaries such as the
  // default query, which live until `sign_parts` returns.
  auto parts = sign_parts({.method = request.method,
                           .path = url->path,
                           .query = url->query.value_or(""),
                           .headers = &request.headers,
                           .payload_hash = payload_hash,
                           .region = connection.region,
                           .service = "s3",
                           .timestamp = timestamp,
                           .access_key = connection.access_key,
                           .secret_key = secret_key});
  if (!parts) return base::fail(std::move(parts.error()));
  set_header(request.headers, "authorization", std::move(parts->authorization));
  return {};
}

}  // namespace s3
