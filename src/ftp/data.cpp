/*
 * Opens passive data connections, runs transfers over them and reads folder listings.
 * `open_passive` asks for a port on the control connection and connects to it, the transfer
 * command follows, and `protect_data` adds TLS once the server has answered 125 or 150. After the
 * bytes have moved and the data stream is closed, `finish_transfer` must collect the final reply,
 * or the next command would read it as its own. `list_folder` goes through these steps for each
 * listing form it tries, all on the same control connection.
 */
#include "ftp/data.h"

#include "base/unicode.h"
#include "ftp/listing.h"
#include "ftp/paths.h"

namespace ftp::protocol {
namespace {

/// Decimal ASCII digits with an optional leading "+", at most `limit`.
std::optional<unsigned> parse_number(std::string_view text, unsigned limit) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  unsigned value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<unsigned>(c - '0');
    // Tested after each digit, so the value cannot overflow however long the text is: with limit
    // 65535, "70000" is refused when 7000 becomes 70000. Leading zeros are harmless to the result.
    if (value > limit) return std::nullopt;
  }
  return value;
}

std::string_view trim_spaces(std::string_view text) {
  while (!text.empty() && base::is_white_space(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
  while (!text.empty() && base::is_white_space(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
  return text;
}

// Keeps empty fields, which the EPSV check counts on: "|||5001|" gives "", "", "", "5001", "".
// Empty text gives one empty field. The fields are views into the caller's text and must not
// outlive it.
std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> fields;
  while (true) {
    const std::size_t at = text.find(separator);
    fields.push_back(text.substr(0, at));
    if (at == std::string_view::npos) return fields;
    text.remove_prefix(at + 1);
  }
}

// Code 0 marks a failure that has no server reply code behind it.
Failure from_error(FailureKind kind, const base::Error& error) { return Failure{kind, error.kind, 0, error.message}; }

}  // namespace

void close_data(Stream& data) {
  // Best effort: the final reply decides the transfer. A server may keep a TLS session resumable only when
  // the connection that used it ended with close_notify (vsftpd refuses the next data connection otherwise).
  if (data.is_tls()) (void)data.shut_down(deadline_after(kIoLimit));
}

Outcome<std::uint16_t> parse_passive_reply(const std::vector<std::string>& lines, PassiveForm form) {
  // `lines` must not be empty, which holds for the lines of a reply from `read_reply`.
  const std::string_view line = lines.back();
  const std::size_t open = line.find('(');
  const std::size_t close = line.rfind(')');
  // The order test also protects the length below: with ")" before "(", the unsigned subtraction
  // would wrap around.
  if (open == std::string_view::npos || close == std::string_view::npos || close < open) {
    return tl::unexpected(protocol_failure("FTP: malformed passive reply"));
  }
  const std::string_view inner = line.substr(open + 1, close - open - 1);
  const auto invalid_port = [] { return tl::unexpected(protocol_failure("FTP: invalid passive port")); };
  if (form == PassiveForm::epsv) {
    if (inner.empty()) return tl::unexpected(protocol_failure("FTP: malformed EPSV reply"));
    // The server picks the delimiter by using it first. It must be a visible ASCII character, so a
    // space, a control character or a byte of a multi-byte character is refused.
    const char delimiter = inner.front();
    if (delimiter < 33 || delimiter > 126) return tl::unexpected(protocol_failure("FTP: invalid EPSV delimiter"));
    const auto fields = split(inner, delimiter);
    // The first two inner fields, protocol and address, must be empty here, so an EPSV reply
    // supplies a port and nothing else.
    if (fields.size() != 5 || !fields[0].empty() || !fields[1].empty() || !fields[2].empty() || !fields[4].empty()) {
      return tl::unexpected(protocol_failure("FTP: malformed EPSV reply"));
    }
    const auto port = parse_number(fields[3], 65535);
    if (!port || *port == 0) return invalid_port();
    return static_cast<std::uint16_t>(*port);
  }
  const auto fields = split(inner, ',');
  std::vector<unsigned> numbers;
  for (std::string_view field : fields) {
    // Each of the six numbers is one byte, and spaces around it are tolerated. The first four, the
    // address, are checked for form but not handed on.
    const auto number = parse_number(trim_spaces(field), 255);
    if (!number) return tl::unexpected(protocol_failure("FTP: malformed PASV reply"));
    numbers.push_back(*number);
  }
  if (numbers.size() != 6) return tl::unexpected(protocol_failure("FTP: malformed PASV reply"));
  // High byte first: "(192,0,2,1,19,137)" gives 19 * 256 + 137 = 5001. The largest pair, 255 and
  // 255, gives 65535, so the cast loses nothing.
  const unsigned port = numbers[4] * 256 + numbers[5];
  if (port == 0) return invalid_port();
  return static_cast<std::uint16_t>(port);
}

// Port discovery and connecting are separate steps: the port comes from the reply, the address
// from the control connection. Both reply forms end in the same connect and the same peer check.
Outcome<Stream> open_passive(ControlConnection& control) {
  auto epsv = command(control, "EPSV");
  if (!epsv) return tl::unexpected(epsv.error());
  Outcome<std::uint16_t> port;
  const std::uint16_t code = epsv->code;
  if (code == 229) {
    port = parse_passive_reply(epsv->lines, PassiveForm::epsv);
  } else if ((code == 500 || code == 501 || code == 502 || code == 504 || code == 522) && !control.peer.is_ipv6) {
    // PASV describes an address in four byte-sized numbers, so it can serve IPv4 only; on IPv6 the
    // EPSV refusal is final.
    auto pasv = command_expecting(control, "PASV", {}, {227}, "open passive connection");
    if (!pasv) return tl::unexpected(pasv.error());
    port = parse_passive_reply(pasv->lines, PassiveForm::pasv);
  } else {
    // The code is known not to be 229 here, so `expect` surely fails; it is called to word the
    // refusal like the others.
    auto refused = expect(std::move(*epsv), {229}, "open passive connection");
    return tl::unexpected(refused.error());
  }
  if (!port) return tl::unexpected(port.error());
  // Always the control peer's address: a reply naming another address is never followed.
  auto tcp = with_timeout(control.connector->connect_tcp(control.peer.host_text(), *port,
                                                         deadline_after(kConnectLimit),
                                                         control.reader.stream().stop()),
                          "FTP: passive connection timed out");
  if (!tcp) return tl::unexpected(tcp.error());
  // Compares the host the socket really reached, in addition to having asked for the control
  // peer's address.
  if (!tcp->peer.same_host(control.peer)) {
    return tl::unexpected(protocol_failure("FTP: passive connection changed server address"));
  }
  return std::move(tcp->stream);
}

// Takes over `data` and gives back the stream to use from then on. Callers run it after the
// preliminary reply.
Outcome<Stream> protect_data(ControlConnection& control, Stream data) {
  if (!control.is_protected) return data;
  return with_timeout(control.connector->start_tls(std::move(data), control.host, deadline_after(kHandshakeLimit)),
                      "FTP: data TLS handshake timed out");
}

Outcome<std::pair<Stream, Reply>> start_transfer(ControlConnection& control, std::string_view verb,
                                                 std::string_view argument) {
  // The data connection is opened before the command, because a passive server needs it to carry
  // the transfer. Any failure below destroys the local stream on return.
  auto data = open_passive(control);
  if (!data) return tl::unexpected(data.error());
  auto reply = command(control, verb, argument);
  if (!reply) return tl::unexpected(reply.error());
  auto accepted = expect(std::move(*reply), {125, 150}, verb);
  if (!accepted) return tl::unexpected(accepted.error());
  return std::pair<Stream, Reply>(std::move(*data), std::move(*accepted));
}

Outcome<Reply> finish_transfer(ControlConnection& control) {
  // Sends nothing: this is the second reply to the transfer command, after the 125 or 150 already
  // read.
  auto reply = read_reply(control.reader);
  if (!reply) return reply;
  return expect(std::move(*reply), {226, 250}, "finish transfer");
}

namespace {

/// The whole text of one listing on a data connection that `verb` (with `argument`) opened, its final reply
/// read. A refusal of the command itself is answered as a failure of kind `refused` with the server's code.
Outcome<std::string> read_listing(ControlConnection& control, std::string_view verb, std::string_view argument) {
  auto data = open_passive(control);
  if (!data) return tl::unexpected(data.error());
  auto reply = command(control, verb, argument);
  if (!reply) return tl::unexpected(reply.error());
  if (auto accepted = expect(std::move(*reply), {125, 150}, "list folder"); !accepted) {
    return tl::unexpected(accepted.error());
  }
  auto protected_data = protect_data(control, std::move(*data));
  if (!protected_data) return tl::unexpected(protected_data.error());
  std::string listing;
  {
    // The inner scope destroys the data stream before the final reply is awaited.
    Stream stream = std::move(*protected_data);
    constexpr std::size_t kReadSize = 16384;
    char buffer[kReadSize];
    while (true) {
      // Each read gets a fresh deadline, so a long listing may take longer in total as long as
      // bytes keep coming.
      auto count = stream.read_some(buffer, kReadSize, deadline_after(kIoLimit));
      if (!count) return tl::unexpected(count.error());
      if (*count == 0) break;
      // Checked before the append, so the text stays within the limit; exactly 16,777,216 bytes
      // still pass.
      if (listing.size() + *count > kMaxListingBytes) {
        return fail(FailureKind::protocol, base::ErrorKind::limit, "FTP: directory listing is too large");
      }
      listing.append(buffer, *count);
    }
    close_data(stream);
  }
  if (auto finished = finish_transfer(control); !finished) return tl::unexpected(finished.error());
  // Checked on the whole text, because a multi-byte character may be split between two reads.
  if (!base::is_valid_utf8(listing)) {
    return tl::unexpected(protocol_failure("FTP: this server must use UTF-8 file names"));
  }
  return listing;
}

// A 4xx code is temporary and does not count, so `list_folder` reports it instead of trying plain
// LIST.
bool is_permanent_refusal(const Failure& failure) { return failure.code >= 500 && failure.code < 600; }

}  // namespace

Outcome<FolderListing> list_folder(ControlConnection& control, std::string_view path) {
  auto folder = server_path(control.login_directory, path);
  if (!folder) return tl::unexpected(from_error(FailureKind::refused, folder.error()));
  // Entering the folder first lets the listing commands go without a path, so the path cannot be
  // mistaken for a LIST option.
  if (auto entered = command_expecting(control, "CWD", *folder, {250}, "open folder"); !entered) {
    return tl::unexpected(entered.error());
  }
  FolderListing result;
  bool machine_listing = true;
  auto listing = read_listing(control, "MLSD", {});
  // These codes say that the command is not available. Another failure of MLSD, such as 550, is
  // reported as it is, since LIST is no answer to a refused folder.
  if (!listing && (listing.error().code == 500 || listing.error().code == 501 || listing.error().code == 502 ||
                   listing.error().code == 504)) {
    // LIST hides names beginning with "." on many servers unless asked with "-a". A server that honours the
    // option lists the folder itself as "."; one that ignores it, or reads "-a" as a name, is asked again
    // plainly, and its listing may lack hidden entries.
    machine_listing = false;
    listing = read_listing(control, "LIST", "-a");
    const bool honoured = listing && lists_current_folder(*listing);
    // Plain LIST runs in two cases: "-a" succeeded without showing ".", or it was refused with
    // 5xx. A timeout or a 4xx keeps the first failure.
    if (!honoured && (listing || is_permanent_refusal(listing.error()))) {
      listing = read_listing(control, "LIST", {});
      result.hidden_may_be_missing = true;
    }
  }
  if (!listing) return tl::unexpected(listing.error());
  // The parser gets the caller's `path`, not the absolute server path in `folder`, and is told
  // which of the two listing formats to expect.
  auto entries = parse_listing(path, *listing, machine_listing);
  if (!entries) return tl::unexpected(from_error(FailureKind::protocol, entries.error()));
  result.entries = std::move(*entries);
  return result;
}

}  // namespace ftp::protocol
