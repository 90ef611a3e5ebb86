#pragma once
/// Our subset of the WHATWG URL Standard: the parser and serializer for the special schemes ftp, http and
/// https, with the standard's host parser (percent-decoding, domain to ASCII by UTS #46, the IPv4 number
/// forms, IPv6 parsing and compressed serialization), userinfo, paths with dot segments, and the difference
/// between a null and an empty query or fragment. The identifiers of saved servers are digests of texts this
/// serializer writes, so its output must match the standard's byte for byte.
///
/// Any other scheme is recognised only so that a caller can refuse it: such a URL keeps its scheme (lower
/// case) and the rest of the text unparsed.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace remote {

struct Url {
  std::string scheme;  ///< lower case
  bool special = false;  ///< ftp, http or https: every field below is parsed
  std::string username;  ///< percent-encoded
  std::string password;  ///< percent-encoded
  std::string host;      ///< serialized: an ASCII domain, a dotted IPv4 address, or "[" IPv6 "]"
  std::optional<std::uint16_t> port;  ///< none for the scheme's default port
  std::string path = "/";              ///< serialized, percent-encoded, always beginning with "/"
  std::optional<std::string> query;     ///< without "?"; empty when the text ended in "?"
  std::optional<std::string> fragment;  ///< without "#"
  std::string opaque;  ///< a URL of another scheme: everything after "scheme:"

  /// The standard's serialization ("href").
  std::string serialize() const;
};

/// Parses `input` as an absolute URL. Fails (kind invalid_input, message "invalid URL") when the text has
/// no scheme, or when a special URL has no or an invalid host, an invalid port, or an invalid IPv4 or IPv6
/// address.
[[nodiscard]] base::Result<Url> parse_url(std::string_view input);

/// Resolves `reference` (an href, a Location header) against `base`, a special URL: a reference with a
/// scheme stands alone; "//host/..." keeps the scheme; "/path", "path", "?query" and "#fragment" take the
/// rest from `base`, with dot segments removed.
[[nodiscard]] base::Result<Url> resolve_reference(const Url& base, std::string_view reference);

/// The host parser of a special scheme: the serialized host of `input`, or a failure.
[[nodiscard]] base::Result<std::string> parse_host(std::string_view input);

/// The eight 16-bit pieces of an IPv6 address text (the forms of RFC 4291 section 2.2 with an optional
/// embedded IPv4 tail; no zone index), or none.
std::optional<std::array<std::uint16_t, 8>> parse_ipv6(std::string_view input);

/// The compressed lower-case text of an IPv6 address (the longest run of two or more zero pieces as "::").
std::string serialize_ipv6(const std::array<std::uint16_t, 8>& address);

/// True for an http or https URL with a host and without a user name, password, query or fragment (an empty
/// query or fragment counts as present): the address of a server collection or bucket endpoint.
bool is_plain_http_address(const Url& url);

/// Replaces the URL's path by the path without its trailing "/" characters and with one "/" appended.
void end_path_with_one_slash(Url& url);

/// The default port of a special scheme: 21, 80, 443.
std::optional<std::uint16_t> default_port(std::string_view scheme);

}  // namespace remote
