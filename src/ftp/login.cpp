/*
 * Builds one logged-in control connection by walking a fixed command sequence in login, each step
 * returning at the first failure, which destroys the local stream. The socket starts as a Stream,
 * may be replaced by its TLS form, and then lives in the ReplyReader of the connection being
 * built. The PWD reply ends the sequence: parse_login_directory unquotes it, and the checked,
 * normalized path is stored in the result.
 */
#include "ftp/login.h"

#include "ftp/paths.h"

namespace ftp::protocol {

Outcome<ControlConnection> login(const Credentials& credentials, const std::shared_ptr<Connector>& connector,
                                 const std::optional<std::string>& folder, const std::atomic<bool>* stop) {
  const Connection& connection = credentials.connection;
  // Kept in the returned connection, so later handshakes through it can resume this login's TLS
  // sessions and no other login's.
  std::shared_ptr<Connector> login_connector = connector->for_login();
  if (!login_connector) login_connector = connector;

  auto tcp = with_timeout(login_connector->connect_tcp(connection.host, connection.port,
                                                       deadline_after(kConnectLimit), stop),
                          "FTP: connection timed out");
  if (!tcp) return tl::unexpected(tcp.error());
  Stream stream = std::move(tcp->stream);
  if (connection.security == "implicit") {
    auto secured = with_timeout(
        login_connector->start_tls(std::move(stream), connection.host, deadline_after(kHandshakeLimit)),
        "FTP: TLS handshake timed out");
    if (!secured) return tl::unexpected(secured.error());
    stream = std::move(*secured);
  }
  ControlConnection control{ReplyReader(std::move(stream)), connection.host, {}, tcp->peer, login_connector,
                            connection.security != "plain"};

  auto greeting = read_reply(control.reader);
  if (greeting && greeting->code == 120) greeting = read_reply(control.reader);
  if (!greeting) return tl::unexpected(greeting.error());
  if (auto accepted = expect(std::move(*greeting), {220}, "connect"); !accepted) {
    return tl::unexpected(accepted.error());
  }

  if (connection.security == "explicit") {
    if (auto reply = command_expecting(control, "AUTH", "TLS", {234}, "start TLS"); !reply) {
      return tl::unexpected(reply.error());
    }
    // Bytes already buffered after 234 arrived in plain text and would be read as if protected.
    if (control.reader.has_buffered_bytes()) {
      return fail(FailureKind::protocol, base::ErrorKind::other, "FTP: unexpected plaintext after AUTH TLS");
    }
    // The stream moves out of the reader into the handshake, so control.reader must not be used
    // until it is rebuilt over the secured stream below.
    auto secured = with_timeout(login_connector->start_tls(std::move(control.reader).take_stream(),
                                                           connection.host, deadline_after(kHandshakeLimit)),
                                "FTP: TLS handshake timed out");
    if (!secured) return tl::unexpected(secured.error());
    control.reader = ReplyReader(std::move(*secured));
  }

  auto user = command(control, "USER", connection.username);
  if (!user) return tl::unexpected(user.error());
  // A 230 here means the user is in without a password, so PASS is skipped; other codes, such as
  // 332, fail.
  if (user->code == 331) {
    if (auto pass = command_expecting(control, "PASS", credentials.password.view(), {230}, "sign in"); !pass) {
      return tl::unexpected(pass.error());
    }
  } else if (auto accepted = expect(std::move(*user), {230}, "sign in"); !accepted) {
    return tl::unexpected(accepted.error());
  }

  if (control.is_protected) {
    // RFC 4217 requires PBSZ before PROT.
    for (const char* step : {"PBSZ", "PROT"}) {
      const char* argument = std::string_view(step) == "PBSZ" ? "0" : "P";
      if (auto reply = command_expecting(control, step, argument, {200}, "protect data"); !reply) {
        return tl::unexpected(reply.error());
      }
    }
  }
  if (auto reply = command_expecting(control, "TYPE", "I", {200}, "set binary transfers"); !reply) {
    return tl::unexpected(reply.error());
  }
  // The 5xx codes listed mean the server does not take the option, which must not end the login; a
  // 421 still does.
  if (auto reply = command_expecting(control, "OPTS", "UTF8 ON", {200, 202, 500, 501, 502, 504}, "set UTF-8 names");
      !reply) {
    return tl::unexpected(reply.error());
  }
  // A given but empty folder still wins over the root, and then no CWD is sent.
  const std::string& start_folder = folder ? *folder : connection.root;
  if (!start_folder.empty()) {
    if (auto reply = command_expecting(control, "CWD", start_folder, {250}, "open root folder"); !reply) {
      return tl::unexpected(reply.error());
    }
  }
  auto pwd = command_expecting(control, "PWD", {}, {257}, "read login directory");
  if (!pwd) return tl::unexpected(pwd.error());
  auto directory = parse_login_directory(*pwd);
  if (!directory) return tl::unexpected(directory.error());
  // The path came from the server, so the failure is rewrapped as kind protocol, keeping the path
  // rule's error kind and message.
  if (auto checked = check_path(*directory); !checked) {
    return fail(FailureKind::protocol, checked.error().kind, checked.error().message);
  }
  control.login_directory = normalize_slash_path(*directory);
  return control;
}

// Scans from the first quote and stops at the first quote not followed by another, ignoring the
// text after it: 257 "/a""b" ok gives /a"b. An empty pair gives an empty path, which login then
// rejects through check_path. The reply must hold at least one line.
Outcome<std::string> parse_login_directory(const Reply& reply) {
  const std::string& line = reply.lines.back();
  const std::size_t open = line.find('"');
  if (open == std::string::npos) return tl::unexpected(protocol_failure("FTP: expected a quoted login directory"));
  std::string path;
  for (std::size_t i = open + 1; i < line.size(); ++i) {
    if (line[i] != '"') {
      path += line[i];
    } else if (i + 1 < line.size() && line[i + 1] == '"') {
      path += '"';
      ++i;
    } else {
      return path;
    }
  }
  return tl::unexpected(protocol_failure("FTP: incomplete quoted login directory"));
}

}  // namespace ftp::protocol
