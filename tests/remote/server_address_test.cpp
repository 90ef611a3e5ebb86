/*
 * Pins down which typed texts count as a server address and what each one reads as. One test walks
 * a table of accepted texts and compares the whole ServerAddress with the expected one; the other
 * walks texts for which read_server_address must give no result. The tables hold the rules, so
 * another accepted or refused form needs just a row.
 */
#include "remote/server_address.h"

#include <string>

#include <gtest/gtest.h>

namespace remote {
namespace {

using Kind = ServerAddressKind;

struct ReadCase {
  std::string text;
  ServerAddress expected;
};

TEST(ServerAddressTest, ReadsEachSchemeWithItsProtocolsAndDefaultPort) {
  // The second row shows the normalising: outer spaces go, scheme and host turn lower case, and
  // %20 in the path becomes a space. Without a typed port, ftp gives 21 and ftps 990, while the
  // WebDAV schemes give nullopt.
  const ReadCase cases[] = {
      {"ftp://user@127.0.0.1:2121/", {Kind::ftp, {"plain", "explicit"}, "127.0.0.1", 2121, "user", "/"}},
      {"  FTP://Host.Example/pub/x%20y ", {Kind::ftp, {"plain", "explicit"}, "host.example", 21, "", "/pub/x y"}},
      {"ftpes://user@127.0.0.1:2121", {Kind::ftp, {"explicit"}, "127.0.0.1", 2121, "user", "/"}},
      {"ftps://h/", {Kind::ftp, {"implicit"}, "h", 990, "", "/"}},
      // A typed port equal to another scheme's default is the typed one.
      {"ftps://h:21/", {Kind::ftp, {"implicit"}, "h", 21, "", "/"}},
      {"ftp://h:80/", {Kind::ftp, {"plain", "explicit"}, "h", 80, "", "/"}},
      {"webdav://127.0.0.1:8080/dav", {Kind::webdav, {"http:", "https:"}, "127.0.0.1", 8080, "", "/dav"}},
      {"dav://dav-user@h/dav/docs/a%C3%A4", {Kind::webdav, {"http:", "https:"}, "h", std::nullopt, "dav-user",
                                             "/dav/docs/a\xC3\xA4"}},
      {"webdavs://h:443/", {Kind::webdav, {"https:"}, "h", 443, "", "/"}},
      {"davs://[::1]/x/../y", {Kind::webdav, {"https:"}, "[::1]", std::nullopt, "", "/y"}},
      {"ftp://h/?", {Kind::ftp, {"plain", "explicit"}, "h", 21, "", "/"}},
  };
  for (const ReadCase& row : cases) {
    const auto read = read_server_address(row.text);
    // Ends the test at the first unread row, because the next line dereferences the result; a mere
    // mismatch there lets later rows run.
    ASSERT_TRUE(read) << row.text;
    EXPECT_EQ(*read, row.expected) << row.text;
  }
}

TEST(ServerAddressTest, TextsThatAreNoServerAddressAreLeftAsTyped) {
  // A bare "?" is accepted in the table above, but a query with text is refused here. Port 99999
  // exceeds 65535, and the last row is eight characters longer than kMaxServerAddress.
  const std::string refused[] = {
      "/home/user",
      "ssh://box/etc",
      "http://h/dav/",
      "ftp://" + std::string(64, 'a') + "/",  // a saved connection's own location
      "webdav://" + std::string(64, 'b'),
      "webdav:h/dav",  // no host without "//"
      "ftp://",
      "ftp://h/x?q=1",
      "ftp://h/x#top",
      "ftp://h/a%zz",
      "ftp://h/a%0Ab",      // a control character once decoded
      "ftp://u%C2%85@h/",  // a C1 control in the user name
      "ftp://h/%FF",       // not UTF-8 once decoded
      "ftp://h:99999/",
      "ftp://h/" + std::string(kMaxServerAddress, 'x'),
  };
  for (const std::string& text : refused) EXPECT_FALSE(read_server_address(text)) << text;
}

}  // namespace
}  // namespace remote
