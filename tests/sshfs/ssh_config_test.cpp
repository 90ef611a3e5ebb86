/*
 * Checks how ssh configuration text becomes host records, by writing files into temporary home
 * folders and comparing what read_hosts_in and find_host_in return. A table covers precedence,
 * wildcards, quoting, ports and includes; separate tests cover the include depth limit, unreadable
 * input, lookup of unlisted names, and the word splitter and wildcard matcher underneath. Expected
 * records rely on USER being "tester", which the fixture sets before each test.
 */
#include "sshfs/ssh_config.h"

#include <cstdlib>
#include <map>

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace ssh_config {
namespace {

// Builds an expected record; leaving out `identity` means that no IdentityFile is expected.
SshConfigHost host(std::string alias, std::string name, std::string user, std::uint16_t port,
                   std::optional<std::string> identity = std::nullopt) {
  return SshConfigHost{std::move(alias), std::move(name), std::move(user), port, std::move(identity)};
}

// One table row: files to create, then the hosts expected in order, since vectors compare element
// by element.
struct ConfigCase {
  const char* name;
  std::map<std::string, std::string> files;  // below the home folder
  std::vector<SshConfigHost> hosts;
};

class SshConfigTest : public ::testing::Test {
 protected:
  // Hosts without a User option are expected to carry this name, so results don't depend on who
  // runs the tests.
  void SetUp() override {
    ::setenv("USER", "tester", 1);
  }
  testing_support::TempDir home;
};

TEST_F(SshConfigTest, ConfigurationsGiveTheirHosts) {
  // Position decides most of these results. `k` gets 2200 because "Host *" stands before its own
  // block with Port 1. In the include case a.conf opens with "Port 2000" while the block of
  // `first` is still open, so `first` gets 2000 and `a`, declared after that line, keeps 22. Port
  // 70000 exceeds the 16-bit range and falls back to 22, while "+2022" is accepted as 2022.
  const std::vector<ConfigCase> cases = {
      {"two aliases on one line", {{".ssh/config", "Host a b\n  HostName %h.example\n"}},
       {host("a", "a.example", "tester", 22), host("b", "b.example", "tester", 22)}},
      {"wildcards and negations name no alias; the first place of a repeated alias counts",
       {{".ssh/config", "Host *.lan !x.lan\nHost web-?\nHost z\nHost y z\n"}},
       {host("z", "z", "tester", 22), host("y", "y", "tester", 22)}},
      {"global options before any Host line win", {{".ssh/config", "User root\nHost h\n  User bob\n"}},
       {host("h", "h", "root", 22)}},
      {"the first applying block gives the value",
       {{".ssh/config", "Host h\n Port 2222\nHost *\n Port 2200\nHost k\n Port 1\n"}},
       {host("h", "h", "tester", 2222), host("k", "k", "tester", 2200)}},
      {"a negation removes one alias from a wildcard block",
       {{".ssh/config", "Host !h *\n User all\nHost h k\n"}},
       {host("h", "h", "tester", 22), host("k", "k", "all", 22)}},
      {"quotes, tilde kept, keyword case and the equals sign",
       {{".ssh/config", "Host q\n\tIdentityFile \"/keys/my key\" second\n  HOSTNAME=server\nHost t\n identityfile ~/.ssh/id\n"
                        " hostname = %h.%h\n"}},
       {host("q", "server", "tester", 22, "/keys/my key"), host("t", "t.t", "tester", 22, "~/.ssh/id")}},
      {"unreadable ports give 22",
       {{".ssh/config", "Host p1\n Port abc\nHost p2\n Port 70000\nHost p3\n Port +2022\nHost p4\n Port\n"}},
       {host("p1", "p1", "tester", 22), host("p2", "p2", "tester", 22), host("p3", "p3", "tester", 2022),
        host("p4", "p4", "tester", 22)}},
      {"options after Match change nothing",
       {{".ssh/config", "Host m\n User first\nMatch host m\n User matched\n Port 99\nHost n\n"}},
       {host("m", "m", "first", 22), host("n", "n", "tester", 22)}},
      {"comments and a hash inside an alias", {{".ssh/config", "  # Host hidden\n\nHost a#b\r\n"}},
       {host("a#b", "a#b", "tester", 22)}},
      {"includes in place, globbed in name order, sub-folders and missing files passed over",
       {{".ssh/config", "Host first\nInclude conf.d/* missing.conf\nHost last\n"},
        {".ssh/conf.d/b.conf", "Host b\n"},
        {".ssh/conf.d/a.conf", "Port 2000\nHost a\n"},
        {".ssh/conf.d/sub/c.conf", "Host c\n"}},
       {host("first", "first", "tester", 2000), host("a", "a", "tester", 22), host("b", "b", "tester", 22),
        host("last", "last", "tester", 22)}},
      {"a home-relative include", {{".ssh/config", "Include ~/other/ssh.conf\n"}, {"other/ssh.conf", "Host o\n"}},
       {host("o", "o", "tester", 22)}},
      {"no configuration file", {}, {}},
  };
  for (const ConfigCase& c : cases) {
    // A new folder per row keeps one case's files out of the next; the fixture's `home` is not
    // used here.
    testing_support::TempDir folder;
    for (const auto& [path, text] : c.files) folder.write(path, text);
    if (c.files.count(".ssh/conf.d/sub/c.conf") != 0) folder.write(".ssh/conf.d/sub.conf.d/x", "");
    auto hosts = read_hosts_in(folder.str());
    // A failed read has no host list to compare, so it ends the whole table; a mere mismatch below
    // lets the remaining rows run.
    ASSERT_TRUE(hosts) << c.name << ": " << hosts.error().message;
    EXPECT_EQ(*hosts, c.hosts) << c.name;
  }
}

TEST_F(SshConfigTest, IncludesNestSixteenDeepAndNoDeeper) {
  std::string config = home.str() + "/.ssh/config";
  home.write(".ssh/config", "Include d1\n");
  // Builds a chain where config includes d1, d1 includes d2, and so on until d16 includes d17, the
  // seventeenth level.
  for (int depth = 1; depth <= 16; ++depth) {
    home.write(".ssh/d" + std::to_string(depth), "Include d" + std::to_string(depth + 1) + "\n");
  }
  home.write(".ssh/d17", "Host deep\n");
  auto too_deep = read_hosts_in(home.str());
  ASSERT_FALSE(too_deep);
  // The error names the file that would exceed the limit, not the one holding the Include line.
  EXPECT_EQ(too_deep.error().message, home.str() + "/.ssh/d17: too many nested Include directives");

  // Ending the chain one file earlier leaves sixteen levels, the deepest accepted nesting.
  home.write(".ssh/d16", "Host deep\n");
  auto deepest = read_hosts_in(home.str());
  ASSERT_TRUE(deepest) << deepest.error().message;
  EXPECT_EQ(deepest->size(), 1u);

  // A file including itself is expected to stop at the same depth limit, with the same message.
  home.write(".ssh/config", "Include config\n");
  auto itself = read_hosts_in(home.str());
  ASSERT_FALSE(itself);
  EXPECT_EQ(itself.error().message, config + ": too many nested Include directives");
}

TEST_F(SshConfigTest, AnUnreadableFileFailsTheWholeRead) {
  home.write(".ssh/config", "Host a\nInclude bad\n");
  // The byte 0xff never occurs in valid UTF-8. The error must name this included file, and host
  // `a`, already seen in config, must not come back as a partial result.
  home.write(".ssh/bad", std::string("Host \xff\n"));
  auto hosts = read_hosts_in(home.str());
  ASSERT_FALSE(hosts);
  EXPECT_TRUE(hosts.error().message.starts_with("cannot read " + home.str() + "/.ssh/bad: ")) << hosts.error().message;
}

TEST_F(SshConfigTest, FindHostGivesTheAliasOrADefaultRecord) {
  home.write(".ssh/config", "Host work\n HostName 10.0.0.5\n User ann\n Port 2200\n IdentityFile ~/.ssh/work\n");
  auto work = find_host_in(home.str(), "work");
  ASSERT_TRUE(work);
  EXPECT_EQ(*work, host("work", "10.0.0.5", "ann", 2200, "~/.ssh/work"));
  // An unlisted name is not taken apart: user and port stay inside both alias and host name, and
  // the defaults fill the rest.
  auto other = find_host_in(home.str(), "bob@box:2222");
  ASSERT_TRUE(other);
  EXPECT_EQ(*other, host("bob@box:2222", "bob@box:2222", "tester", 22));
}

TEST(SshConfigWords, SplitAndMatch) {
  // Empty quotes yield no word, a quote inside a word joins its parts, and an unclosed quote runs
  // to the end of the text.
  EXPECT_EQ(split_words("a \"b c\" \"\" d\"e f"), (std::vector<std::string>{"a", "b c", "de f"}));
  EXPECT_TRUE(wildcard_match("*.lan", "box.lan"));
  EXPECT_TRUE(wildcard_match("w?b-*x", "web-box"));
  EXPECT_FALSE(wildcard_match("w?b", "wb"));
  // `?` must consume a whole character: ö takes two bytes in UTF-8, so matching byte by byte would
  // fail here.
  EXPECT_TRUE(wildcard_match("ä?", "äö"));
  EXPECT_FALSE(wildcard_match("Box", "box"));
  // The second `*` has to stretch over "YbZ" or the first over "XbY"; either way a `b` remains to
  // be matched.
  EXPECT_TRUE(wildcard_match("a*b*c", "aXbYbZc"));
}

}  // namespace
}  // namespace ssh_config
