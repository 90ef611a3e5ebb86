#pragma once
/// A server's address as a person types it into the location field ("ftp://user@host:2121/pub",
/// "webdavs://host/dav/docs"), read into what a saved FTP or WebDAV connection is matched by. The page asks
/// for this reading and keeps only the matching, so the address has one reader.
///
/// Schemes, in any ASCII letter case: "ftp" (plain or explicit TLS, port 21), "ftpes" (explicit TLS, 21),
/// "ftps" (implicit TLS, 990); "webdav" and "dav" (http or https), "webdavs" and "davs" (https), without a
/// default port. Host, port, user and path are read by the URL subset's rules for the special schemes
/// (url.h), so a host is compared in its serialized form.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace remote {

/// The longest text read as an address; a longer one is no address.
inline constexpr std::size_t kMaxServerAddress = 4096;

enum class ServerAddressKind { ftp, webdav };

struct ServerAddress {
  ServerAddressKind kind = ServerAddressKind::ftp;
  /// What the scheme allows: FTP security modes ("plain", "explicit", "implicit") or WebDAV URL schemes
  /// ("http:", "https:").
  std::vector<std::string> protocols;
  std::string host;                ///< serialized, lower case
  std::optional<unsigned> port;    ///< FTP: always, the scheme's default when none is typed; WebDAV: as typed
  std::string username;            ///< percent-decoded
  std::string path;                ///< percent-decoded, "/" at least

  friend bool operator==(const ServerAddress&, const ServerAddress&) = default;
};

/// `text` (surrounding Unicode White_Space removed) read as a server address; none when it is no such
/// address: another scheme, a saved connection's own location ("ftp://" or "webdav://" followed by its
/// 64-digit id), no host, a query or fragment with content, a user name or path whose decoding is not UTF-8,
/// holds a bad escape or a control character, or a text over `kMaxServerAddress` bytes or not UTF-8.
std::optional<ServerAddress> read_server_address(std::string_view text);

}  // namespace remote
