#include "remote/server_address.h"

#include <algorithm>
#include <array>
#include <cctype>

#include "base/percent_encoding.h"
#include "base/unicode.h"
#include "remote/url.h"

namespace remote {
namespace {

struct Scheme {
  std::string_view name;
  ServerAddressKind kind;
  std::array<std::string_view, 2> protocols;  // an empty second one is none
  std::optional<unsigned> port;
};

constexpr Scheme kSchemes[] = {
    {"ftp", ServerAddressKind::ftp, {"plain", "explicit"}, 21},
    {"ftpes", ServerAddressKind::ftp, {"explicit", ""}, 21},
    {"ftps", ServerAddressKind::ftp, {"implicit", ""}, 990},
    {"webdav", ServerAddressKind::webdav, {"http:", "https:"}, std::nullopt},
    {"dav", ServerAddressKind::webdav, {"http:", "https:"}, std::nullopt},
    {"webdavs", ServerAddressKind::webdav, {"https:", ""}, std::nullopt},
    {"davs", ServerAddressKind::webdav, {"https:", ""}, std::nullopt},
};

std::string lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

/// A saved connection's location: "ftp://" or "webdav://" and a 64-digit lower-case hexadecimal id.
bool is_connection_location(std::string_view scheme, std::string_view rest) {
  if (scheme != "ftp" && scheme != "webdav") return false;
  if (!rest.starts_with("//") || rest.size() < 66) return false;
  const std::string_view id = rest.substr(2, 64);
  if (!std::all_of(id.begin(), id.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); })) {
    return false;
  }
  return rest.size() == 66 || rest[66] == '/';
}

/// Percent-decoded UTF-8 without control characters, or none.
std::optional<std::string> clean_decoded(std::string_view encoded) {
  auto text = base::percent_decode(encoded, base::BadEscapes::refused);
  if (!text || !base::is_clean_text(*text)) return std::nullopt;
  return text;
}

}  // namespace

std::optional<ServerAddress> read_server_address(std::string_view text) {
  if (text.size() > kMaxServerAddress || !base::is_valid_utf8(text)) return std::nullopt;
  const std::string_view trimmed = base::trim_white_space(text);
  const std::size_t colon = trimmed.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  const std::string name = lower(trimmed.substr(0, colon));
  const std::string_view rest = trimmed.substr(colon + 1);
  const auto scheme = std::find_if(std::begin(kSchemes), std::end(kSchemes),
                                   [&](const Scheme& candidate) { return candidate.name == name; });
  if (scheme == std::end(kSchemes) || is_connection_location(name, rest)) return std::nullopt;
  // Only "ftp" is a special scheme that stands without "//"; the others name no host without it.
  if (name != "ftp" && !rest.starts_with("//")) return std::nullopt;
  // Read as ftp (default port 21) and as http (80): a port equal to one scheme's default is kept by the
  // other, so a typed port is never taken for the address's own default.
  auto as_ftp = parse_url("ftp:" + std::string(rest));
  auto as_http = parse_url("http:" + std::string(rest));
  if (!as_ftp || !as_http || as_ftp->host.empty()) return std::nullopt;
  const Url& url = *as_ftp;
  if ((url.query && !url.query->empty()) || (url.fragment && !url.fragment->empty())) return std::nullopt;
  auto path = clean_decoded(url.path);
  auto username = clean_decoded(url.username);
  if (!path || !username) return std::nullopt;
  ServerAddress address;
  address.kind = scheme->kind;
  for (const std::string_view protocol : scheme->protocols) {
    if (!protocol.empty()) address.protocols.emplace_back(protocol);
  }
  address.host = url.host;
  if (url.port) {
    address.port = *url.port;
  } else if (as_http->port) {
    address.port = *as_http->port;
  } else {
    address.port = scheme->port;
  }
  address.username = std::move(*username);
  address.path = path->starts_with('/') ? std::move(*path) : "/" + *path;
  return address;
}

}  // namespace remote
