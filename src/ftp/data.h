#pragma once
/// FTP data connections: always passive (EPSV, PASV as the fallback on IPv4), always to the control
/// connection's peer whatever address a reply names, TLS on every data connection of a protected login
/// (resuming the login's session), and the folder listing.
///
/// A transfer: `start_transfer` (open, command, 125 or 150), `protect_data`, move the bytes, close the data
/// stream, `finish_transfer` (226 or 250).

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ftp/control.h"
#include "ftp/protocol_errors.h"
#include "ftp/transport.h"
#include "vfs/records.h"

namespace ftp::protocol {

enum class PassiveForm { epsv, pasv };

/// The port of a 229 (EPSV) or 227 (PASV) reply, read from its last line. Messages: "FTP: malformed
/// passive reply", "FTP: malformed EPSV reply", "FTP: invalid EPSV delimiter", "FTP: invalid passive port",
/// "FTP: malformed PASV reply".
[[nodiscard]] Outcome<std::uint16_t> parse_passive_reply(const std::vector<std::string>& lines, PassiveForm form);

/// A plain data stream to the control peer's address: EPSV; on 500, 501, 502, 504 or 522 over IPv4, PASV.
/// Connects within 15 s ("FTP: passive connection timed out"); a data socket whose peer is another address
/// is dropped ("FTP: passive connection changed server address").
[[nodiscard]] Outcome<Stream> open_passive(ControlConnection& control);

/// `data` as the transfer uses it: unchanged on a plain login, else TLS to the control connection's host
/// within 60 s ("FTP: data TLS handshake timed out").
[[nodiscard]] Outcome<Stream> protect_data(ControlConnection& control, Stream data);

/// A data stream (not yet protected) and the preliminary reply of "{verb} {argument}" (125 or 150); the
/// verb is the action of a refusal. On failure the data connection is closed.
[[nodiscard]] Outcome<std::pair<Stream, Reply>> start_transfer(ControlConnection& control, std::string_view verb,
                                                               std::string_view argument);

/// Ends a data stream whose transfer moved all its bytes: a TLS stream sends close_notify, so the server
/// keeps the login's TLS session resumable for the next data connection. Failures are ignored.
void close_data(Stream& data);

/// The final reply of a transfer, after its data stream was closed: 226 or 250, action "finish transfer".
[[nodiscard]] Outcome<Reply> finish_transfer(ControlConnection& control);

/// The largest listing.
inline constexpr std::size_t kMaxListingBytes = 16 * 1024 * 1024;

/// One folder as the server listed it.
struct FolderListing {
  std::vector<vfs::FileMeta> entries;
  /// The server refused, or did not honour, the listing of hidden entries: names beginning with "." may be
  /// missing.
  bool hidden_may_be_missing = false;
};

/// The entries of the location folder `path`: CWD, then MLSD, or on a second data connection when the server
/// has no MLSD (500, 501, 502, 504) "LIST -a", so that names beginning with "." are listed too. A LIST that
/// was honoured shows the folder itself as "."; when "LIST -a" is refused (5xx) or shows no ".", a plain LIST
/// answers and the listing says that hidden entries may be missing. Messages besides the transfer's: "FTP:
/// directory listing is too large" (over 16 MiB), "FTP: this server must use UTF-8 file names", and the
/// parser's.
[[nodiscard]] Outcome<FolderListing> list_folder(ControlConnection& control, std::string_view path);

}  // namespace ftp::protocol
