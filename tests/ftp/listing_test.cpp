/*
 * Checks the text-reading half of the FTP client without a network: folder listings become
 * entries, paths are joined to the login folder, and a passive reply yields a port. The larger
 * tests walk tables whose rows hold an input and what must come of it, with the row's text put in
 * the trace so that a failure names its row. Failures are compared by their whole message, so
 * rewording an error in the client means changing it here as well. The rows share no state and can
 * be added in any order.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ftp/data.h"
#include "ftp/listing.h"
#include "ftp/paths.h"

namespace ftp {
namespace {

// What one parsed entry must look like. The defaults describe an empty plain file without time or
// tag, so a row that is only about order can write {"b.txt"} and still have every field compared.
struct Expected {
  std::string name;
  bool is_dir = false;
  bool is_symlink = false;
  // Folders expect 0 even where the line gives a number, as with 4096 for "docs" and "src"; a link
  // in a LIST keeps the number of its line, 7 for "cur".
  std::uint64_t size = 0;
  // Milliseconds since 1970 in UTC. Only MLSD rows with a "modify" fact expect one; the LIST rows
  // expect none although their lines show a date.
  std::optional<std::int64_t> modified = std::nullopt;
  // The value of the MLSD fact "unique", compared with the entry's version_tag; without that fact
  // there must be no tag.
  std::optional<std::string> tag = std::nullopt;
};

// One listing and its outcome: either the entries in order or a failure, never both.
struct ListingCase {
  const char* name;
  std::string listing;
  bool mlsd;
  std::vector<Expected> entries;
  // Null means the listing must parse. When it is set, the entries of the row are not looked at,
  // so they stay empty.
  const char* failure = nullptr;
};

// In milliseconds: 19753 whole days of 86400 seconds plus 86399 seconds give 1706745599, times
// 1000. The row with the fraction ".5" expects 500 more.
constexpr std::int64_t k20240131235959 = 1706745599000;  // 2024-01-31 23:59:59 UTC

// One bad line fails the whole listing instead of being dropped: in the "duplicate" row the first
// line is good, yet no entries come back. Only lines that stand for no entry, such as blank ones,
// "total", and the folder itself or its parent, are passed over.
TEST(ParseListing, ReadsMlsdAndListLinesStrictly) {
  // The size limits are those of 64 unsigned bits: 18446744073709551615 is taken and one more is
  // refused, not wrapped round to 0. Some literals are split in two, as in "\xc2\x85" "b", because
  // a hex escape runs on through every hex digit after it and would swallow the "b" or the "1".
  const std::vector<ListingCase> cases = {
      {"empty", "", true, {}},
      {"skipped lines only", "\r\n\ntype=cdir; /\r\ntype=pdir; ..\r\n", true, {}},
      {"total and dots in LIST",
       "total 8\r\ndrwxr-xr-x 2 ann staff 4096 Jan  5 12:34 .\r\ndrwxr-xr-x 2 ann staff 4096 Jan  5 12:34 ..\r\n",
       false,
       {}},
      {"MLSD file with time",
       "type=file;size=12;modify=20240131235959; report.txt\r\n",
       true,
       {{"report.txt", false, false, 12, k20240131235959, std::nullopt}}},
      {"MLSD fact names and type compare without case", "Type=DIR;Size=4096; docs\r\n", true,
       {{"docs", true, false, 0, std::nullopt, std::nullopt}}},
      {"MLSD size with plus, fraction, unique, perm and empty fact",
       "type=file;;size=+7;modify=20240131235959.5;perm=r;unique=8U1A; a b\n", true,
       {{"a b", false, false, 7, k20240131235959 + 500, "8U1A"}}},
      {"MLSD link", "type=OS.unix=slink:/etc/x; link\r\n", true, {{"link", false, true, 0, std::nullopt, std::nullopt}}},
      {"MLSD negative size", "type=file;size=-7; x\r\n", true, {}, "FTP: invalid file size"},
      {"MLSD empty size", "type=file;size=; x\r\n", true, {}, "FTP: invalid file size"},
      {"MLSD size too large", "type=file;size=18446744073709551616; x\r\n", true, {}, "FTP: invalid file size"},
      {"MLSD largest size", "type=file;size=18446744073709551615; x\r\n", true,
       {{"x", false, false, 18446744073709551615ull, std::nullopt, std::nullopt}}},
      {"MLSD date alone", "type=file;modify=2024-01-31; x\r\n", true, {}, "FTP: invalid modification time"},
      {"MLSD block device", "type=OS.unix=blk; x\r\n", true, {}, "FTP: unsupported MLSD entry type"},
      {"MLSD no type", "size=1; x\r\n", true, {}, "FTP: MLSD entry is missing its type"},
      {"MLSD fact without equals", "type=file;size; x\r\n", true, {}, "FTP: malformed MLSD fact"},
      {"MLSD no space", "type=file;size=1;x\r\n", true, {}, "FTP: malformed MLSD listing"},
      {"MLSD empty name", "type=file; \r\n", true, {}, "FTP: invalid or duplicate name in directory listing"},
      {"Unix file", "-rw-r--r-- 1 ann staff 1024 Jan  5 12:34 notes.txt\r\n", false,
       {{"notes.txt", false, false, 1024, std::nullopt, std::nullopt}}},
      {"Unix folder with ACL mark and year", "drwxr-xr-x+ 2 ann staff 4096 Jan  5  2023 src\r\n", false,
       {{"src", true, false, 0, std::nullopt, std::nullopt}}},
      {"Unix link cut at the first arrow", "lrwxrwxrwx 1 ann staff 7 Jan  5 12:34 cur -> a -> b\r\n", false,
       {{"cur", false, true, 7, std::nullopt, std::nullopt}}},
      {"Unix link without arrow", "lrwxrwxrwx 1 ann staff 7 Jan  5 12:34 cur\r\n", false, {},
       "FTP: ambiguous symbolic link listing"},
      {"Unix character device", "crw-r--r-- 1 ann staff 7 Jan  5 12:34 tty\r\n", false, {},
       "FTP: unsupported special file in LIST output"},
      {"Unix name keeps a leading space", "-rw-r--r-- 1 ann staff 3 Jan  5 12:34  spaced\r\n", false,
       {{" spaced", false, false, 3, std::nullopt, std::nullopt}}},
      {"Unix line without group", "-rw-r--r-- 1 ann 1024 Jan  5 12:34 notes.txt\r\n", false, {},
       "FTP: unsupported directory listing format; enable MLSD/UTF-8 on the server"},
      {"Unix size in non-ASCII digits", "-rw-r--r-- 1 ann staff \xd9\xa1\xd9\xa2 Jan  5 12:34 arabic\r\n", false, {},
       "FTP: invalid file size"},
      {"Unix with no-break spaces", "-rw-r--r--\xc2\xa0" "1 ann staff 5 Jan  5 12:34 nbsp\r\n", false,
       {{"nbsp", false, false, 5, std::nullopt, std::nullopt}}},
      {"DOS folder and file", "01-31-24  11:05PM       <DIR>          Projects\r\n01/31/2024 9:05am 17 a.txt\r\n",
       false,
       {{"Projects", true, false, 0, std::nullopt, std::nullopt}, {"a.txt", false, false, 17, std::nullopt, std::nullopt}}},
      {"DOS 24-hour time", "01-31-24  23:05  17 a.txt\r\n", false, {},
       "FTP: unsupported directory listing format; enable MLSD/UTF-8 on the server"},
      {"two cases are two names", "type=file; a\r\ntype=file; A\r\n", true,
       {{"a", false, false, 0, std::nullopt, std::nullopt}, {"A", false, false, 0, std::nullopt, std::nullopt}}},
      {"duplicate", "type=file; a\r\ntype=dir; a\r\n", true, {}, "FTP: invalid or duplicate name in directory listing"},
      {"backslash in a name", "type=file; a\\b\r\n", true, {}, "FTP: invalid or duplicate name in directory listing"},
      {"control character in a name", "type=file; a\xc2\x85" "b\r\n", true, {},
       "FTP: invalid or duplicate name in directory listing"},
      {"entries in the order of the lines", "type=file; b.txt\r\ntype=file; a\r\ntype=file; A\r\ntype=dir; z",
       true,
       {{"b.txt"}, {"a"}, {"A"}, {"z", true}}},
      {"lone CR at the end stays in the name", "type=file; x\r", true, {},
       "FTP: invalid or duplicate name in directory listing"},
  };
  for (const ListingCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto entries = parse_listing("/docs", c.listing, c.mlsd);
    // The continue matters: a failed result has no entries, so the checks below must not touch it.
    if (c.failure != nullptr) {
      ASSERT_FALSE(entries.has_value());
      EXPECT_EQ(entries.error().message, c.failure);
      continue;
    }
    ASSERT_TRUE(entries.has_value()) << entries.error().message;
    // Has to be an ASSERT, since the loop below indexes both lists by the same number. Comparing
    // by position also proves that entries keep the order of their lines and are not sorted.
    ASSERT_EQ(entries->size(), c.entries.size());
    for (std::size_t i = 0; i < c.entries.size(); ++i) {
      const vfs::FileMeta& got = (*entries)[i];
      const Expected& want = c.entries[i];
      EXPECT_EQ(got.name, want.name);
      EXPECT_EQ(got.path, "/docs/" + want.name);
      EXPECT_EQ(got.is_dir, want.is_dir);
      EXPECT_EQ(got.is_symlink, want.is_symlink);
      EXPECT_EQ(got.size, want.size);
      EXPECT_EQ(got.modified, want.modified);
      EXPECT_EQ(got.version_tag, want.tag);
      // No row has a name beginning with a dot, so this only shows that nothing is hidden by
      // mistake, not even " spaced". The true case is checked with ".profile" and ".htaccess"
      // further down.
      EXPECT_EQ(got.hidden, want.name.starts_with('.'));
    }
  }
}

// Under "/" the name is joined without a second slash, giving "/.profile" and not "//.profile".
TEST(ParseListing, JoinsUnderTheTopFolderAndRefusesABadFolder) {
  auto entries = parse_listing("/", "type=file; .profile\r\n", true);
  ASSERT_TRUE(entries.has_value());
  EXPECT_EQ(entries->at(0).path, "/.profile");
  EXPECT_TRUE(entries->at(0).hidden);
  // An empty listing parses well under a good folder, as the first row above shows, so this error
  // can only come from the folder, which lacks its leading slash.
  EXPECT_EQ(parse_listing("docs", "", true).error().message,
            "FTP: enter an absolute slash-separated path without control characters");
}

// The path "/" gives the login folder back just as the server spelled it, trailing slash included.
// For other paths the trailing slashes of the login folder collapse into one, and ".." is
// resolved: "/a/../b" under "/" becomes "/b". A backslash is refused, as it is in listed names.
TEST(ServerPath, JoinsTheLoginDirectory) {
  EXPECT_EQ(protocol::server_path("/home/u/", "/").value(), "/home/u/");
  EXPECT_EQ(protocol::server_path("/", "/a/../b").value(), "/b");
  EXPECT_EQ(protocol::server_path("/home/u//", "/x").value(), "/home/u/x");
  EXPECT_EQ(protocol::server_path("/home/u", "/a\\b").error().message,
            "FTP: enter an absolute slash-separated path without control characters");
}

// Both forms end in a port from 1 to 65535. EPSV writes it out, while PASV splits it into two
// bytes: 156,64 is 156 * 256 + 64 = 40000.
TEST(PassiveReply, ReadsEpsvAndPasv) {
  using protocol::PassiveForm;
  struct Case {
    std::string line;
    PassiveForm form;
    std::uint16_t port;  // 0 when it fails
    const char* failure = nullptr;
  };
  // EPSV takes its delimiter from the reply, so "!" serves as well as "|", but a space does not,
  // and the fields before the port must be empty. PASV allows spaces around its numbers. Its four
  // host numbers are range-checked, so 256 fails, yet the result carries the port alone.
  const std::vector<Case> cases = {
      {"229 Entering Extended Passive Mode (|||40000|)", PassiveForm::epsv, 40000},
      {"229 Entering Extended Passive Mode (!!!40000!)", PassiveForm::epsv, 40000},
      {"229 Entering Extended Passive Mode (!!!+40000!)", PassiveForm::epsv, 40000},
      {"229 x (   40000 )", PassiveForm::epsv, 0, "FTP: invalid EPSV delimiter"},
      {"229 x (|||0|)", PassiveForm::epsv, 0, "FTP: invalid passive port"},
      {"229 x (|||65536|)", PassiveForm::epsv, 0, "FTP: invalid passive port"},
      {"229 x (|||4 0|)", PassiveForm::epsv, 0, "FTP: invalid passive port"},
      {"229 x (|1|127.0.0.1|40000|)", PassiveForm::epsv, 0, "FTP: malformed EPSV reply"},
      {"229 x ()", PassiveForm::epsv, 0, "FTP: malformed EPSV reply"},
      {"229 x |||40000|", PassiveForm::epsv, 0, "FTP: malformed passive reply"},
      {"229 x )|||40000|(", PassiveForm::epsv, 0, "FTP: malformed passive reply"},
      {"227 Entering Passive Mode (10,0,0,5,156,64)", PassiveForm::pasv, 40000},
      {"227 Entering Passive Mode ( 10 , 0,0,5, 156 ,64 )", PassiveForm::pasv, 40000},
      {"227 x (10,0,0,5,156)", PassiveForm::pasv, 0, "FTP: malformed PASV reply"},
      {"227 x (10,0,0,256,156,64)", PassiveForm::pasv, 0, "FTP: malformed PASV reply"},
      {"227 x (10,0,0,5,0,0)", PassiveForm::pasv, 0, "FTP: invalid passive port"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    // The reply has two lines and the port stands in the last one. PASV rows get the same
    // "229-first" opening, so they pass only while the parser ignores that line's code.
    auto port = protocol::parse_passive_reply({"229-first", c.line}, c.form);
    if (c.failure != nullptr) {
      ASSERT_FALSE(port.has_value());
      EXPECT_EQ(port.error().message, c.failure);
    } else {
      ASSERT_TRUE(port.has_value()) << port.error().message;
      EXPECT_EQ(*port, c.port);
    }
  }
}

// "LIST -a" proves it was honoured by listing the folder itself as "."; a server that read "-a" as a name or
// ignored it does not, and its listing may lack hidden entries.
TEST(ListsCurrentFolder, TellsAListingOfEveryEntryFromOneThatMayHideSome) {
  // The leading "d" is what counts: the row with a plain file called "." must not pass for the
  // folder itself.
  const std::string dot = "drwxr-xr-x    3 1000     1000         4096 Dec 19 16:00 .\r\n";
  const std::string dots = dot + "drwxr-xr-x    5 1000     1000         4096 Dec 19 16:00 ..\r\n";
  const std::string hidden = "-rw-r--r--    1 1000     1000            4 Dec 19 16:00 .htaccess\r\n";
  const std::string plain = "-rw-r--r--    1 1000     1000            5 Dec 19 16:00 a.txt\r\n";
  // The row of plain entries contains .htaccess and still expects false: seeing one hidden name
  // does not prove that all were listed. Cutting two characters from dot removes its CRLF, so a
  // last line without an end must count too. An unreadable line does not stop the search.
  const struct {
    const char* name;
    std::string listing;
    bool every_entry;
  } cases[] = {
      {"dot and dot-dot", dots + hidden + plain, true},
      {"dot alone, last line without its end", plain + dot.substr(0, dot.size() - 2), true},
      {"plain entries only", plain + hidden, false},
      {"empty", "", false},
      {"a file named dot is not the folder", "-rw-r--r--    1 1000     1000            5 Dec 19 16:00 .\r\n", false},
      {"dot-dot alone", "drwxr-xr-x    5 1000     1000         4096 Dec 19 16:00 ..\r\n", false},
      {"an unreadable line around it", "garbage\r\n" + dot, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(lists_current_folder(c.listing), c.every_entry);
  }
  // The parser makes no entries of "." and "..".
  auto entries = parse_listing("/pub", dots + hidden, /*machine_listing=*/false);
  // Three lines go in and one entry comes out, so the same "." that proves a full listing never
  // shows up as a child of its own folder.
  ASSERT_TRUE(entries.has_value()) << entries.error().message;
  ASSERT_EQ(entries->size(), 1u);
  EXPECT_EQ(entries->at(0).name, ".htaccess");
  EXPECT_TRUE(entries->at(0).hidden);
}

}  // namespace
}  // namespace ftp
