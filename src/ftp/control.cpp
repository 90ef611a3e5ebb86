/*
 * Frames FTP commands and replies over one control stream. `command` writes a line, then
 * `read_reply` assembles the answer from `ReplyReader::read_line`, whose unread bytes lie between
 * `begin_` and `end_`; `expect` judges the resulting code. Bytes behind a line feed stay buffered
 * for the next call, so replies must be taken in order through the same reader: one left unread
 * would be taken as the answer to the next command.
 */
#include "ftp/control.h"

#include <algorithm>
#include <cstring>

#include "base/unicode.h"

namespace ftp::protocol {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

std::string_view reply_class(std::uint16_t code) {
  switch (code) {
    case 421:
    case 425:
    case 426:
      return "connection failed";
    case 500:
    case 501:
    case 502:
    case 504:
      return "operation unsupported by the server";
    case 530:
    case 532:
      return "authentication failed";
    case 550:
    case 553:
      return "not found, permission denied or name unavailable";
    default:
      return "server rejected the operation";
  }
}

// Groups the codes as `reply_class` does, except that 550 and 553 stay `other`: their text names
// several possible causes, so no single kind fits.
base::ErrorKind reply_error_kind(std::uint16_t code) {
  switch (code) {
    case 421:
    case 425:
    case 426:
      return base::ErrorKind::unreachable;
    case 500:
    case 501:
    case 502:
    case 504:
      return base::ErrorKind::unsupported;
    case 530:
    case 532:
      return base::ErrorKind::permission;
    default:
      return base::ErrorKind::other;
  }
}

}  // namespace

Outcome<std::string> ReplyReader::read_line(std::size_t& budget, Clock::time_point deadline) {
  std::string line;
  while (true) {
    // The buffer is refilled only once it is used up, because a single read may bring several
    // lines or just part of one.
    if (begin_ == end_) {
      auto count = stream_.read_some(buffer_, kBufferSize, deadline);
      if (!count) return tl::unexpected(count.error());
      if (*count == 0) {
        return fail(FailureKind::closed, base::ErrorKind::unreachable,
                    "FTP: connection closed before a complete reply");
      }
      begin_ = 0;
      end_ = *count;
    }
    const char* start = buffer_ + begin_;
    const char* feed = static_cast<const char*>(std::memchr(start, '\n', end_ - begin_));
    // Up to and including the line feed, or the whole rest of the buffer when the line goes on in
    // the next read.
    const std::size_t taken = feed != nullptr ? static_cast<std::size_t>(feed - start) + 1 : end_ - begin_;
    // Checked before the append, so a line without an end cannot grow past what is left of the
    // reply's budget.
    if (taken > budget) return tl::unexpected(protocol_failure("FTP: server reply is too large"));
    budget -= taken;
    line.append(start, taken);
    begin_ += taken;
    if (feed != nullptr) return line;
  }
}

Outcome<Reply> read_reply(ReplyReader& reader) {
  // One deadline and one byte budget cover the whole reply, so a server sending many short lines
  // gains neither time nor space.
  const Clock::time_point deadline = deadline_after(kIoLimit);
  std::size_t budget = kMaxReplyBytes;
  Reply reply;
  std::string last_prefix;
  while (true) {
    auto line = reader.read_line(budget, deadline);
    if (!line) return tl::unexpected(line.error());
    if (!base::is_valid_utf8(*line)) return tl::unexpected(protocol_failure("FTP: server replies must use UTF-8"));
    while (!line->empty() && (line->back() == '\n' || line->back() == '\r')) line->pop_back();
    if (reply.lines.empty()) {
      const std::string& first = *line;
      if (first.size() < 4 || !is_digit(first[0]) || !is_digit(first[1]) || !is_digit(first[2]) ||
          (first[3] != ' ' && first[3] != '-')) {
        return tl::unexpected(protocol_failure("FTP: malformed server reply"));
      }
      // "227" gives 2 * 100 + 2 * 10 + 7 = 227; three digits reach 999 at most, which fits the
      // 16-bit code.
      reply.code = static_cast<std::uint16_t>((first[0] - '0') * 100 + (first[1] - '0') * 10 + (first[2] - '0'));
      // A reply opening with "220-" ends at the first line starting with "220 ". Lines between may
      // hold anything, even another code. A first line "220 ..." matches its own prefix and ends
      // the reply at once.
      last_prefix = first.substr(0, 3) + ' ';
    }
    const bool is_last = line->starts_with(last_prefix);
    reply.lines.push_back(std::move(*line));
    if (is_last) return reply;
  }
}

Outcome<Reply> command(ReplyReader& reader, std::string_view verb, std::string_view argument) {
  // An argument that is not UTF-8 cannot be checked for C1 controls; it holds a control byte for this rule.
  if (!base::is_valid_utf8(argument) || base::has_control(argument)) {
    return fail(FailureKind::refused, base::ErrorKind::invalid_input,
                "FTP: control characters are not allowed in commands");
  }
  std::string line(verb);
  if (!argument.empty()) {
    line += ' ';
    line += argument;
  }
  line += "\r\n";
  // Writes reach the socket at once (no write buffer), so the write and its flush are one step here.
  if (auto written = write_all(reader.stream(), line); !written) return tl::unexpected(written.error());
  return read_reply(reader);
}

Outcome<Reply> expect(Reply reply, std::initializer_list<std::uint16_t> accepted, std::string_view action) {
  if (std::find(accepted.begin(), accepted.end(), reply.code) != accepted.end()) return reply;
  // A rejected code becomes a failure that keeps the number, which callers such as `list_folder`
  // use to choose a fallback. Code 550 for action "open folder" reads "FTP: open folder: not
  // found, permission denied or name unavailable (550)".
  return fail(Failure{FailureKind::reply, reply_error_kind(reply.code), reply.code,
                      "FTP: " + std::string(action) + ": " + std::string(reply_class(reply.code)) + " (" +
                          std::to_string(reply.code) + ")"});
}

Outcome<Reply> command_expecting(ControlConnection& control, std::string_view verb, std::string_view argument,
                                 std::initializer_list<std::uint16_t> accepted, std::string_view action) {
  auto reply = command(control, verb, argument);
  // A transport failure passes through unchanged, since there is no code to judge.
  if (!reply) return reply;
  return expect(std::move(*reply), accepted, action);
}

}  // namespace ftp::protocol
