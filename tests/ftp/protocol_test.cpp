/*
 * Checks the FTP control connection's building blocks: reading replies, sending commands, judging
 * reply codes, parsing the login directory and refusing a bad TLS host name. The socket cases run
 * in one thread over a local socket pair: the test plays the server on one end and the code under
 * test owns the other. That works only because the server's bytes are put into the socket before
 * the client reads; otherwise the read would wait for an answer nobody sends. Error texts are
 * compared whole, so rewording a message means changing the tables here.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ftp/control.h"
#include "ftp/login.h"
#include "os/tcp_socket.h"

namespace ftp::protocol {
namespace {

// A reader over one end of a local stream socket whose other end has sent `bytes` and closed.
struct ScriptedReader {
  // The whole script is sent before the reader exists and nobody drains the socket meanwhile, so
  // it has to fit into the socket's buffer. The size check catches a short send, which would
  // otherwise look like a reply cut off by the server.
  explicit ScriptedReader(const std::string& bytes) {
    auto pair = os::stream_socket_pair();
    EXPECT_TRUE(pair.has_value());
    server = std::move((*pair)[1]);
    EXPECT_EQ(os::send_some(server.get(), bytes.data(), bytes.size()).value_or(0), bytes.size());
    // Ends the server's direction so that a reader wanting more bytes sees the end of the stream
    // instead of blocking. The "closed inside a line" and "closed after a first hyphen line" cases
    // depend on it.
    os::shutdown_sending(server.get());
    reader.emplace(Stream(std::move((*pair)[0]), nullptr));
  }
  os::UniqueFd server;
  // Optional because the stream it wraps exists only once the constructor body has made the socket
  // pair.
  std::optional<ReplyReader> reader;
};

struct ReplyCase {
  const char* name;
  std::string bytes;
  std::uint16_t code;
  std::vector<std::string> lines;
  const char* failure;  // the message, or null for success
};

TEST(ReplyReader, ReadsRepliesAndRefusesBrokenOnes) {
  const std::string filler(65536 - 6, 'x');  // "220 " + filler + "\r\n" is 65,536 bytes
  // A multi-line reply ends only at a line with the first line's code followed by a space: in the
  // 211 case neither "211-b" nor "200 c" ends it, "211 end" does. CRs directly before the LF are
  // dropped, however many, while one inside the text stays. The size limit counts the line
  // endings, so one more 'x' than the 65,536-byte case is refused.
  const std::vector<ReplyCase> cases = {
      {"one line", "220 Welcome\r\n", 220, {"220 Welcome"}, nullptr},
      {"multi-line with plain and empty lines", "230-Hello\r\nplain text\r\n\r\n230 Done\r\n", 230,
       {"230-Hello", "plain text", "", "230 Done"}, nullptr},
      {"later hyphen and other codes do not end", "211-a\r\n211-b\r\n200 c\r\n211 end\r\n", 211,
       {"211-a", "211-b", "200 c", "211 end"}, nullptr},
      {"LF alone and CR CR LF", "220-a\n220 b\r\r\n", 220, {"220-a", "220 b"}, nullptr},
      {"inner CR stays", "220 a\rb\r\n", 220, {"220 a\rb"}, nullptr},
      {"exactly 65,536 bytes", "220 " + filler + "\r\n", 220, {"220 " + filler}, nullptr},
      {"65,537 bytes", "220 " + filler + "x\r\n", 0, {}, "FTP: server reply is too large"},
      {"three digits only", "220\r\n", 0, {}, "FTP: malformed server reply"},
      {"third character not a digit", "22x Hi\r\n", 0, {}, "FTP: malformed server reply"},
      {"letters", "Hello\r\n", 0, {}, "FTP: malformed server reply"},
      {"empty first line", "\r\n", 0, {}, "FTP: malformed server reply"},
      {"not UTF-8", "220 caf\xe9\r\n", 0, {}, "FTP: server replies must use UTF-8"},
      {"closed after a first hyphen line", "220-Hi\r\n", 0, {}, "FTP: connection closed before a complete reply"},
      {"closed inside a line", "220 Hi", 0, {}, "FTP: connection closed before a complete reply"},
  };
  for (const ReplyCase& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedReader scripted(c.bytes);
    auto reply = read_reply(*scripted.reader);
    if (c.failure != nullptr) {
      ASSERT_FALSE(reply.has_value());
      EXPECT_EQ(reply.error().message, c.failure);
      // A failed reply holds no value, so the checks below must not dereference it.
      continue;
    }
    ASSERT_TRUE(reply.has_value()) << reply.error().message;
    EXPECT_EQ(reply->code, c.code);
    EXPECT_EQ(reply->lines, c.lines);
  }
}

// The first reply takes the 8 bytes of "234 Go\r\n" and the 5 of "extra" stay in the reader. 234
// is the answer that precedes a TLS handshake, where the caller has to know whether anything came
// in behind it.
TEST(ReplyReader, LeavesTheNextReplyBuffered) {
  ScriptedReader scripted("234 Go\r\nextra");
  ASSERT_TRUE(read_reply(*scripted.reader).has_value());
  EXPECT_TRUE(scripted.reader->has_buffered_bytes());
}

TEST(Command, SendsOneLineAndRefusesControlCharacters) {
  auto pair = os::stream_socket_pair();
  ASSERT_TRUE(pair.has_value());
  os::UniqueFd server = std::move((*pair)[1]);
  ReplyReader reader(Stream(std::move((*pair)[0]), nullptr));
  // Queued before any command is sent, so one thread can play both sides.
  const std::string answer = "250 ok\r\n";
  ASSERT_TRUE(os::send_some(server.get(), answer.data(), answer.size()).has_value());

  // The newline would split the argument into a second command line. The refusal must leave the
  // connection as it was: the queued 250 is still there for the next command, and the bytes the
  // server receives at the end hold nothing of "a\nb".
  auto refused = command(reader, "CWD", "a\nb");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message, "FTP: control characters are not allowed in commands");
  EXPECT_EQ(refused.error().kind, FailureKind::refused);

  auto reply = command(reader, "CWD", "/");
  ASSERT_TRUE(reply.has_value()) << reply.error().message;
  EXPECT_EQ(reply->code, 250);
  char sent[64] = {};
  auto count = os::receive_some(server.get(), sent, sizeof sent);
  ASSERT_TRUE(count.has_value());
  EXPECT_EQ(std::string(sent, *count), "CWD /\r\n");
}

// The code picks the wording, the action is only inserted into it, and a code without wording of
// its own, such as 451, gets the general sentence. In this table 421, 425, 530 and 532 also mark
// the connection as lost; 502, 550 and 451 leave it usable.
TEST(Expect, WordsRefusalsByClassAndKeepsTheCode) {
  struct Case {
    std::uint16_t code;
    const char* action;
    const char* message;
    bool loses_connection;
  };
  const std::vector<Case> cases = {
      {421, "connect", "FTP: connect: connection failed (421)", true},
      {425, "RETR", "FTP: RETR: connection failed (425)", true},
      {502, "open passive connection", "FTP: open passive connection: operation unsupported by the server (502)",
       false},
      {530, "sign in", "FTP: sign in: authentication failed (530)", true},
      {532, "sign in", "FTP: sign in: authentication failed (532)", true},
      {550, "RETR", "FTP: RETR: not found, permission denied or name unavailable (550)", false},
      {451, "finish transfer", "FTP: finish transfer: server rejected the operation (451)", false},
  };
  for (const Case& c : cases) {
    // None of the table's codes is in the accepted set {200}, so each one has to come back as a
    // failure that keeps its number.
    auto judged = expect(Reply{c.code, {std::to_string(c.code) + " text"}}, {200}, c.action);
    ASSERT_FALSE(judged.has_value());
    EXPECT_EQ(judged.error().message, c.message);
    EXPECT_EQ(judged.error().kind, FailureKind::reply);
    EXPECT_EQ(judged.error().code, c.code);
    EXPECT_EQ(judged.error().loses_connection(), c.loses_connection) << c.code;
  }
  EXPECT_TRUE(expect(Reply{200, {"200 ok"}}, {200}, "x").has_value());
}

TEST(LoginDirectory, ReadsTheQuotedPath) {
  struct Case {
    std::string line;
    const char* path;     // null when it fails
    const char* failure;  // null when it succeeds
  };
  // Inside the quotes a doubled quote stands for one, so "/a""b" gives /a"b, and text after the
  // closing quote is ignored. An empty pair of quotes is a valid empty path, not a failure; a
  // missing opening or closing quote has its own message.
  const std::vector<Case> cases = {
      {"257 \"/pub\" is the current directory", "/pub", nullptr},
      {"257 \"/a\"\"b\" comment", "/a\"b", nullptr},
      {"257 \"\" empty", "", nullptr},
      {"257 \"/x\"", "/x", nullptr},
      {"257 /pub", nullptr, "FTP: expected a quoted login directory"},
      {"257 \"/pub", nullptr, "FTP: incomplete quoted login directory"},
  };
  for (const Case& c : cases) {
    auto path = parse_login_directory(Reply{257, {c.line}});
    if (c.path != nullptr) {
      ASSERT_TRUE(path.has_value()) << c.line;
      EXPECT_EQ(*path, c.path);
    } else {
      ASSERT_FALSE(path.has_value()) << c.line;
      EXPECT_EQ(path.error().message, c.failure);
    }
  }
}

TEST(Connector, RefusesAnInvalidTlsHostNameBeforeSending) {
  auto config = tls_client_config();
  ASSERT_TRUE(config.has_value()) << config.error().message;
  auto connector = Connector(*config).for_login();
  auto pair = os::stream_socket_pair();
  ASSERT_TRUE(pair.has_value());
  auto secured = connector->start_tls(Stream(std::move((*pair)[0]), nullptr), "bad host", deadline_after(kIoLimit));
  ASSERT_FALSE(secured.has_value());
  EXPECT_EQ(secured.error().message, "FTP: invalid TLS host name");
  EXPECT_FALSE(secured.error().loses_connection());
  char byte;
  // A result of 0 is the end of the stream, 1 would mean that part of a handshake went out, and 99
  // stands for a failed read. The failure itself does not count as a lost connection, although the
  // stream handed over is closed.
  EXPECT_EQ(os::receive_some((*pair)[1].get(), &byte, 1).value_or(99), 0u);  // closed, nothing sent
}

}  // namespace
}  // namespace ftp::protocol
