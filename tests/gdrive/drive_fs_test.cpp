/*
 * Drives DriveFs through paths, as the rest of the program would, against a loopback peer that
 * plays Google Drive. A test puts items straight into the peer, calls fs_, then checks the
 * returned value or message, the peer's stored items or its request log. Put items before the
 * first lookup in their folder: lookups reuse a listing for 20 seconds, so a later item may stay
 * hidden. Time is moved by setting clock_offset_, not by waiting. The last test needs no peer and
 * checks the parsing of times and sizes and the handling of shortcuts.
 */
#include "gdrive/drive_fs.h"

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "drive_fixture.h"
#include "gdrive/entries.h"
#include "gdrive/requests.h"
#include "vfs/operation_control.h"

namespace gdrive {
namespace {

using ::testing::ElementsAre;

// A failed result becomes one bracketed element with its message, so a mismatch prints the reason
// instead of dereferencing an error.
std::vector<std::string> names(const base::Result<std::vector<vfs::FileMeta>>& rows) {
  std::vector<std::string> out;
  if (!rows) return {"<" + rows.error().message + ">"};
  for (const auto& row : *rows) out.push_back(row.name);
  return out;
}

// A read error ends the loop just as end of file does, so a failed read shows up as missing text
// in the comparison.
std::string read_all(vfs::ByteReader& reader) {
  std::string out;
  char buffer[4096];
  for (;;) {
    auto got = reader.read(buffer, sizeof buffer);
    if (!got || *got == 0) return out;
    out.append(buffer, *got);
  }
}

class DriveFsTest : public DriveFixture {
 protected:
  // Returns the id the peer gave the folder. The default `extra` is JSON null, not an object,
  // hence the check: update() throws on null. Keys in `extra` replace the ones set here, parents
  // included.
  std::string folder(const std::string& name, const std::string& parent = "root", nlohmann::json extra = {}) {
    nlohmann::json item = {{"name", name}, {"mimeType", std::string(api::kFolderType)}, {"parents", {parent}}};
    if (extra.is_object()) item.update(extra);
    return peer_.put(item)["id"];
  }
  // The content is made from the name, so "q1.txt" holds "data of q1.txt" unless `extra` brings
  // its own data.
  std::string file(const std::string& name, const std::string& parent = "root", nlohmann::json extra = {}) {
    nlohmann::json item = {{"name", name}, {"parents", {parent}}, {"data", "data of " + name}};
    if (extra.is_object()) item.update(extra);
    return peer_.put(item)["id"];
  }

  // Initialised after the base fixture, whose peer, grant and clock offset client() uses, and
  // destroyed before them.
  std::shared_ptr<DriveFs> fs_ = std::make_shared<DriveFs>(client());
};

TEST_F(DriveFsTest, TheTopHoldsThreePlacesAndPathsNeedTheirSlash) {
  EXPECT_THAT(names(fs_->list_dir("/")), ElementsAre("My Drive", "Shared drives", "Shared with me"));
  auto relative = fs_->stat("My Drive");
  ASSERT_FALSE(relative);
  EXPECT_EQ(relative.error().message, "My Drive: expected a path starting with /");
  const std::string reports = folder("Reports");
  file("q1.txt", reports);
  // Repeated and trailing slashes count as one separator.
  EXPECT_THAT(names(fs_->list_dir("//My Drive///Reports/")), ElementsAre("q1.txt"));
  // "~" stands for the home folder, /My Drive, and "." and ".." are worked out before the path is
  // returned.
  EXPECT_EQ(fs_->resolve("~/Reports/../Reports/./").value(), "/My Drive/Reports");
  EXPECT_EQ(fs_->home().value(), "/My Drive");
  // The walk stops at the file, so the message names q1.txt and not the whole path.
  auto below_file = fs_->stat("/My Drive/Reports/q1.txt/x");
  ASSERT_FALSE(below_file);
  EXPECT_EQ(below_file.error().message, "q1.txt is not a folder");
  auto missing = fs_->stat("/My Drive/none");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, base::ErrorKind::not_found);
  EXPECT_EQ(missing.error().message, "/My Drive/none does not exist in Google Drive");
}

// The items are put out of date order on purpose, so numbering by arrival would differ from
// numbering by createdTime.
TEST_F(DriveFsTest, EqualNamesGetNumberedInOrderOfCreation) {
  const std::string box = folder("box");
  file("a.txt", box, {{"createdTime", "2024-01-03T00:00:00.000Z"}});
  file("a.txt", box, {{"createdTime", "2024-01-01T00:00:00.000Z"}});
  file("a (2).txt", box, {{"createdTime", "2024-01-04T00:00:00.000Z"}});
  file("a.txt", box, {{"createdTime", "2024-01-02T00:00:00.000Z"}});
  file(".env", box, {{"createdTime", "2024-01-05T00:00:00.000Z"}});
  file(".env", box, {{"createdTime", "2024-01-06T00:00:00.000Z"}});
  // The number goes before the extension, but a leading dot starts no extension, hence ".env (2)".
  // A real "a (2).txt" already holds number 2, so the two later copies of a.txt get 3 and 4. "a
  // (2).txt" sorts before "a.txt" because a space is a lower byte than a dot.
  EXPECT_THAT(names(fs_->list_dir("/My Drive/box")),
              ElementsAre(".env", ".env (2)", "a (2).txt", "a (3).txt", "a (4).txt", "a.txt"));
  // The oldest keeps the plain name.
  EXPECT_EQ(read_all(**fs_->open_read("/My Drive/box/a.txt")), "data of a.txt");
}

TEST_F(DriveFsTest, DisplayNamesAreValidPathSegments) {
  const std::string docs = folder("docs");
  const std::string doc_type = "application/vnd.google-apps.document";
  // `exports` gives the bytes the peer answers with for that download type, here "DOCX", which the
  // read below expects.
  peer_.put({{"name", "Budget"}, {"mimeType", doc_type}, {"parents", {docs}},
             {"exports", {{"application/vnd.openxmlformats-officedocument.wordprocessingml.document", "DOCX"}}}});
  peer_.put({{"name", "Plan.docx"}, {"mimeType", doc_type}, {"parents", {docs}}});
  peer_.put({{"name", "Old.DOCX"}, {"mimeType", doc_type}, {"parents", {docs}}});
  peer_.put({{"name", "Sketch"}, {"mimeType", "application/vnd.google-apps.drawing"}, {"parents", {docs}}});
  peer_.put({{"name", "Form"}, {"mimeType", "application/vnd.google-apps.form"}, {"parents", {docs}}});
  file("a/b", docs);
  file("", docs);
  file(".", docs);
  file("..", docs);
  // A Google document gets the extension of its download unless the name already ends in it. That
  // check minds case: Plan.docx stays, Old.DOCX becomes Old.DOCX.docx. A slash becomes U+FF0F, "."
  // and ".." gain an underscore, and an empty name becomes Untitled. The literal is split before
  // "b" because b is a hex digit and would be read as part of the \x8F escape. The order ignores
  // case, so "a" comes before "Budget".
  EXPECT_THAT(names(fs_->list_dir("/My Drive/docs")),
              ElementsAre(".._", "._", "a\xEF\xBC\x8F" "b", "Budget.docx", "Form", "Old.DOCX.docx", "Plan.docx",
                          "Sketch.png", "Untitled"));
  EXPECT_EQ(read_all(**fs_->open_read("/My Drive/docs/Budget.docx")), "DOCX");
  EXPECT_EQ(read_all(**fs_->open_read("/My Drive/docs/a\xEF\xBC\x8F" "b")), "data of a/b");
  // A form is listed without an extension since it has no download type, and opening it fails with
  // a message of its own.
  auto form = fs_->open_read("/My Drive/docs/Form");
  ASSERT_FALSE(form);
  EXPECT_EQ(form.error().message, "Form only opens in Google Drive in a browser: it has no file to download");
  // Both names came out of the listing above, so being listed is not enough: the exported document
  // answers false, the plain file true.
  EXPECT_FALSE(fs_->path_is_known("/My Drive/docs/Budget.docx"));
  EXPECT_TRUE(fs_->path_is_known("/My Drive/docs/._"));

  // A new item named with U+FF0F is called with "/" on Drive.
  ASSERT_TRUE(fs_->create_dir("/My Drive/docs/x\xEF\xBC\x8Fy"));
  // Read the log before the exists() call below, which may send a listing to this same path and so
  // become the last request. The body is compared as text, so key order and spacing count.
  EXPECT_EQ(requests_to("/drive/v3/files").back()["body"],
            "{\"mimeType\":\"application/vnd.google-apps.folder\",\"name\":\"x/y\",\"parents\":[\"" + docs + "\"]}");
  EXPECT_TRUE(fs_->exists("/My Drive/docs/x\xEF\xBC\x8Fy"));
}

TEST_F(DriveFsTest, LookupsReuseAListingFor20Seconds) {
  const std::string reports = folder("Reports");
  file("q1.txt", reports);
  // Counts listings alone: sent() compares the whole path, and a request for one item has its id
  // after the slash.
  auto listings = [&] { return sent("GET", "/drive/v3/files"); };
  ASSERT_TRUE(fs_->stat("/My Drive/Reports/q1.txt"));
  // One listing for My Drive to find Reports, one for Reports to find q1.txt.
  EXPECT_EQ(listings(), 2);
  ASSERT_TRUE(fs_->stat("/My Drive/Reports/q1.txt"));
  EXPECT_EQ(listings(), 2);
  // An age of exactly 20 seconds is already too old, so both folders are listed again: 2 + 2 = 4.
  clock_offset_ = std::chrono::seconds(20);
  ASSERT_TRUE(fs_->stat("/My Drive/Reports/q1.txt"));
  EXPECT_EQ(listings(), 4);
  // list_dir always reads afresh.
  ASSERT_TRUE(fs_->list_dir("/My Drive/Reports"));
  // Only Reports is read again; My Drive still comes from the cache, giving 5.
  EXPECT_EQ(listings(), 5);
  // A not-found answer forgets every cached listing.
  peer_.fault({{"path", "/drive/v3/files/"}, {"status", 404}, {"reason", "notFound"}, {"message", "File not found"}});
  // The path is found from cached listings, so the 404 comes from the request for the item itself.
  // Both folders must then be listed again, 5 + 2 = 7, although the item still exists on the peer.
  auto gone = fs_->file_metadata("/My Drive/Reports/q1.txt");
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().message, "It is no longer in Google Drive, or this account cannot see it");
  ASSERT_TRUE(fs_->stat("/My Drive/Reports/q1.txt"));
  EXPECT_EQ(listings(), 7);
}

TEST_F(DriveFsTest, ChangesAreCheckedFirst) {
  struct Case {
    const char* path;
    const char* message;
  };
  peer_.control("drive", {{"id", "0ATeam"}, {"name", "Team"}});
  // The empty parents array replaces "nowhere", so the file is in no folder and is reached through
  // Shared with me.
  const std::string shared = file("from a friend", "nowhere", {{"sharedWithMe", true}, {"parents", nlohmann::json::array()}});
  // canEdit is true here, so the refusal below must come from canAddChildren.
  const std::string locked = folder("locked", "root", {{"capabilities", {{"canEdit", true}, {"canAddChildren", false}}}});
  const std::vector<Case> creations = {
      {"/Shared drives/new", "Files cannot be added to Shared drives. Choose a folder inside it"},
      {"/new", "Files cannot be added to /. Choose a folder inside it"},
      {"/My Drive/locked/new", "This Google account can view locked but not add files to it"},
      {"/My Drive/locked", "/My Drive/locked already exists"},
  };
  // The expected messages differ by case, which also fixes which check answers: an existing name
  // in My Drive is reported as such, not as a missing right.
  for (const Case& test : creations) {
    auto created = fs_->create_dir(test.path);
    ASSERT_FALSE(created) << test.path;
    EXPECT_EQ(created.error().message, test.message);
  }
  auto root = fs_->delete_entry("/My Drive", vfs::FolderDelete::with_contents);
  ASSERT_FALSE(root);
  EXPECT_EQ(root.error().message, "My Drive is part of Google Drive itself and cannot be changed");
  auto team = fs_->delete_entry("/Shared drives/Team", vfs::FolderDelete::with_contents);
  ASSERT_FALSE(team);
  EXPECT_EQ(team.error().message, "Team is part of Google Drive itself and cannot be changed");
  EXPECT_EQ(fs_->delete_entry("/", vfs::FolderDelete::with_contents).error().message, "/ cannot be changed");
  auto move_out = fs_->rename("/Shared with me/from a friend", "/My Drive/mine");
  ASSERT_FALSE(move_out);
  EXPECT_EQ(move_out.error().message, "Items in Shared with me can be copied but not moved");
  // Deleting is allowed where moving was refused, and it marks the shared item itself as trashed.
  ASSERT_TRUE(fs_->delete_entry("/Shared with me/from a friend", vfs::FolderDelete::with_contents));
  EXPECT_TRUE(peer_.items()[shared]["trashed"].get<bool>());
}

TEST_F(DriveFsTest, TrashTriesEveryItemAndReportsEachFailure) {
  const std::string kept = file("kept.txt");
  // The fault is tied to the id of kept.txt, so the PATCH for gone.txt goes through. The peer
  // sends a reason code, and the user's message is chosen from it.
  peer_.fault({{"method", "PATCH"}, {"path", "/drive/v3/files/" + kept}, {"status", 403},
               {"reason", "insufficientFilePermissions"}});
  const std::string gone = file("gone.txt");
  auto trashed = fs_->trash({"/My Drive/kept.txt", "/My Drive/missing", "/My Drive/gone.txt"});
  ASSERT_FALSE(trashed);
  // Messages are joined by line breaks in the order of the paths given. gone.txt comes last in
  // that order, so its trashing shows that two failures did not stop the run.
  EXPECT_EQ(trashed.error().message,
            "This Google account may view this item but not change it\n/My Drive/missing does not exist in Google Drive");
  EXPECT_TRUE(peer_.items()[gone]["trashed"].get<bool>());
  EXPECT_FALSE(peer_.items()[kept]["trashed"].get<bool>());
  // The lookups in trash() listed My Drive while gone.txt was still there, so this fails if that
  // listing is reused unchanged.
  EXPECT_FALSE(fs_->exists("/My Drive/gone.txt"));
  EXPECT_EQ(fs_->restore_from_trash({}).error().message, "Restore files from the trash on drive.google.com");
  EXPECT_EQ(fs_->empty_trash().error().message, "Empty the trash on drive.google.com");
}

TEST_F(DriveFsTest, RenameMoveAndCopyHappenOnDrive) {
  const std::string a = folder("a");
  const std::string b = folder("b");
  const std::string report = file("report.txt", a);
  peer_.put({{"name", "Budget"}, {"mimeType", "application/vnd.google-apps.spreadsheet"}, {"parents", {a}}});
  vfs::OperationControl control;

  // Moves and renames in one call. The item keeps its id, and folder b replaces a as its parent
  // instead of being added to it.
  ASSERT_TRUE(fs_->move_within("/My Drive/a/report.txt", "/My Drive/b/final.txt", control));
  auto item = peer_.items()[report];
  EXPECT_EQ(item["name"], "final.txt");
  EXPECT_THAT(item["parents"], ElementsAre(b));
  EXPECT_TRUE(fs_->exists("/My Drive/b/final.txt"));
  EXPECT_FALSE(fs_->exists("/My Drive/a/report.txt"));

  auto lost_extension = fs_->rename("/My Drive/a/Budget.xlsx", "/My Drive/a/Budget 2024");
  ASSERT_FALSE(lost_extension);
  EXPECT_EQ(lost_extension.error().message,
            "Keep the .xlsx extension: this Google document is shown as the file it downloads as");
  // The shown .xlsx is not part of the name on Drive, so it is taken off before sending.
  // log().back() holds the PATCH only as long as rename() sends nothing after it.
  ASSERT_TRUE(fs_->rename("/My Drive/a/Budget.xlsx", "/My Drive/a/Budget 2024.xlsx"));
  const auto renamed = peer_.log().back();
  EXPECT_EQ(renamed["method"], "PATCH");
  EXPECT_EQ(renamed["body"], "{\"name\":\"Budget 2024\"}");

  // A folder moved below itself would be cut off from the tree, so this is refused.
  auto inside = fs_->move_within("/My Drive/a", "/My Drive/a/deeper", control);
  ASSERT_FALSE(inside);
  EXPECT_EQ(inside.error().message, "/My Drive/a/deeper is inside /My Drive/a");

  // report.txt has moved to b by now, so the copy of a holds just the spreadsheet.
  ASSERT_TRUE(fs_->copy_within("/My Drive/a", "/My Drive/b/a copy", control));
  EXPECT_THAT(names(fs_->list_dir("/My Drive/b/a copy")), ElementsAre("Budget 2024.xlsx"));
  EXPECT_THAT(names(fs_->list_dir("/My Drive/b")), ElementsAre("a copy", "final.txt"));
  EXPECT_EQ(sent("POST", "/drive/v3/files"), 1);  // the folder; the document was copied by Drive
}

TEST_F(DriveFsTest, AnExpiredSignInEndsTheLocation) {
  // Two refusals are armed, so a repeated listing request fails like the first. Arming them leaves
  // the sign-in state alone; it changes once a request has been refused.
  peer_.fault({{"path", "/drive/v3/files"}, {"status", 401}, {"times", 2}});
  EXPECT_TRUE(fs_->is_signed_in());
  auto listing = fs_->list_dir("/My Drive");
  ASSERT_FALSE(listing);
  EXPECT_EQ(listing.error().message,
            "Google Drive sign-in has expired or was revoked. Sign in again from Edit Server");
  EXPECT_FALSE(fs_->is_signed_in());
}

TEST_F(DriveFsTest, UsageIsReusedForAMinute) {
  peer_.control("quota", {{"limit", "1000"}, {"usage", "1500"}});
  // Usage of 1500 against a limit of 1000 gives 0 free, not a negative or wrapped number.
  EXPECT_EQ(fs_->space_usage("/My Drive"), (vfs::SpaceUsage{1000, 0}));
  peer_.control("quota", {{"limit", "1000"}, {"usage", "250"}});
  // The peer now reports 250 used, but the answer under a minute old is given again.
  EXPECT_EQ(fs_->space_usage("/My Drive"), (vfs::SpaceUsage{1000, 0}));
  clock_offset_ = std::chrono::seconds(60);
  // At 60 seconds the quota is asked for again: 1000 - 250 = 750 free. Three calls thus make two
  // requests.
  EXPECT_EQ(fs_->space_usage("/My Drive"), (vfs::SpaceUsage{1000, 750}));
  EXPECT_EQ(sent("GET", "/drive/v3/about"), 2);
}

TEST(DriveEntriesTest, TimesAndSizes) {
  EXPECT_EQ(parse_rfc3339("1970-01-01T00:00:00Z"), 0);
  // Digits past the milliseconds are dropped: .789123 counts as 789.
  EXPECT_EQ(parse_rfc3339("2024-02-29T12:34:56.789123Z"), 1709210096789);
  // The offset is subtracted, 14:34 at +02:00 being 12:34 UTC, so the result equals the line
  // above.
  EXPECT_EQ(parse_rfc3339("2024-02-29T14:34:56.789+02:00"), 1709210096789);
  // The fraction counts forward even before 1970: -1000 + 500 = -500.
  EXPECT_EQ(parse_rfc3339("1969-12-31T23:59:59.5Z"), -500);
  // Refused in turn: 29 February outside a leap year, no zone, no time, month 13, a dot without
  // digits, trailing text and an empty string.
  for (const char* refused : {"2023-02-29T00:00:00Z", "2024-01-01T00:00:00", "2024-01-01", "2024-13-01T00:00:00Z",
                              "2024-01-01T00:00:00.Z", "2024-01-01T00:00:00Zx", ""}) {
    EXPECT_FALSE(parse_rfc3339(refused)) << refused;
  }
  // A plus sign is accepted. A negative number, 2^64, which is one too many for 64 bits, and a
  // missing size each give 0.
  EXPECT_EQ(size_of(std::string("+12")), 12u);
  EXPECT_EQ(size_of(std::string("-1")), 0u);
  EXPECT_EQ(size_of(std::string("18446744073709551616")), 0u);
  EXPECT_EQ(size_of(std::nullopt), 0u);

  DriveFile shortcut;
  shortcut.id = "s1";
  shortcut.name = "Link";
  shortcut.mime_type = std::string(api::kShortcutType);
  shortcut.shortcut_details = ShortcutDetails{"t1", std::string(api::kFolderType)};
  shortcut.drive_id = "0AX";
  // A shortcut takes its kind from its target, so this one opens as a folder, yet it keeps its own
  // id beside the target's. The shortcut's drive_id is not carried over.
  const DriveNode node = to_entry(shortcut, "Link");
  EXPECT_EQ(node.kind, DriveNodeKind::Folder);
  EXPECT_EQ(node.id, "s1");
  EXPECT_EQ(node.target_id, "t1");
  EXPECT_FALSE(node.drive_id);
  EXPECT_TRUE(item_meta(node, "/My Drive/Link").is_symlink);
  // Without a target id there is nothing to open as a folder, so the kind falls back.
  shortcut.shortcut_details->target_id.clear();
  EXPECT_EQ(to_entry(shortcut, "Link").kind, DriveNodeKind::BrowserOnlyDocument);
}

}  // namespace
}  // namespace gdrive
