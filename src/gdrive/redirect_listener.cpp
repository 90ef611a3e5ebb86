#include "gdrive/redirect_listener.h"

#include <algorithm>
#include <cerrno>
#include <utility>

#include "base/unicode.h"
#include "base/percent_encoding.h"
#include "os/system_error.h"
#include "os/tcp_socket.h"

namespace gdrive::auth {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::string_view kPagePrefix =
    "<!doctype html><meta charset=utf-8><title>Plovik</title><body style=\""
    "font:16px system-ui;margin:15vh auto;max-width:28em;text-align:center\"><h1 style=\"font-size:20px\">";

/// Writes all of `answer`; the answers are small, so a fresh connection takes them at once, and a peer that
/// takes nothing for the line limit is given up on (a failed write is ignored).
void write_answer(int fd, std::string_view answer, std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  while (!answer.empty()) {
    auto sent = os::send_some(fd, answer.data(), answer.size());
    if (sent) {
      answer.remove_prefix(*sent);
    } else if (sent.error() != EAGAIN ||
               os::wait_socket(fd, os::SocketWaitKind::writable, deadline, nullptr) != os::WaitOutcome::ready) {
      return;
    }
  }
}

/// Reads what the browser still sends (the rest of its request) until it closes its side, for at most a
/// second: closing a socket with unread bytes resets the connection, and a reset can make the browser drop
/// the answer it has not shown yet.
void drain(int fd, const RedirectWait& wait) {
  const auto deadline = std::min(wait.deadline, Clock::now() + std::chrono::seconds(1));
  char buffer[4096];
  for (std::size_t total = 0; total < 256 * 1024;) {
    auto ready = os::wait_readable(fd, wait.cancel, deadline);
    if (!ready || *ready != os::WaitOutcome::ready) return;
    auto got = os::receive_some(fd, buffer, sizeof buffer);
    if (!got) {
      if (got.error() == EAGAIN) continue;
      return;
    }
    if (*got == 0) return;
    total += *got;
  }
}

/// The first line as it was read: the bytes up to and including the first line feed, or up to the end of
/// the stream or a read failure; none when the line did not come in time, or when the wait itself ended.
struct FirstLine {
  enum class Kind { Line, TooLong, Late, Cancelled, TimedOut };
  Kind kind = Kind::Line;
  std::string text;
};

FirstLine read_first_line(int fd, const RedirectWait& wait) {
  const auto line_deadline = std::min(wait.deadline, Clock::now() + wait.first_line);
  FirstLine line;
  char buffer[2048];
  while (line.text.find('\n') == std::string::npos) {
    if (line.text.size() > kFirstLineLimit) return {FirstLine::Kind::TooLong, {}};
    auto ready = os::wait_readable(fd, wait.cancel, line_deadline);
    if (!ready) return line;  // poll failed: judged as read so far
    if (*ready == os::WaitOutcome::stopped) return {FirstLine::Kind::Cancelled, {}};
    if (*ready == os::WaitOutcome::timed_out) {
      return {Clock::now() >= wait.deadline ? FirstLine::Kind::TimedOut : FirstLine::Kind::Late, {}};
    }
    auto got = os::receive_some(fd, buffer, sizeof buffer);
    if (!got) {
      if (got.error() == EAGAIN) continue;
      return line;
    }
    if (*got == 0) return line;
    line.text.append(buffer, *got);
  }
  const std::size_t end = line.text.find('\n') + 1;
  if (end > kFirstLineLimit) return {FirstLine::Kind::TooLong, {}};
  line.text.resize(end);
  return line;
}

/// What the request line asks for: the redirect's outcome, or none for the not-found answer.
std::optional<Redirect> judge(std::string_view line, std::string_view state) {
  if (!base::is_valid_utf8(line)) return std::nullopt;
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (!line.starts_with("GET ")) return std::nullopt;
  line.remove_prefix(4);
  const std::string_view target = line.substr(0, line.find(' '));
  if (!target.starts_with("/?")) return std::nullopt;
  const std::string_view query = target.substr(2);
  const auto sent_state = query_param(query, "state");
  if (!sent_state || *sent_state != state) return std::nullopt;
  if (auto code = query_param(query, "code")) return Redirect{RedirectKind::Code, std::move(*code)};
  if (query_param(query, "error")) return Redirect{RedirectKind::Refused, {}};
  return std::nullopt;
}

}  // namespace

std::string answer_page(std::string_view heading, std::string_view message) {
  std::string body(kPagePrefix);
  body += heading;
  body += "</h1><p>";
  body += message;
  body += "</p>";
  std::string out = "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: ";
  out += std::to_string(body.size());
  out += "\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n";
  out += body;
  return out;
}

std::optional<std::string> query_param(std::string_view query, std::string_view name) {
  std::size_t start = 0;
  while (start <= query.size()) {
    std::size_t end = query.find('&', start);
    if (end == std::string_view::npos) end = query.size();
    const std::string_view item = query.substr(start, end - start);
    start = end + 1;
    const std::size_t equals = item.find('=');
    if (equals == std::string_view::npos || item.substr(0, equals) != name) continue;
    std::string value(item.substr(equals + 1));
    std::replace(value.begin(), value.end(), '+', ' ');
    std::string decoded = base::percent_decode(value, base::BadEscapes::kept).value_or(std::string());
    if (!base::is_valid_utf8(decoded)) return std::nullopt;
    return decoded;
  }
  return std::nullopt;
}

base::Result<RedirectListener> open_listener() {
  auto socket = os::listen_loopback_tcp_non_blocking();
  if (!socket) return base::fail(os::system_error(socket.error(), "cannot listen for the sign-in"));
  auto address = os::local_address(socket->get());
  if (!address) return base::fail(os::system_error(address.error()));
  RedirectListener listener;
  listener.socket = std::move(*socket);
  listener.port = address->port;
  listener.redirect_uri = "http://127.0.0.1:" + std::to_string(address->port);
  return listener;
}

base::Result<Redirect> listen_for_redirect(const RedirectListener& listener, std::string_view state,
                                           const RedirectWait& wait) {
  for (;;) {
    auto ready = os::wait_readable(listener.socket.get(), wait.cancel, wait.deadline);
    if (!ready) return base::fail(base::ErrorKind::other, "cannot receive the sign-in: " + ready.error().message);
    if (*ready == os::WaitOutcome::stopped) return Redirect{RedirectKind::Cancelled, {}};
    if (*ready == os::WaitOutcome::timed_out) return Redirect{RedirectKind::TimedOut, {}};
    auto connection = os::accept_tcp(listener.socket.get());
    if (!connection) {
      // A connection that was reset before it was taken leaves nothing to take.
      if (connection.error() == EAGAIN || connection.error() == ECONNABORTED) continue;
      return base::fail(os::system_error(connection.error(), "cannot receive the sign-in"));
    }
    FirstLine line = read_first_line(connection->get(), wait);
    if (line.kind == FirstLine::Kind::Cancelled) return Redirect{RedirectKind::Cancelled, {}};
    if (line.kind == FirstLine::Kind::TimedOut) return Redirect{RedirectKind::TimedOut, {}};
    if (line.kind == FirstLine::Kind::Late) continue;
    std::optional<Redirect> outcome;
    if (line.kind == FirstLine::Kind::Line) outcome = judge(line.text, state);
    const std::string answer = !outcome                              ? std::string(kNotFoundAnswer)
                               : outcome->kind == RedirectKind::Code ? answer_page(kSignedInHeading, kSignedInMessage)
                                                                     : answer_page(kRefusedHeading, kRefusedMessage);
    write_answer(connection->get(), answer, wait.first_line);
    (void)os::shutdown_sending(connection->get());
    drain(connection->get(), wait);
    if (outcome) return std::move(*outcome);
  }
}

}  // namespace gdrive::auth
