/*
 * Turns URL text into a Url record and back into text, and resolves references against a base.
 * Both entry points run through parse, which cleans the input, splits off the scheme and chooses
 * between the opaque form, resolution against the base and a fresh authority. The authority step
 * encodes the credentials, checks the port and gives the host text to parse_host, which decides
 * between IPv6, IPv4 and a domain; parse_tail then handles path, query and fragment. Components
 * are stored already encoded, so serialize only joins them. The views that parse hands on point
 * into the cleaned text it owns.
 */
#include "remote/url.h"

#include <algorithm>
#include <vector>

#include <unicode/uidna.h>

#include "base/percent_encoding.h"
#include "base/unicode.h"

namespace remote {
namespace {

constexpr std::string_view kInvalidUrl = "invalid URL";

// Parsing failures here share this one error, so a caller learns that the text was refused but not
// which part of it.
tl::unexpected<base::Error> invalid() { return base::fail(base::ErrorKind::invalid_input, std::string(kInvalidUrl)); }

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_hex(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
// Requires is_hex(c). OR with 0x20 folds upper case to lower, so 'B' (0x42) becomes 'b' (0x62) and
// gives 1 + 10 = 11.
int hex_value(char c) { return is_digit(c) ? c - '0' : (c | 0x20) - 'a' + 10; }
// For the special schemes a backslash separates like "/"; since join_path writes only "/", "\a\b"
// comes out as "/a/b".
bool is_slash(char c) { return c == '/' || c == '\\'; }

bool is_special(std::string_view scheme) { return scheme == "ftp" || scheme == "http" || scheme == "https"; }

enum class EncodeSet { fragment, query, path, userinfo };

// True when the byte must be written as an escape. "%" is in none of the sets, so an escape
// already in the text passes through instead of being encoded twice: "a%20b" stays as it is.
bool in_set(unsigned char c, EncodeSet set) {
  // Controls, DEL and the bytes of multi-byte UTF-8 characters are escaped in every set, which
  // keeps the output printable ASCII.
  if (c < 0x20 || c > 0x7e) return true;
  const auto one_of = [c](std::string_view chars) { return chars.find(static_cast<char>(c)) != std::string_view::npos; };
  switch (set) {
    case EncodeSet::fragment:
      return one_of(" \"<>`");
    case EncodeSet::query:  // the special-query set
      return one_of(" \"#<>'");
    case EncodeSet::path:
      return one_of(" \"#<>?`{}");
    case EncodeSet::userinfo:
      return one_of(" \"#<>?`{}/:;=@[\\]^|");
  }
  return false;
}

// Appends to `out` without clearing it, working byte by byte: "é" is C3 A9 in UTF-8 and becomes
// "%C3%A9".
void append_encoded(std::string& out, std::string_view text, EncodeSet set) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  for (const char ch : text) {
    // Where char is signed, a byte above 0x7f would be negative, and the shift below would index
    // outside kDigits.
    const auto c = static_cast<unsigned char>(ch);
    if (in_set(c, set)) {
      out.push_back('%');
      out.push_back(kDigits[c >> 4]);
      out.push_back(kDigits[c & 15]);
    } else {
      out.push_back(ch);
    }
  }
}

bool is_single_dot(std::string_view segment) {
  return segment == "." || segment == "%2e" || segment == "%2E";
}

bool is_double_dot(std::string_view segment) {
  if (segment == "..") return true;
  // The shortest escaped form, ".%2e", has four characters, so shorter segments are settled
  // without making a lower-case copy.
  if (segment.size() < 4) return false;
  std::string lower = base::ascii_lower(segment);
  return lower == ".%2e" || lower == "%2e." || lower == "%2e%2e";
}

/// Appends the segments of `text` (a path without query or fragment, whose leading slash is already taken)
/// to `segments`, with the standard's dot-segment rules.
void parse_path(std::vector<std::string>& segments, std::string_view text) {
  std::size_t start = 0;
  while (true) {
    std::size_t end = start;
    while (end < text.size() && !is_slash(text[end])) ++end;
    const std::string_view segment = text.substr(start, end - start);
    const bool last = end == text.size();
    if (is_double_dot(segment)) {
      // At the root there is nothing left to remove and ".." has no effect: "/../a" becomes "/a".
      if (!segments.empty()) segments.pop_back();
      // A dot segment at the end names a folder, so an empty segment preserves the final slash:
      // "/a/b/.." leaves "a" and "", joined as "/a/".
      if (last) segments.emplace_back();
    } else if (is_single_dot(segment)) {
      if (last) segments.emplace_back();
    } else {
      std::string encoded;
      append_encoded(encoded, segment, EncodeSet::path);
      segments.push_back(std::move(encoded));
    }
    if (last) break;
    start = end + 1;
  }
}

// The inverse of join_path: "/a/b/" gives "a", "b" and "". It expects a leading "/", which it
// skips unseen by starting at 1, and segments that are already encoded, so it neither encodes nor
// resolves dots.
std::vector<std::string> split_path(std::string_view serialized) {
  std::vector<std::string> segments;
  if (serialized.empty() || serialized == "/") return serialized.empty() ? segments : std::vector<std::string>{""};
  std::size_t start = 1;
  while (true) {
    const std::size_t end = serialized.find('/', start);
    segments.emplace_back(serialized.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return segments;
}

std::string join_path(const std::vector<std::string>& segments) {
  std::string out;
  for (const std::string& segment : segments) out += "/" + segment;
  // No segments still means the root, because a special URL's path must begin with "/".
  return out.empty() ? "/" : out;
}

/// Path, query and fragment from `rest`, which begins at the path (or at "?", "#" or the end).
void parse_tail(Url& url, std::vector<std::string> segments, std::string_view rest, bool path_given) {
  // min turns npos into the length, so without "?" or "#" the path runs to the end.
  const std::size_t path_end = std::min(rest.find_first_of("?#"), rest.size());
  // When the reference gave no path, the base's segments must stay untouched. Calling parse_path
  // on empty text would add an empty segment and turn "/a" into "/a/".
  if (path_given) {
    std::string_view path = rest.substr(0, path_end);
    // Only one slash is taken off; further ones are real empty segments, so "//x" stays "//x".
    if (!path.empty() && is_slash(path.front())) path.remove_prefix(1);
    parse_path(segments, path);
  }
  url.path = join_path(segments);
  rest.remove_prefix(path_end);
  if (rest.starts_with('?')) {
    const std::size_t query_end = std::min(rest.find('#'), rest.size());
    std::string query;
    // query_end is counted from the "?", hence the minus one: for "?a#b" it is 2 and one character
    // is taken. A bare "?" stores an empty query, which is not the same as none.
    append_encoded(query, rest.substr(1, query_end - 1), EncodeSet::query);
    url.query = std::move(query);
    rest.remove_prefix(query_end);
  }
  if (rest.starts_with('#')) {
    std::string fragment;
    append_encoded(fragment, rest.substr(1), EncodeSet::fragment);
    url.fragment = std::move(fragment);
  }
}

/// Parses the authority at the start of `rest` (slashes already skipped) and then the tail.
base::Result<Url> parse_authority_and_tail(std::string scheme, std::string_view rest) {
  Url url;
  url.scheme = std::move(scheme);
  // Set without a check: parse has tested the scheme with is_special, and resolve_relative passes
  // the scheme of a special base.
  url.special = true;
  std::size_t end = 0;
  while (end < rest.size() && !is_slash(rest[end]) && rest[end] != '?' && rest[end] != '#') ++end;
  std::string_view authority = rest.substr(0, end);
  // The last "@" ends the credentials; earlier ones belong to them and are escaped. "u:p@q@h"
  // gives the user "u", the password "p%40q" and the host "h".
  if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
    const std::string_view credentials = authority.substr(0, at);
    // The first colon separates user from password, and later ones are escaped as part of the
    // password. Without a colon, npos makes the whole text the user name.
    const std::size_t colon = credentials.find(':');
    append_encoded(url.username, credentials.substr(0, colon), EncodeSet::userinfo);
    if (colon != std::string_view::npos) append_encoded(url.password, credentials.substr(colon + 1), EncodeSet::userinfo);
    authority.remove_prefix(at + 1);
  }
  // Colons inside brackets belong to an IPv6 address: in "[::1]:8080" the split falls at index 5,
  // after the "]".
  bool inside_brackets = false;
  std::size_t split = authority.size();
  for (std::size_t i = 0; i < authority.size(); ++i) {
    if (authority[i] == '[') inside_brackets = true;
    if (authority[i] == ']') inside_brackets = false;
    if (authority[i] == ':' && !inside_brackets) {
      split = i;
      break;
    }
  }
  const std::string_view host_text = authority.substr(0, split);
  if (host_text.empty()) return invalid();
  if (split < authority.size()) {
    const std::string_view port_text = authority.substr(split + 1);
    std::uint32_t port = 0;
    for (const char c : port_text) {
      if (!is_digit(c)) return invalid();
      port = port * 10 + static_cast<std::uint32_t>(c - '0');
      // Testing after each digit keeps the value small, so a long run of digits cannot wrap around
      // to a valid port.
      if (port > 65535) return invalid();
    }
    if (!port_text.empty() && port != default_port(url.scheme)) url.port = static_cast<std::uint16_t>(port);
  }
  auto host = parse_host(host_text);
  if (!host) return base::fail(std::move(host.error()));
  url.host = std::move(*host);
  parse_tail(url, {}, rest.substr(end), /*path_given=*/true);
  return url;
}

/// The standard's removal of leading and trailing C0 controls and spaces, and of every tab and line break.
std::string clean_input(std::string_view input) {
  while (!input.empty() && static_cast<unsigned char>(input.front()) <= 0x20) input.remove_prefix(1);
  while (!input.empty() && static_cast<unsigned char>(input.back()) <= 0x20) input.remove_suffix(1);
  std::string out;
  out.reserve(input.size());
  for (const char c : input) {
    if (c != '\t' && c != '\n' && c != '\r') out.push_back(c);
  }
  return out;
}

/// The scheme (lower case) and what follows its ":", or none when the text does not begin with a scheme.
std::optional<std::pair<std::string, std::string_view>> split_scheme(std::string_view text) {
  if (text.empty() || !is_alpha(text.front())) return std::nullopt;
  for (std::size_t i = 1; i < text.size(); ++i) {
    const char c = text[i];
    // The first ":" after valid scheme characters ends the scheme, even where a port was meant:
    // "localhost:8080" has the scheme "localhost". The returned rest is a view into `text`.
    if (c == ':') return std::make_pair(base::ascii_lower(text.substr(0, i)), text.substr(i + 1));
    if (!is_alpha(c) && !is_digit(c) && c != '+' && c != '-' && c != '.') return std::nullopt;
  }
  return std::nullopt;
}

// Decides how much of `base`, which must be special, survives in the result; `rest` has no scheme.
base::Result<Url> resolve_relative(const Url& base, std::string_view rest) {
  if (!rest.empty() && is_slash(rest.front())) {
    // Two slashes start a new authority, so only the base's scheme is kept. Further slashes are
    // skipped as well.
    if (rest.size() > 1 && is_slash(rest[1])) {
      while (!rest.empty() && is_slash(rest.front())) rest.remove_prefix(1);
      return parse_authority_and_tail(base.scheme, rest);
    }
  }
  // The copy brings along scheme, credentials, host and port; the branches below settle path,
  // query and fragment.
  Url url = base;
  url.query.reset();
  url.fragment.reset();
  // An empty reference means the same document: path and query stay, the fragment goes.
  if (rest.empty()) {
    url.query = base.query;
    return url;
  }
  if (rest.front() == '?') {
    parse_tail(url, split_path(base.path), rest, /*path_given=*/false);
    return url;
  }
  if (rest.front() == '#') {
    // A reference with only a fragment stays on the same resource, so it keeps the query, unlike
    // one that begins with "?".
    url.query = base.query;
    parse_tail(url, split_path(base.path), rest, /*path_given=*/false);
    return url;
  }
  std::vector<std::string> segments;
  if (!is_slash(rest.front())) {
    segments = split_path(base.path);
    // The last segment is the file part and is replaced: "c" against "/a/b" gives "/a/c". Against
    // "/a/b/" the dropped segment is the empty one, giving "/a/b/c".
    if (!segments.empty()) segments.pop_back();
  }
  parse_tail(url, std::move(segments), rest, /*path_given=*/true);
  return url;
}

base::Result<Url> parse(std::string_view input, const Url* base) {
  // Must stay alive to the end of the function, because `rest` below points into it.
  const std::string text = clean_input(input);
  auto scheme = split_scheme(text);
  if (!scheme) {
    // A base of another scheme keeps its remainder unparsed, so there is no host or path to
    // resolve against.
    if (base == nullptr || !base->special) return invalid();
    return resolve_relative(*base, text);
  }
  auto& [name, rest] = *scheme;
  if (!is_special(name)) {
    Url url;
    url.scheme = std::move(name);
    // The member starts as "/"; it is cleared because only `opaque` carries the text of such a
    // URL.
    url.path.clear();
    url.opaque = std::string(rest);
    return url;
  }
  if (base != nullptr && base->special && base->scheme == name && (rest.empty() || !is_slash(rest.front()))) {
    return resolve_relative(*base, rest);
  }
  while (!rest.empty() && is_slash(rest.front())) rest.remove_prefix(1);
  return parse_authority_and_tail(std::move(name), rest);
}

// IPv4 --------------------------------------------------------------------------------------------------------

/// One IPv4 number ("0x" hexadecimal, a leading "0" octal, else decimal), or none.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view text) {
  if (text.empty()) return std::nullopt;
  int radix = 10;
  if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    text.remove_prefix(2);
    radix = 16;
  } else if (text.size() >= 2 && text[0] == '0') {
    text.remove_prefix(1);
    radix = 8;
  }
  // Reached by a bare "0x", which the standard counts as zero.
  if (text.empty()) return 0;
  std::uint64_t value = 0;
  for (const char c : text) {
    int digit = -1;
    if (radix == 16 && is_hex(c)) digit = hex_value(c);
    if (radix == 10 && is_digit(c)) digit = c - '0';
    if (radix == 8 && c >= '0' && c <= '7') digit = c - '0';
    if (digit < 0) return std::nullopt;
    value = value * static_cast<std::uint64_t>(radix) + static_cast<std::uint64_t>(digit);
    if (value > 0xffffffffULL * 256) value = 0xffffffffULL * 256;  // stays too large without overflowing
  }
  return value;
}

// Returns at least one part, even for empty text, so callers may use back() at once. Neighbouring
// dots give empty parts: "a..b" is "a", "" and "b".
std::vector<std::string_view> split_dots(std::string_view text) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = text.find('.', start);
    parts.push_back(text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return parts;
}

bool ends_in_number(std::string_view domain) {
  auto parts = split_dots(domain);
  if (parts.back().empty()) {
    // One trailing dot is ignored, so "1.2.3.4." still counts as an address; empty text does not.
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  const std::string_view last = parts.back();
  // Digits alone are enough, even when they are no valid number: "a.08" is sent to parse_ipv4 and
  // refused there as bad octal, instead of passing as a domain.
  if (!last.empty() && std::all_of(last.begin(), last.end(), is_digit)) return true;
  return parse_ipv4_number(last).has_value();
}

base::Result<std::string> parse_ipv4(std::string_view domain) {
  auto parts = split_dots(domain);
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return invalid();
  std::vector<std::uint64_t> numbers;
  for (const std::string_view part : parts) {
    auto number = parse_ipv4_number(part);
    if (!number) return invalid();
    numbers.push_back(*number);
  }
  // All numbers but the last fill one byte each; the last covers whatever bytes remain.
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
    if (numbers[i] > 255) return invalid();
  }
  // With n numbers the last one has 5 - n bytes: four numbers give the limit 256, two give 1 <<
  // 24, one gives 1 << 32.
  const std::uint64_t limit = 1ULL << (8 * (5 - numbers.size()));
  if (numbers.back() >= limit) return invalid();
  std::uint64_t address = numbers.back();
  // "127.1" starts from 1 and adds 127 << 24, giving 127.0.0.1.
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) address += numbers[i] << (8 * (3 - i));
  return std::to_string((address >> 24) & 255) + "." + std::to_string((address >> 16) & 255) + "." +
         std::to_string((address >> 8) & 255) + "." + std::to_string(address & 255);
}

// Domains -----------------------------------------------------------------------------------------------------

/// `bytes` decoded as UTF-8 with every ill-formed sequence replaced by U+FFFD, and without a leading BOM.
std::string utf8_decode_without_bom(std::string_view bytes) {
  std::string text = base::to_display_utf8(bytes);
  if (text.starts_with("\xEF\xBB\xBF")) text.erase(0, 3);
  return text;
}

base::Result<std::string> domain_to_ascii(const std::string& domain) {
  UErrorCode status = U_ZERO_ERROR;
  // Opened on the first call and shared by later ones. If opening fails, the null pointer stays
  // and each later call fails too.
  static UIDNA* const idna = uidna_openUTS46(
      UIDNA_NONTRANSITIONAL_TO_ASCII | UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ, &status);
  if (idna == nullptr) return invalid();
  std::string out(domain.size() * 4 + 64, '\0');
  UIDNAInfo info = UIDNA_INFO_INITIALIZER;
  // ICU functions return at once when the status they are given already holds a failure, so it is
  // reset before each conversion.
  status = U_ZERO_ERROR;
  int32_t length = uidna_nameToASCII_UTF8(idna, domain.data(), static_cast<int32_t>(domain.size()), out.data(),
                                          static_cast<int32_t>(out.size()), &info, &status);
  // The first buffer size is only an estimate. On overflow ICU reports the length it needs, so one
  // retry with that size is enough.
  if (status == U_BUFFER_OVERFLOW_ERROR) {
    out.assign(static_cast<std::size_t>(length), '\0');
    status = U_ZERO_ERROR;
    info = UIDNA_INFO_INITIALIZER;
    length = uidna_nameToASCII_UTF8(idna, domain.data(), static_cast<int32_t>(domain.size()), out.data(),
                                    static_cast<int32_t>(out.size()), &info, &status);
  }
  if (U_FAILURE(status)) return invalid();
  // CheckHyphens and VerifyDnsLength are off in the URL Standard.
  constexpr uint32_t kIgnored = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
                                UIDNA_ERROR_DOMAIN_NAME_TOO_LONG | UIDNA_ERROR_LEADING_HYPHEN |
                                UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;
  // Faults in the name itself are reported in info.errors while the status still says success, so
  // both must be tested.
  if ((info.errors & ~kIgnored) != 0) return invalid();
  out.resize(static_cast<std::size_t>(length));
  // Mapping can remove every character, for example from a name made only of soft hyphens.
  if (out.empty()) return invalid();
  return out;
}

bool is_forbidden_domain_byte(unsigned char c) {
  if (c <= 0x20 || c == 0x7f) return true;
  return std::string_view("#%/:<>?@[\\]^|").find(static_cast<char>(c)) != std::string_view::npos;
}

}  // namespace

std::string Url::serialize() const {
  if (!special) return scheme + ":" + opaque;
  std::string out = scheme + "://";
  // A password without a user name still needs the "@" and gives ":secret@host".
  if (!username.empty() || !password.empty()) {
    out += username;
    if (!password.empty()) out += ":" + password;
    out += "@";
  }
  out += host;
  if (port) out += ":" + std::to_string(*port);
  out += path;
  // Tests presence, not length, so a URL that ended in "?" keeps it.
  if (query) out += "?" + *query;
  if (fragment) out += "#" + *fragment;
  return out;
}

base::Result<Url> parse_url(std::string_view input) { return parse(input, nullptr); }

bool is_plain_http_address(const Url& url) {
  return (url.scheme == "http" || url.scheme == "https") && !url.host.empty() && url.username.empty() &&
         url.password.empty() && !url.query && !url.fragment;
}

void end_path_with_one_slash(Url& url) {
  std::string_view path = url.path;
  while (path.ends_with('/')) path.remove_suffix(1);
  url.path = std::string(path) + "/";
}

base::Result<Url> resolve_reference(const Url& base, std::string_view reference) { return parse(reference, &base); }

std::optional<std::uint16_t> default_port(std::string_view scheme) {
  if (scheme == "ftp") return 21;
  if (scheme == "http") return 80;
  if (scheme == "https") return 443;
  return std::nullopt;
}

base::Result<std::string> parse_host(std::string_view input) {
  if (input.starts_with('[')) {
    if (!input.ends_with(']') || input.size() < 2) return invalid();
    auto address = parse_ipv6(input.substr(1, input.size() - 2));
    if (!address) return invalid();
    return "[" + serialize_ipv6(*address) + "]";
  }
  // Decoding comes before the domain mapping, so a name written as "%C3%A9" is converted as "é"
  // and not as percent signs and digits.
  const std::string domain = utf8_decode_without_bom(*base::percent_decode(input, base::BadEscapes::kept));
  auto ascii = domain_to_ascii(domain);
  if (!ascii) return ascii;
  // Checked on the converted name because decoding can bring in separators: "a%2Fb" has become
  // "a/b" by now and is refused.
  for (const char c : *ascii) {
    if (is_forbidden_domain_byte(static_cast<unsigned char>(c))) return invalid();
  }
  // Tested after the mapping, so full-width digits, which it turns into ASCII, are also recognised
  // as an address.
  if (ends_in_number(*ascii)) return parse_ipv4(*ascii);
  return ascii;
}

std::optional<std::array<std::uint16_t, 8>> parse_ipv6(std::string_view input) {
  std::array<std::uint16_t, 8> address{};
  // `piece` is the index of the next piece to write; `compress` is the index just after "::", or
  // -1 while none was seen.
  int piece = 0;
  int compress = -1;
  std::size_t p = 0;
  // Reads past the end give '\0', which matches no character tested below, so looking ahead needs
  // no length check.
  const auto at = [&](std::size_t i) -> char { return i < input.size() ? input[i] : '\0'; };
  const auto end = [&](std::size_t i) { return i >= input.size(); };
  if (at(p) == ':') {
    if (at(p + 1) != ':') return std::nullopt;
    p += 2;
    // The leading "::" stands for at least one zero piece, so writing continues at index 1.
    ++piece;
    compress = piece;
  }
  while (!end(p)) {
    // Also guards the array: below this point `piece` is at most 7.
    if (piece == 8) return std::nullopt;
    if (at(p) == ':') {
      // A second "::" would leave the lengths of the two zero runs undecided.
      if (compress != -1) return std::nullopt;
      ++p;
      ++piece;
      compress = piece;
      continue;
    }
    unsigned value = 0;
    std::size_t length = 0;
    // Stops after four digits; a fifth is neither ".", ":" nor the end and is refused below.
    while (length < 4 && !end(p) && is_hex(at(p))) {
      value = value * 16 + static_cast<unsigned>(hex_value(at(p)));
      ++p;
      ++length;
    }
    if (at(p) == '.' && !end(p)) {
      if (length == 0) return std::nullopt;
      // The digits before the first "." were read as hexadecimal, so step back and read them again
      // as decimal.
      p -= length;
      // The IPv4 tail fills two pieces and can start at index 6 at the latest.
      if (piece > 6) return std::nullopt;
      int numbers_seen = 0;
      while (!end(p)) {
        int ipv4_piece = -1;
        if (numbers_seen > 0) {
          if (at(p) == '.' && numbers_seen < 4) {
            ++p;
          } else {
            return std::nullopt;
          }
        }
        if (end(p) || !is_digit(at(p))) return std::nullopt;
        while (!end(p) && is_digit(at(p))) {
          const int number = at(p) - '0';
          if (ipv4_piece == -1) {
            ipv4_piece = number;
          } else if (ipv4_piece == 0) {
            // A number that began with 0 may not go on, so "01" is refused.
            return std::nullopt;
          } else {
            ipv4_piece = ipv4_piece * 10 + number;
          }
          if (ipv4_piece > 255) return std::nullopt;
          ++p;
        }
        // Two decimal numbers share a piece: 192 and then 168 give 192 * 256 + 168 = 0xC0A8.
        address[static_cast<std::size_t>(piece)] =
            static_cast<std::uint16_t>(address[static_cast<std::size_t>(piece)] * 0x100 + ipv4_piece);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece;
      }
      if (numbers_seen != 4) return std::nullopt;
      break;
    } else if (!end(p) && at(p) == ':') {
      ++p;
      // A single ":" at the end has no piece after it.
      if (end(p)) return std::nullopt;
    } else if (!end(p)) {
      return std::nullopt;
    }
    address[static_cast<std::size_t>(piece)] = static_cast<std::uint16_t>(value);
    ++piece;
  }
  if (compress != -1) {
    // Moves the pieces written after "::" to the end, leaving zeros in the gap. "1::2" has piece 3
    // and compress 2, so one swap exchanges index 2 with index 7.
    int swaps = piece - compress;
    piece = 7;
    while (piece != 0 && swaps > 0) {
      std::swap(address[static_cast<std::size_t>(piece)], address[static_cast<std::size_t>(compress + swaps - 1)]);
      --piece;
      --swaps;
    }
  } else if (piece != 8) {
    // Without "::" all eight pieces must have been written.
    return std::nullopt;
  }
  return address;
}

std::string serialize_ipv6(const std::array<std::uint16_t, 8>& address) {
  int best_start = -1;
  // Starting at 1 and comparing with ">" leaves a single zero uncompressed and lets the first of
  // equally long runs win.
  int best_length = 1;
  for (int i = 0; i < 8;) {
    if (address[static_cast<std::size_t>(i)] != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < 8 && address[static_cast<std::size_t>(j)] == 0) ++j;
    if (j - i > best_length) {
      best_start = i;
      best_length = j - i;
    }
    i = j;
  }
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  bool ignore0 = false;
  for (int i = 0; i < 8; ++i) {
    if (ignore0 && address[static_cast<std::size_t>(i)] == 0) continue;
    ignore0 = false;
    if (i == best_start) {
      // After an earlier piece one ":" is already written and one more completes "::"; at the
      // start both are needed.
      out += i == 0 ? "::" : ":";
      ignore0 = true;
      continue;
    }
    std::string hex;
    unsigned value = address[static_cast<std::size_t>(i)];
    // The body runs at least once, so a zero piece outside the run is written as "0".
    do {
      hex.insert(hex.begin(), kDigits[value & 15]);
      value >>= 4;
    } while (value != 0);
    out += hex;
    if (i != 7) out += ":";
  }
  return out;
}

}  // namespace remote
