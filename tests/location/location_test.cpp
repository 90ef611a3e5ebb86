/*
 * Checks how location text becomes one variant of ParsedLocation or is refused with an exact
 * error, and how the helpers for devices, shares, archives and local paths read the same text.
 * Most tests are tables of input and expected result, run by a loop that prints the input on
 * failure so the row can be found. Inputs for devices go through encode_device, so the expected
 * values are compared with names encoded independently of the parser. The helpers that return an
 * optional give nullopt for text the parser refuses, while parse_location and the require and
 * device functions report an error.
 */
#include "location/location.h"

#include <gtest/gtest.h>

#include "support/matchers.h"

namespace location {

// GoogleTest finds this through argument-dependent lookup, so it must stay in the namespace of
// ParsedLocation and not move into the unnamed one below. The index is written before the visit,
// so a failure still tells the variant apart if no branch matches it.
void PrintTo(const ParsedLocation& parsed, std::ostream* os) {
  *os << "variant " << parsed.value.index();
  // The lambda is generic, so a branch for another type is discarded at compile time; with a plain
  // "if", v.path would have to exist in every variant.
  std::visit(
      [os](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, ParsedLocation::Local>) *os << " path \"" << v.path << '"';
        if constexpr (std::is_same_v<T, ParsedLocation::Device>) *os << " rest \"" << v.rest << '"';
        if constexpr (std::is_same_v<T, ParsedLocation::Ssh>) *os << " host \"" << v.host << "\" path \"" << v.path << '"';
        if constexpr (std::is_same_v<T, ParsedLocation::GoogleDrive>) *os << " account \"" << v.account << "\" path \"" << v.path << '"';
        if constexpr (std::is_same_v<T, ParsedLocation::Remote>) *os << " kind " << int(v.kind) << " id \"" << v.connection_id << "\" path \"" << v.path << '"';
        if constexpr (std::is_same_v<T, ParsedLocation::Archive>) *os << " archive \"" << v.archive_path << "\" inner \"" << v.inner_path << '"';
        if constexpr (std::is_same_v<T, ParsedLocation::RecycleBin>) *os << " rest \"" << v.rest << '"';
        if constexpr (std::is_same_v<T, ParsedLocation::VirtualRoot>) *os << " root " << int(v.root);
        if constexpr (std::is_same_v<T, ParsedLocation::Smb>) *os << " server \"" << v.server << "\" path \"" << v.path << '"';
      },
      parsed.value);
}

namespace {

using testing_support::FailsWith;
using testing_support::HasValue;
using P = ParsedLocation;

// Both ids have the accepted form: exactly 64 lowercase hexadecimal digits. The refusals below
// break it one way at a time, with 63 or 65 digits, capital letters, or "g".
const std::string kId(64, 'a');
const std::string kId2 = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

// The one encoding of device locations: every byte but ASCII letters, digits, "-", ".", "_", "~" as %XX.
std::string encode_device(std::string_view name) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out = "device://";
  for (const char c : name) {
    // char may be signed, and a negative value shifted right would index before kHex. As unsigned,
    // the byte C3 gives 12 and 3, hence "%C3".
    const auto byte = static_cast<unsigned char>(c);
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
        c == '_' || c == '~') {
      out += c;
    } else {
      out += '%';
      out += kHex[byte >> 4];
      out += kHex[byte & 15];
    }
  }
  return out;
}

// 41 bytes long, ending in a single backslash. That backslash is part of the required prefix: the
// refusals include the same text without it and with "/" in its place.
constexpr std::string_view kThisPc = "::{20D04FE0-3AEA-1069-A2D8-08002B30309D}\\";

TEST(ParseLocation, EveryFormGivesItsVariant) {
  const std::string phone = encode_device(std::string(kThisPc) + "\\\\?\\usb#vid_1234\\SID-{10001}\\DCIM");
  struct Case {
    std::string text;
    P expected;
  };
  const Case cases[] = {
      {"/home/me", P{P::Local{"/home/me"}}},
      {"local:///home/me", P{P::Local{"/home/me"}}},
      {"local://", P{P::Local{""}}},
      {"", P{P::Local{""}}},
      {"/", P{P::Local{"/"}}},
      {"C:\\Users\\me", P{P::Local{"C:\\Users\\me"}}},  // a relative name here; refused where a file is reached
      {"local://C:\\Users\\me", P{P::Local{"C:\\Users\\me"}}},
      {"\\\\server\\share\\dir", P{P::Local{"\\\\server\\share\\dir"}}},
      {"C:\\a://b", P{P::Local{"C:\\a://b"}}},
      {"/tmp/a://b", P{P::Local{"/tmp/a://b"}}},
      {"://x", P{P::Local{"://x"}}},
      {"relative/dir", P{P::Local{"relative/dir"}}},
      {phone, P{P::Device{std::string_view(phone).substr(9)}}},
      {"ssh://box", P{P::Ssh{"box", "~"}}},
      {"ssh://box/~", P{P::Ssh{"box", "~"}}},
      {"ssh://box/~/docs", P{P::Ssh{"box", "~/docs"}}},
      {"ssh://box/~x", P{P::Ssh{"box", "/~x"}}},
      {"ssh://box/", P{P::Ssh{"box", "/"}}},
      {"ssh://me@box:2222/etc", P{P::Ssh{"me@box:2222", "/etc"}}},
      {"ssh://h\xC3\xA9te/x", P{P::Ssh{"h\xC3\xA9te", "/x"}}},
      {"gdrive://someone", P{P::GoogleDrive{"someone", "/"}}},
      {"gdrive://me@example.com/My Drive/x", P{P::GoogleDrive{"me@example.com", "/My Drive/x"}}},
      {"s3://" + kId, P{P::Remote{RemoteKind::S3, kId, "/"}}},
      {"s3://" + kId + "/bucket/key", P{P::Remote{RemoteKind::S3, kId, "/bucket/key"}}},
      {"webdav://" + kId2 + "/", P{P::Remote{RemoteKind::WebDav, kId2, "/"}}},
      {"ftp://" + kId2 + "/pub", P{P::Remote{RemoteKind::Ftp, kId2, "/pub"}}},
      {"zip:///home/a.zip", P{P::Archive{"/home/a.zip", "/"}}},
      {"zip://C:\\a.zip", P{P::Archive{"C:\\a.zip", "/"}}},
      {"zip://C:\\a.zip::", P{P::Archive{"C:\\a.zip", "/"}}},
      {"zip://local://C:\\a.zip::/x", P{P::Archive{"C:\\a.zip", "/x"}}},
      {"zip://local:///home/a.zip::/x/y", P{P::Archive{"/home/a.zip", "/x/y"}}},
      {"recycle-bin://", P{P::RecycleBin{"/"}}},
      {"recycle-bin:///", P{P::RecycleBin{"/"}}},
      {"recycle-bin://x", P{P::RecycleBin{"x"}}},
      {"computer:///", P{P::VirtualRoot{VirtualRoot::Computer}}},
      {"computer://", P{P::VirtualRoot{VirtualRoot::Computer}}},
      {"network:///", P{P::VirtualRoot{VirtualRoot::Network}}},
      {"network://", P{P::VirtualRoot{VirtualRoot::Network}}},
      {"smb://nas", P{P::Smb{"nas", "/"}}},
      {"smb://nas/", P{P::Smb{"nas", "/"}}},
      {"smb://192.168.1.5/", P{P::Smb{"192.168.1.5", "/"}}},
      {"smb://[fe80::1]/", P{P::Smb{"[fe80::1]", "/"}}},
      {"smb://nas/docs", P{P::Smb{"nas", "/docs"}}},
      {"smb://nas/my docs/a/", P{P::Smb{"nas", "/my docs/a/"}}},
  };
  for (const auto& c : cases) {
    EXPECT_THAT(parse_location(c.text), HasValue(c.expected)) << c.text;
  }
}

TEST(ParseLocation, RefusalsWithTheirMessages) {
  // The message starts with the complete location, path included, and not just with the host that
  // was refused.
  const std::string bad_host_tail =
      ": invalid host name (it must not begin with \"-\" or contain white space or control characters)";
  constexpr base::ErrorKind kUnknownScheme = base::ErrorKind::unsupported;
  struct Case {
    std::string text;
    std::string message;
    // Rows that give no kind expect invalid_input; only the unsupported schemes at the top of the
    // table state another.
    base::ErrorKind kind = base::ErrorKind::invalid_input;
  };
  // Literals are split before "b" because a hexadecimal escape would take the letter as one more
  // digit. The row with a zero byte gives its length, 9, since a plain literal would end at that
  // byte. Bad ids get a message naming the service and not the text. A path after "::" has to
  // begin with "/", so "::x" is refused although a bare "::" is accepted.
  const Case cases[] = {
      {"sftp://host/x", "sftp:// locations are not supported", kUnknownScheme},
      {"S3://" + kId, "S3:// locations are not supported", kUnknownScheme},
      {"Local:///x", "Local:// locations are not supported", kUnknownScheme},
      {"svn+ssh://h/x", "svn+ssh:// locations are not supported", kUnknownScheme},
      {"computer:///x", "computer:// locations are not supported", kUnknownScheme},
      {"network:///x", "network:// locations are not supported", kUnknownScheme},
      {"ssh:///etc", "ssh:///etc: missing host name"},
      {"ssh://", "ssh://: missing host name"},
      {"ssh://-oProxyCommand=touch%20x/", "ssh://-oProxyCommand=touch%20x/" + bad_host_tail},
      {"ssh://-", "ssh://-" + bad_host_tail},
      {"ssh://a b/x", "ssh://a b/x" + bad_host_tail},
      {"ssh://box\t", "ssh://box\t" + bad_host_tail},
      {"ssh://box\n-oX", "ssh://box\n-oX" + bad_host_tail},
      {"ssh://a\xC2\xA0" "b", "ssh://a\xC2\xA0" "b" + bad_host_tail},          // no-break space
      {"ssh://a\xE3\x80\x80" "b", "ssh://a\xE3\x80\x80" "b" + bad_host_tail},  // ideographic space
      {"ssh://a\xC2\x85" "b", "ssh://a\xC2\x85" "b" + bad_host_tail},          // next line, U+0085
      {"ssh://a\x7f", "ssh://a\x7f" + bad_host_tail},
      {std::string("ssh://a\0b", 9), std::string("ssh://a\0b", 9) + bad_host_tail},
      {"ssh://a\xFF", "ssh://a\xFF" + bad_host_tail},
      {"s3://" + std::string(64, 'A'), "S3: add this bucket in Connect to Server first"},
      {"s3://" + std::string(63, 'a'), "S3: add this bucket in Connect to Server first"},
      {"s3://" + std::string(65, 'a') + "/x", "S3: add this bucket in Connect to Server first"},
      {"s3://", "S3: add this bucket in Connect to Server first"},
      {"webdav://" + std::string(64, 'g'), "WebDAV: add this server in Connect to Server first"},
      {"webdav://example/dav", "WebDAV: add this server in Connect to Server first"},
      {"ftp://example/dir", "FTP: add this server in Connect to Server first"},
      {"gdrive://", "gdrive://: missing Google account"},
      {"gdrive:///x", "gdrive:///x: missing Google account"},
      {"zip://C:\\a.zip::x", "zip://C:\\a.zip::x: expected zip://<archive>::/<path>"},
      {"zip://", "zip://: expected zip://<archive>::/<path>"},
      {"zip://::/x", "zip://::/x: expected zip://<archive>::/<path>"},
      {"zip://local://", "zip://local://: expected zip://<archive>::/<path>"},
      {"zip://ssh://h/a.zip::/", "zip://ssh://h/a.zip::/: only archives on this computer can be opened"},
      {"device://", "Invalid portable-device location"},
      {encode_device("C:\\x"), "Invalid portable-device location"},
      {encode_device("::{20D04FE0-3AEA-1069-A2D8-08002B30309D}"), "Invalid portable-device location"},
      {encode_device("::{20D04FE0-3AEA-1069-A2D8-08002B30309D}/x"), "Invalid portable-device location"},
      {encode_device(std::string(kThisPc) + std::string("a\0b", 3)), "Invalid portable-device location"},
      {"device://%C3%28", "invalid UTF-8 sequence at byte index 0"},
      {"smb://", "smb://: invalid server name"},
      {"smb:///docs", "smb:///docs: invalid server name"},
      {"smb://me@nas/", "smb://me@nas/: invalid server name"},
      {"smb://nas:445/", "smb://nas:445/: invalid server name"},
      {"smb://-nas/", "smb://-nas/: invalid server name"},
      {"smb://n%41s/", "smb://n%41s/: invalid server name"},
      {"smb://nas//docs", "smb://nas//docs: expected smb://<server>/<share>/<path>"},
      {"smb://nas/docs//a", "smb://nas/docs//a: expected smb://<server>/<share>/<path>"},
      {"smb://nas/docs/../etc", "smb://nas/docs/../etc: expected smb://<server>/<share>/<path>"},
      {"smb://nas/.", "smb://nas/.: expected smb://<server>/<share>/<path>"},
  };
  for (const auto& c : cases) {
    EXPECT_THAT(parse_location(c.text), FailsWith(c.kind, c.message)) << c.text;
  }
}

// The share part of an SMB location becomes the URI that is connected, its name percent-encoded; the
// server itself has none.
TEST(SmbLocation, ShareUriAndRest) {
  // Only the first path component is the share, so "/a/b" does not reach the URI. The name is
  // taken as literal text: the "%" in "50%" is itself encoded, giving "50%25".
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"smb://nas/", std::nullopt},
      {"smb://nas/docs", "smb://nas/docs"},
      {"smb://nas/my docs/a/b", "smb://nas/my%20docs"},
      {"smb://nas/50%/x", "smb://nas/50%25"},
  };
  for (const auto& [text, uri] : cases) {
    auto parsed = parse_location(text);
    ASSERT_TRUE(parsed.has_value()) << text;
    // The result of get is dereferenced unchecked, which holds only while every row is an smb
    // location.
    EXPECT_EQ(smb_share_uri(*parsed->get<P::Smb>()), uri) << text;
  }
  EXPECT_EQ(smb_share_and_rest("/docs/a/b"), (std::pair<std::string_view, std::string_view>{"/docs", "/a/b"}));
  // With nothing after the share the rest is empty, not "/", so share and rest joined give back
  // the input path.
  EXPECT_EQ(smb_share_and_rest("/docs"), (std::pair<std::string_view, std::string_view>{"/docs", ""}));
}

TEST(ParseDeviceLocation, DecodesKeepingLetterCase) {
  // The prefix is recognised in lowercase as well, but the result keeps the letters as written and
  // is not brought to the form of kThisPc.
  const std::string lower = "::{20d04fe0-3aea-1069-a2d8-08002b30309d}\\Phone";
  EXPECT_THAT(parse_device_location(encode_device(lower).substr(9)), HasValue(lower));
  // The encoder turns this "%" into "%25", so getting "%zz" back shows that decoding runs once and
  // does not look again at its own output.
  const std::string name = std::string(kThisPc) + "Ph\xC3\xB6ne\\Int %zz";
  EXPECT_THAT(parse_device_location(encode_device(name).substr(9)), HasValue(name));
  // A "%" without two hexadecimal digits stays, and so does what follows it.
  const std::string encoded = encode_device(std::string(kThisPc)).substr(9);
  EXPECT_THAT(parse_device_location(encoded + "%zz%4"), HasValue(std::string(kThisPc) + "%zz%4"));
  // The first "%" is followed by "%4", not two digits, so it stays; "%41" then gives "A", and
  // "%4a" and "%4A" both give "J".
  EXPECT_THAT(parse_device_location(encoded + "%%41%4a%4A"), HasValue(std::string(kThisPc) + "%AJJ"));
  // The index counts decoded bytes: 41 for the prefix and 2 for "ok" make 43. In the encoded text,
  // where five prefix characters take three bytes each, the same place would be 53.
  EXPECT_THAT(parse_device_location(encoded + "ok%FF"),
              FailsWith(base::ErrorKind::invalid_input, "invalid UTF-8 sequence at byte index 43"));
}

TEST(CanonicalLocation, OnlyLocalAndTheBareTrashChange) {
  const std::pair<std::string, std::string> cases[] = {
      {"/x", "local:///x"},
      {"local:///x", "local:///x"},
      {"C:\\x", "local://C:\\x"},
      {"", "local://"},
      {"recycle-bin://", "recycle-bin:///"},
      {"recycle-bin:///", "recycle-bin:///"},
      {"recycle-bin://x", "recycle-bin://x"},
      {"ssh://h/x", "ssh://h/x"},
      {"sftp://x", "sftp://x"},
      {"computer://", "computer://"},
      {"zip:///a.zip", "zip:///a.zip"},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(canonical_location(text), expected) << text;
}

TEST(ArchiveOfLocation, OnlyTheArchiveFormGivesItsFile) {
  // nullopt stands for two things: a location that is no archive, and one that the parser refuses,
  // such as an archive on an ssh host.
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"zip:///home/a.zip::/x/y", "/home/a.zip"},
      {"zip://local:///home/a.zip", "/home/a.zip"},
      {"local:///home/a.zip", std::nullopt},
      {"recycle-bin:///", std::nullopt},
      {"zip://ssh://host/a.zip", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [text, archive] : cases) EXPECT_EQ(archive_of_location(text), archive) << text;
}

TEST(LocalPath, OfAndRequire) {
  EXPECT_EQ(local_path_of("/home/me"), std::optional<std::string_view>("/home/me"));
  // An empty path is still a local one, so callers have to test whether a value is present, not
  // whether it is empty.
  EXPECT_EQ(local_path_of("local://"), std::optional<std::string_view>(""));
  EXPECT_EQ(local_path_of("ssh://h/x"), std::nullopt);
  EXPECT_EQ(local_path_of("sftp://x"), std::nullopt);
  EXPECT_EQ(local_path_of("computer:///"), std::nullopt);

  // The second argument names the action and shows up only in the error for a location that is not
  // local.
  EXPECT_THAT(require_local_path("local:///home/me/a b", "Tags"), HasValue(std::string("/home/me/a b")));
  const std::string only_here = " is only possible for files on this computer, not on remote hosts yet";
  const std::pair<std::string, std::string_view> elsewhere[] = {
      {"gdrive://a/x", "Tags"}, {"recycle-bin://x", "Opening"}, {"sftp://x", "Open With"}, {"computer:///", "Tags"}};
  for (const auto& [text, action] : elsewhere) {
    EXPECT_THAT(require_local_path(text, action),
                FailsWith(base::ErrorKind::unsupported, std::string(action) + only_here))
        << text;
  }
  // Being parsed as local is not enough here. A drive path and an empty path both count as local
  // for the parser, but neither is absolute on this computer, so the kind changes from unsupported
  // to invalid_input.
  EXPECT_THAT(require_local_path("C:\\Users", "Tags"),
              FailsWith(base::ErrorKind::invalid_input, "\"C:\\Users\" is not an absolute path on this computer"));
  EXPECT_THAT(require_local_path("local://", "Tags"),
              FailsWith(base::ErrorKind::invalid_input, "\"\" is not an absolute path on this computer"));
}

// The parser takes every text without a scheme as local; only the written scheme counts for callers that
// hold stored locations, and then in its own letter case only.
TEST(LocalPath, WrittenWithTheSchemeOrParsedAsLocal) {
  // with_scheme is what local_scheme_path returns and parsed is what local_path_of returns for the
  // same text.
  struct Case {
    std::string text;
    std::optional<std::string_view> with_scheme;
    std::optional<std::string_view> parsed;
  };
  const Case cases[] = {
      {"local:///x", "/x", "/x"},
      {"local://x", "x", "x"},
      {"local://", "", ""},
      {"local:/x", std::nullopt, "local:/x"},
      {"/x", std::nullopt, "/x"},
      {"x", std::nullopt, "x"},
      {"", std::nullopt, ""},
      {"ssh://h/x", std::nullopt, std::nullopt},
      {"LOCAL://x", std::nullopt, std::nullopt},
      {"zip://local:///a.zip", std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(local_scheme_path(c.text), c.with_scheme) << c.text;
    EXPECT_EQ(local_path_of(c.text), c.parsed) << c.text;
    if (c.with_scheme) {
      EXPECT_EQ(local_location_of(*c.with_scheme), c.text);
    }
  }
}

TEST(ServerTargetHost, SharedSafetyRule) {
  // A user, a port, brackets and valid non-ASCII letters pass, and "-" matters only in first
  // place. The rule is looser than the one for smb servers, which refuses a user or a port.
  const std::string safe[] = {"box", "me@box", "me@box:2222", "h\xC3\xA9te", "10.0.0.1", "[::1]", "a-b"};
  for (const auto& host : safe) EXPECT_TRUE(is_safe_server_target_host(host)) << host;
  // C2 80 and C2 9F are the two ends of the U+0080 to U+009F control range, E2 80 A8 is a line
  // separator and E2 80 89 a thin space. The last entry ends in the middle of a UTF-8 sequence,
  // and the one before it needs its length so that the zero byte is kept.
  const std::string unsafe[] = {"",       "-oProxyCommand=x", "-",          "a b",   "a\tb",
                                "a\r",    "a\x1f",            "a\x7f",      "a\xC2\x80", "a\xC2\x9F",
                                "a\xE2\x80\xA8", "a\xE2\x80\x89", std::string("a\0", 2), "a\xC3"};
  for (const auto& host : unsafe) EXPECT_FALSE(is_safe_server_target_host(host)) << host;
}

}  // namespace
}  // namespace location
