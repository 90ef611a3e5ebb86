/*
 * Checks how text typed as a location becomes a location, first as plain text handling and then
 * against a router. The table rows feed a base and an input to `resolve_typed_location`, which
 * answers a string or a failure without being given a router. The later fixture calls
 * `resolve_location`, which also takes the router and so can tell a folder from a file or a
 * missing path. Both take their variables from the same fixed lookup, so the machine's real
 * environment plays no part. Between them, one test covers the key that names a location's remote
 * computer.
 */
#include <gtest/gtest.h>

#include <map>

#include "location/location.h"
#include "router/typed_location.h"
#include "router_fixture.h"
#include "support/matchers.h"

namespace router_testing {
namespace {

using namespace testing_support;
using base::ErrorKind;

const std::string kDevice = "device://%3A%3A%7B20D04FE0-3AEA-1069-A2D8-08002B30309D%7D%5CPhone%5CCard";

// Answers nullopt for an unknown name, which leaves the typed text as it was. Two values are there
// for edge cases: TRICK holds variable syntax itself, to show that a value is not expanded again,
// and BAD is a lone 0xFF byte, which is not valid UTF-8, so "%BAD%" stays as typed.
const router::EnvironmentLookup kEnvironment = [](const std::string& name) -> std::optional<std::string> {
  static const std::map<std::string, std::string> values = {
      {"HOME", "/home/u"}, {"DATA", "/srv/data"}, {"TRICK", "$HOME/%DATA%"}, {"BAD", "\xff"}, {"_x1", "y"}};
  const auto found = values.find(name);
  if (found == values.end()) return std::nullopt;
  return found->second;
};

// The trailing defaults keep the rows short: a success gives three values, a refusal adds `true`,
// and only a refusal of another kind than invalid_input names its kind.
struct TypedCase {
  std::string base;
  std::string input;
  std::string expected;  ///< the location, or the failure message
  bool fails = false;
  ErrorKind kind = ErrorKind::invalid_input;  ///< the failure's kind
};

class TypedLocation : public ::testing::TestWithParam<TypedCase> {};

// A refusal must match in both kind and message, so rewording a message in the resolver breaks
// rows here.
TEST_P(TypedLocation, ResolvesAgainstTheBase) {
  const TypedCase& c = GetParam();
  auto result = router::resolve_typed_location(c.base, c.input, kEnvironment);
  if (c.fails) {
    EXPECT_THAT(result, FailsWith(c.kind, c.expected));
  } else {
    EXPECT_THAT(result, HasValue(c.expected));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Forms, TypedLocation,
    ::testing::Values(
        // White space (any Unicode White_Space) and one pair of quotes around the text.
        TypedCase{"/home/u", " \t/etc ", "/etc"},
        TypedCase{"/home/u", "\u3000\u00a0\"/tmp/my dir\"\u2003", "/tmp/my dir"},
        TypedCase{"/home/u", "  docs  ", "local:///home/u/docs"},
        TypedCase{"/home/u", "//srv", "//srv"},
        TypedCase{"local:///home/u/", "a/../b", "local:///home/u/a/../b"},
        TypedCase{"/home/u", "\\x", "local:///home/u/\\x"},
        TypedCase{"/home/u", "~\\x", "local:///home/u/~\\x"},
        TypedCase{"/home/u", "c:notes", "local:///home/u/c:notes"},
        // The home folder stays "~" for the local location to expand.
        TypedCase{"/srv", "~", "~"},
        TypedCase{"/srv", " ~/x", "~/x"},
        // Variables: "$NAME", "${NAME}" and "%NAME%", once, left to right.
        TypedCase{"/", "$HOME/x", "/home/u/x"},
        TypedCase{"/", "${HOME}x", "/home/ux"},
        TypedCase{"/", "%HOME%/x", "/home/u/x"},
        TypedCase{"/", "$_x1-${DATA}", "local:///y-/srv/data"},
        TypedCase{"/", "%TRICK%", "local:///$HOME/%DATA%"},
        TypedCase{"/base", "%NOPE%/x", "local:///base/%NOPE%/x"},
        TypedCase{"/base", "%BAD%", "local:///base/%BAD%"},
        TypedCase{"/base", "$NOPE", "local:///base/$NOPE"},
        TypedCase{"/base", "a%%b$1$ ${HOME", "local:///base/a%%b$1$ ${HOME"},
        TypedCase{"/base", "50% off", "local:///base/50% off"},
        // The virtual roots, by name, only from this computer.
        TypedCase{"/home/u", " computer ", "computer:///"},
        TypedCase{"network:///", "THIS pc", "computer:///"},
        TypedCase{"computer:///", "Network", "network:///"},
        TypedCase{"ssh://box/home", "Computer", "ssh://box/home/Computer"},
        // Full locations are taken as they are, quoted or not.
        TypedCase{"/home/u", "\"ssh://box/etc\"", "ssh://box/etc"},
        TypedCase{"ssh://box/etc", "local:///tmp", "local:///tmp"},
        TypedCase{"ssh://box/etc", "recycle-bin://", "recycle-bin://"},
        // Server and archive bases: relative names are joined with one "/"; "/x" stays on the same host, and
        // leaves an archive for this computer's folders.
        TypedCase{"ssh://box/var/", "log", "ssh://box/var/log"},
        TypedCase{"ssh://box/var", "../etc", "ssh://box/var/../etc"},
        TypedCase{"ssh://box", "notes", "ssh://box/~/notes"},
        TypedCase{"ssh://box/var", "/etc", "ssh://box/etc"},
        TypedCase{"ssh://box/var", "~/x", "ssh://box/~/x"},
        TypedCase{"gdrive://me@x.org/My Drive/", "Photos", "gdrive://me@x.org/My Drive/Photos"},
        TypedCase{"s3://" + kIdA + "/", "a b", "s3://" + kIdA + "/a b"},
        TypedCase{"zip:///a.zip::/docs", "x.txt", "zip:///a.zip::/docs/x.txt"},
        TypedCase{"zip:///a.zip::/docs", "/x", "/x"},
        TypedCase{"zip:///a.zip::/docs", "~/x", "~/x"},
        TypedCase{"zip:///a.zip::/docs", "../x", "zip:///a.zip::/docs/../x"},
        TypedCase{"recycle-bin://", "x", "x"},
        // Device folders: "." and empty pieces are skipped, ".." cannot leave the folder.
        TypedCase{kDevice, "DCIM//./100/", kDevice + "%5CDCIM%5C100"},
        TypedCase{kDevice, "DCIM\\..\\x", "Use Up to leave a device folder", true},
        // Drive letters are refused, never read as another path.
        TypedCase{"/home/u", " C:", "\"C:\" names a drive letter; drive letters do not exist on this computer",
                  true},
        TypedCase{"/home/u", "c:\\Windows", "\"c:\\Windows\" names a drive letter; drive letters do not exist "
                                            "on this computer", true},
        TypedCase{"ssh://box/", "D:/x", "\"D:/x\" names a drive letter; drive letters do not exist on this "
                                        "computer", true},
        // Parser messages pass unchanged, with their kinds.
        TypedCase{"nope://x", "a", "nope:// locations are not supported", true, ErrorKind::unsupported},
        TypedCase{"/home/u", "ssh:///x", "ssh:///x: missing host name", true}));

// An ssh location gives the bare host, while the other kinds put their scheme in front, so one id
// used under two schemes yields two different keys. The path never enters the key.
TEST(LocationHostKey, NamesTheRemoteComputer) {
  EXPECT_EQ(location::location_host_key("ssh://box/etc"), "box");
  EXPECT_EQ(location::location_host_key("gdrive://me@x.org/My Drive"), "gdrive:me@x.org");
  EXPECT_EQ(location::location_host_key("s3://" + kIdA + "/"), "s3:" + kIdA);
  EXPECT_EQ(location::location_host_key("webdav://" + kIdA), "webdav:" + kIdA);
  EXPECT_EQ(location::location_host_key("ftp://" + kIdB + "/x"), "ftp:" + kIdB);
  // Locations without a remote computer give no key, and neither does a scheme that is not
  // supported; that one is not an error here.
  for (const std::string& other : std::vector<std::string>{"/x", "local:///x", kDevice, "zip:///a.zip::/", "recycle-bin://",
                                  "computer:///", "nope://x"}) {
    EXPECT_EQ(location::location_host_key(other), std::nullopt) << other;
  }
}

class ResolveLocationTest : public RouterTest {
 protected:
  // The tests call `value()` on the answer where they expect success; it throws on a failure, so
  // an unexpected refusal fails the test instead of passing unnoticed.
  tl::expected<std::string, failure::Failure> resolve(const std::string& base, const std::string& input) {
    return router::resolve_location(*router, base, input, {}, kEnvironment);
  }
};

TEST_F(ResolveLocationTest, AnswersTheCanonicalFolder) {
  local->memory->put_folder("/home/u/docs");
  local->memory->put_file("/home/u/notes.txt", "x");
  EXPECT_EQ(resolve("/home/u", "docs/").value(), "local:///home/u/docs");
  // The textual step leaves "~" as it is; the home folder's real path appears only in this answer.
  EXPECT_EQ(resolve("/srv", "~").value(), "local:///home/u");
  EXPECT_EQ(resolve("/srv", "$HOME/docs").value(), "local:///home/u/docs");
  EXPECT_EQ(resolve("/home/u", "this pc").value(), "computer:///");
  // The two refusals name different things: a file is named by the text as typed, leading space
  // included, and a missing entry by its full path after joining.
  EXPECT_EQ(resolve("/home/u", " notes.txt").error(), failure::failure_from_message(" notes.txt is not a folder"));
  EXPECT_EQ(resolve("/home/u", "missing").error().message, "/home/u/missing does not exist");
  EXPECT_EQ(resolve("/home/u", "C:").error().message,
            "\"C:\" names a drive letter; drive letters do not exist on this computer");
}

TEST_F(ResolveLocationTest, ARemoteLocationIsAnsweredWithoutConnecting) {
  EXPECT_EQ(resolve("/home/u", "ssh://box/etc").value(), "ssh://box/etc");
  // The ".." stays in the answer because no server was asked to work it out; the empty connector
  // log below confirms that nothing was connected.
  EXPECT_EQ(resolve("ssh://box/var", "../etc").value(), "ssh://box/var/../etc");
  EXPECT_EQ(resolve("s3://" + kIdA + "/", "photos").value(), "s3://" + kIdA + "/photos");
  EXPECT_TRUE(connectors->log().empty());
}

TEST_F(ResolveLocationTest, ArchiveFoldersAreReadThroughTheRouter) {
  local->memory->put_file("/a.zip", "z");
  // Only a file is put here, yet "/docs" has to count as a folder for `value()` to succeed below.
  local->memory->put_file("/docs/x.txt", "x");
  // An absolute path leaves the archive for this computer's folder of that path.
  EXPECT_EQ(resolve("zip:///a.zip::/", "/docs").value(), resolve("/", "/docs").value());
  // The same name exists as a local folder, so this refusal shows that a relative name is looked
  // up inside the archive; the message gives the path within it.
  EXPECT_EQ(resolve("zip:///a.zip::/", "docs").error().message, "/docs does not exist");
}

}  // namespace
}  // namespace router_testing
