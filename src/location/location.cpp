/*
 * Sorts a location text into one of the parsed kinds by comparing fixed prefixes, and answers
 * small questions about the result. `parse_location` is the centre: it tries the known schemes,
 * passes some to helpers that check and split the remaining text, and treats what carries no
 * scheme as a local path. The helpers further down parse the text again and pick out the one kind
 * they care about. Nothing is stored between calls, so they may come in any order. Parsed parts
 * are views, so parsing a temporary string leaves them dangling once it is gone.
 */
#include "location/location.h"

#include "base/percent_encoding.h"
#include "base/unicode.h"

namespace location {
namespace {

constexpr std::string_view kLocalPrefix = "local://";
constexpr std::string_view kDevicePrefix = "device://";
constexpr std::string_view kSshPrefix = "ssh://";
constexpr std::string_view kDrivePrefix = "gdrive://";
constexpr std::string_view kZipPrefix = "zip://";
constexpr std::string_view kRecycleBinPrefix = "recycle-bin://";
constexpr std::string_view kSmbPrefix = "smb://";
constexpr std::string_view kRoot = "/";
constexpr std::string_view kHome = "~";
// Kept in lower case because `parse_device_location` lowers the decoded text before comparing; a
// capital letter here would never match.
constexpr std::string_view kThisPcParsingName = "::{20d04fe0-3aea-1069-a2d8-08002b30309d}\\";

// The kinds `parse_location` tries. One left out here would end at its refusal of unknown schemes,
// even with a prefix in `remote_prefix`.
constexpr RemoteKind kRemoteKinds[] = {RemoteKind::S3, RemoteKind::WebDav, RemoteKind::Ftp};

base::Result<ParsedLocation> refuse(std::string message) {
  return base::fail(base::ErrorKind::invalid_input, std::move(message));
}

// Splits at the first "/": the part before it, and the part from the "/" on (or `fallback` when none).
std::pair<std::string_view, std::string_view> split_at_slash(std::string_view rest, std::string_view fallback) {
  // "nas/a/b" gives "nas" and "/a/b"; "nas" alone gives "nas" and the fallback. The second part
  // keeps its "/", which the callers' path checks rely on.
  const auto slash = rest.find('/');
  if (slash == std::string_view::npos) return {rest, fallback};
  return {rest.substr(0, slash), rest.substr(slash)};
}

// Capital digits are refused rather than lowered, so one connection has a single spelling and its
// key in `location_host_key` compares equal byte by byte.
bool is_connection_id(std::string_view id) {
  if (id.size() != 64) return false;
  for (const char c : id) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

bool is_scheme_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' || c == '-' ||
         c == '.';
}

base::Result<ParsedLocation> parse_ssh(std::string_view text) {
  auto [host, path] = split_at_slash(text.substr(kSshPrefix.size()), kHome);
  if (host.empty()) return refuse(std::string(text) + ": missing host name");
  if (!is_safe_server_target_host(host)) {
    return refuse(std::string(text) +
                  ": invalid host name (it must not begin with \"-\" or contain white space or control characters)");
  }
  // Only a whole "~" name means home: "/~/docs" becomes "~/docs", but "/~bob" stays an absolute
  // path.
  if (path == "/~") {
    path = kHome;
  } else if (path.starts_with("/~/")) {
    path.remove_prefix(1);
  }
  return ParsedLocation{ParsedLocation::Ssh{host, path}};
}

base::Result<ParsedLocation> parse_archive(std::string_view text) {
  const std::string_view rest = text.substr(kZipPrefix.size());
  std::string_view archive = rest;
  std::string_view inner = kRoot;
  // The first "::" divides, so later ones belong to the inner path: "/a.zip::/x::y" gives "/a.zip"
  // and "/x::y".
  if (const auto separator = rest.find("::"); separator != std::string_view::npos) {
    archive = rest.substr(0, separator);
    inner = rest.substr(separator + 2);
    if (inner.empty()) inner = kRoot;
  }
  if (const auto local = local_scheme_path(archive)) archive = *local;
  if (archive.find("://") != std::string_view::npos) {
    return refuse(std::string(text) + ": only archives on this computer can be opened");
  }
  if (archive.empty() || !inner.starts_with('/')) {
    return refuse(std::string(text) + ": expected zip://<archive>::/<path>");
  }
  return ParsedLocation{ParsedLocation::Archive{archive, inner}};
}

// The names of an SMB path after its first "/": none empty but the last, none "." or "..".
bool is_plain_smb_path(std::string_view path) {
  // `path` must not be empty, since `substr(1)` throws then; `split_at_slash` gives a path that
  // begins with "/".
  std::string_view rest = path.substr(1);
  while (true) {
    const auto slash = rest.find('/');
    const std::string_view name = rest.substr(0, slash);
    if (name == "." || name == "..") return false;
    // Tested before the empty name, which is what lets a path end in "/": "/docs/a/" passes with
    // an empty last name, "/docs//a" does not.
    if (slash == std::string_view::npos) return true;
    if (name.empty()) return false;
    rest.remove_prefix(slash + 1);
  }
}

base::Result<ParsedLocation> parse_smb(std::string_view text) {
  auto [server, path] = split_at_slash(text.substr(kSmbPrefix.size()), kRoot);
  if (!is_smb_server_name(server)) return refuse(std::string(text) + ": invalid server name");
  if (path != kRoot && (path.substr(1).starts_with('/') || !is_plain_smb_path(path) ||
                        path.find('\0') != std::string_view::npos)) {
    return refuse(std::string(text) + ": expected smb://<server>/<share>/<path>");
  }
  return ParsedLocation{ParsedLocation::Smb{server, path}};
}

}  // namespace

// Each kind in `kRemoteKinds` needs a case here: the empty view returned at the end is a prefix of
// every text, so `parse_location` would take any text for that kind.
std::string_view remote_prefix(RemoteKind kind) {
  switch (kind) {
    case RemoteKind::S3: return "s3://";
    case RemoteKind::WebDav: return "webdav://";
    case RemoteKind::Ftp: return "ftp://";
  }
  return {};
}

std::string_view invalid_connection_message(RemoteKind kind) {
  switch (kind) {
    case RemoteKind::S3: return "S3: add this bucket in Connect to Server first";
    case RemoteKind::WebDav: return "WebDAV: add this server in Connect to Server first";
    case RemoteKind::Ftp: return "FTP: add this server in Connect to Server first";
  }
  return {};
}

std::string_view virtual_root_name(VirtualRoot root) {
  return root == VirtualRoot::Computer ? "This PC" : "Network";
}

std::string_view virtual_root_location(VirtualRoot root) {
  return root == VirtualRoot::Computer ? "computer:///" : "network:///";
}

// The specific schemes come first and the two general rules last. The refusal of unknown schemes
// would reject the known ones if it ran earlier, and the local fallback accepts whatever reaches
// it.
base::Result<ParsedLocation> parse_location(std::string_view text) {
  if (text.starts_with(kDevicePrefix)) {
    const std::string_view rest = text.substr(kDevicePrefix.size());
    // Decoding serves only as a check. The result keeps the encoded text, because a view into the
    // decoded string would dangle on return.
    if (auto decoded = parse_device_location(rest); !decoded) return base::fail(std::move(decoded.error()));
    return ParsedLocation{ParsedLocation::Device{rest}};
  }
  if (const auto local = local_scheme_path(text)) return ParsedLocation{ParsedLocation::Local{*local}};
  if (text.starts_with(kSshPrefix)) return parse_ssh(text);
  for (const RemoteKind kind : kRemoteKinds) {
    const std::string_view prefix = remote_prefix(kind);
    if (!text.starts_with(prefix)) continue;
    const auto [id, path] = split_at_slash(text.substr(prefix.size()), kRoot);
    if (!is_connection_id(id)) return refuse(std::string(invalid_connection_message(kind)));
    return ParsedLocation{ParsedLocation::Remote{kind, id, path}};
  }
  if (text.starts_with(kDrivePrefix)) {
    const auto [account, path] = split_at_slash(text.substr(kDrivePrefix.size()), kRoot);
    if (account.empty()) return refuse(std::string(text) + ": missing Google account");
    return ParsedLocation{ParsedLocation::GoogleDrive{account, path}};
  }
  if (text.starts_with(kZipPrefix)) return parse_archive(text);
  if (text.starts_with(kRecycleBinPrefix)) {
    const std::string_view rest = text.substr(kRecycleBinPrefix.size());
    return ParsedLocation{ParsedLocation::RecycleBin{rest.empty() ? kRoot : rest}};
  }
  if (text.starts_with(kSmbPrefix)) return parse_smb(text);
  if (text == "computer:///" || text == "computer://") {
    return ParsedLocation{ParsedLocation::VirtualRoot{VirtualRoot::Computer}};
  }
  if (text == "network:///" || text == "network://") {
    return ParsedLocation{ParsedLocation::VirtualRoot{VirtualRoot::Network}};
  }
  if (const auto separator = text.find("://"); separator != std::string_view::npos && separator > 0) {
    const std::string_view scheme = text.substr(0, separator);
    bool is_scheme = true;
    for (const char c : scheme) is_scheme = is_scheme && is_scheme_char(c);
    if (is_scheme) {
      return base::fail(base::ErrorKind::unsupported, std::string(scheme) + ":// locations are not supported");
    }
  }
  return ParsedLocation{ParsedLocation::Local{text}};
}

base::Result<std::string> parse_device_location(std::string_view rest) {
  const std::string decoded = *base::percent_decode(rest, base::BadEscapes::kept);
  // Checked after decoding because escapes can produce any byte: "%FF" is plain ASCII until then.
  // The index in the message counts decoded bytes.
  if (const auto invalid = base::first_invalid_utf8(decoded)) {
    return base::fail(base::ErrorKind::invalid_input,
                      "invalid UTF-8 sequence at byte index " + std::to_string(*invalid));
  }
  // The NUL test also has to see the decoded text, where "%00" has become a real NUL. Lowering
  // works on a copy of the prefix, leaving the returned name untouched.
  if (decoded.size() < kThisPcParsingName.size() ||
      base::ascii_lower(std::string_view(decoded).substr(0, kThisPcParsingName.size())) != kThisPcParsingName ||
      decoded.find('\0') != std::string::npos) {
    return base::fail(base::ErrorKind::invalid_input, "Invalid portable-device location");
  }
  return decoded;
}

std::string device_location_of(std::string_view shell_path) {
  return std::string(kDevicePrefix) + base::percent_encode(shell_path, base::Slashes::encoded);
}

std::string canonical_location(std::string_view text) {
  const auto parsed = parse_location(text);
  if (parsed) {
    if (const auto* local = parsed->get<ParsedLocation::Local>()) return local_location_of(local->path);
    if (const auto* bin = parsed->get<ParsedLocation::RecycleBin>()) {
      return std::string(kRecycleBinPrefix) + std::string(bin->rest);
    }
  }
  return std::string(text);
}

std::optional<std::string_view> local_path_of(std::string_view text) {
  const auto parsed = parse_location(text);
  if (!parsed) return std::nullopt;
  // The view outlives `parsed` because it points into `text`, not into the result.
  if (const auto* local = parsed->get<ParsedLocation::Local>()) return local->path;
  return std::nullopt;
}

// Has to stay a plain prefix test: `parse_location` and `parse_archive` call it, so asking the
// parser here would recurse.
std::optional<std::string_view> local_scheme_path(std::string_view text) {
  if (!text.starts_with(kLocalPrefix)) return std::nullopt;
  return text.substr(kLocalPrefix.size());
}

std::string local_location_of(std::string_view path) { return std::string(kLocalPrefix) + std::string(path); }

base::Result<std::string> require_local_path(std::string_view text, std::string_view action) {
  const auto path = local_path_of(text);
  if (!path) {
    return base::fail(base::ErrorKind::unsupported,
                      std::string(action) + " is only possible for files on this computer, not on remote hosts yet");
  }
  if (!is_absolute_local_path(*path)) return base::fail(base::ErrorKind::invalid_input, not_absolute_message(*path));
  return std::string(*path);
}

bool is_smb_server_name(std::string_view server) {
  if (server.size() > 2 && server.front() == '[' && server.back() == ']') {
    for (const char c : server.substr(1, server.size() - 2)) {
      const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
      if (!hex && c != ':' && c != '.') return false;
    }
    return true;
  }
  if (server.empty() || server.size() > 253 || server.front() == '-' || server.front() == '.') return false;
  for (const char c : server) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                       c == '.' || c == '_';
    if (!plain) return false;
  }
  return true;
}

std::pair<std::string_view, std::string_view> smb_share_and_rest(std::string_view path) {
  // The search starts after the leading "/", which would otherwise be found first and leave the
  // share empty.
  const auto slash = path.find('/', 1);
  if (slash == std::string_view::npos) return {path, {}};
  return {path.substr(0, slash), path.substr(slash)};
}

std::optional<std::string> smb_share_uri(const ParsedLocation::Smb& location) {
  // Without this the share would be empty and the URI would name the server alone.
  if (location.path == kRoot) return std::nullopt;
  const std::string_view share = smb_share_and_rest(location.path).first.substr(1);
  return std::string(kSmbPrefix) + std::string(location.server) + "/" +
         base::percent_encode(share, base::Slashes::encoded);
}

bool is_absolute_local_path(std::string_view path) { return path.starts_with('/'); }

std::string not_absolute_message(std::string_view path) {
  return "\"" + base::excerpt(path) + "\" is not an absolute path on this computer";
}

bool is_safe_server_target_host(std::string_view host) {
  if (host.empty() || host.front() == '-' || !base::is_valid_utf8(host)) return false;
  std::size_t pos = 0;
  while (pos < host.size()) {
    // `decode_utf8` moves `pos` past the character it reads, so the loop has no step of its own.
    // Whole code points are tested, which catches spaces outside ASCII such as U+00A0.
    const char32_t code_point = base::decode_utf8(host, pos);
    if (base::is_white_space(code_point) || base::is_control(code_point)) return false;
  }
  return true;
}

std::optional<std::string> archive_of_location(std::string_view text) {
  base::Result<ParsedLocation> parsed = parse_location(text);
  if (!parsed) return std::nullopt;
  const auto* archive = parsed->get<ParsedLocation::Archive>();
  if (!archive) return std::nullopt;
  return std::string(archive->archive_path);
}

// The path plays no part, so all folders of one host share a key. The SSH host is used whole:
// "me@nas" and "nas" are different keys.
std::optional<std::string> location_host_key(std::string_view location) {
  const auto parsed = parse_location(location);
  if (!parsed) return std::nullopt;
  if (const auto* ssh = parsed->get<ParsedLocation::Ssh>()) return std::string(ssh->host);
  if (const auto* drive = parsed->get<ParsedLocation::GoogleDrive>()) return "gdrive:" + std::string(drive->account);
  if (const auto* remote = parsed->get<ParsedLocation::Remote>()) {
    std::string_view prefix = remote_prefix(remote->kind);
    prefix.remove_suffix(2);  // "s3://" gives "s3:"
    return std::string(prefix) + std::string(remote->connection_id);
  }
  return std::nullopt;
}

}  // namespace location
