/*
 * Pins down the exact HTTP requests that the Drive calls send: paths, query order, escaping and
 * JSON bodies. A client from the fixture talks to a local peer, and the tests then look up what
 * the peer logged under a given path with requests_to. Peer data and settings have to be in place
 * before the call that depends on them. Several checks take the last logged request for a path, so
 * they must directly follow the call they describe. The quota test also covers parse_u64 on its
 * own, without a request.
 */
#include "gdrive/requests.h"

#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "drive_fixture.h"

namespace gdrive::api {
namespace {

using ::testing::ElementsAre;

/// The names of a logged request's query pairs, in order.
std::vector<std::string> query_names(const nlohmann::json& request) {
  std::vector<std::string> names;
  // A query is logged as an array of name and value pairs and not as an object, which keeps the
  // order and any repeated names.
  for (const auto& pair : request["query"]) names.push_back(pair[0]);
  return names;
}

std::string query_value(const nlohmann::json& request, const std::string& name) {
  for (const auto& pair : request["query"]) {
    if (pair[0] == name) return pair[1];
  }
  // A marker that differs from the empty string, so that a pair with an empty value is not
  // mistaken for a missing one.
  return "<none>";
}

using DriveRequestsTest = DriveFixture;

TEST_F(DriveRequestsTest, ListingQueriesKeepTheirOrder) {
  // Pins the length of the field list. A change to the list alters this number and also the
  // literal raw query further down.
  EXPECT_EQ(kFileFields.size(), 152u);
  peer_.control("drive", {{"id", "0AShared"}, {"name", "Team"}, {"createdTime", "2024-01-02T03:04:05.000Z"}});
  peer_.put({{"name", "a"}, {"parents", {"0AShared"}}, {"driveId", "0AShared"}});
  peer_.put({{"name", "b"}, {"parents", {"0AShared"}}, {"driveId", "0AShared"}});
  // The peer now hands out one file per page, although the client goes on asking for 1000. With
  // two files in the shared drive, that forces a second page.
  peer_.control("configure", {{"page_size", 1}});
  auto drive = client();

  auto first = list_files(*drive, ListScope::folder("0AShared", "0AShared"), std::nullopt);
  ASSERT_TRUE(first) << first.error().message;
  ASSERT_EQ(first->files.size(), 1u);
  ASSERT_TRUE(first->next_page_token);
  // The same scope is passed again with the token of the first page; the second page carries no
  // token and so ends the listing.
  auto second = list_files(*drive, ListScope::folder("0AShared", "0AShared"), first->next_page_token);
  ASSERT_TRUE(second);
  EXPECT_FALSE(second->next_page_token);
  auto root = list_files(*drive, ListScope::folder("root"), std::nullopt);
  ASSERT_TRUE(root);
  ASSERT_TRUE(list_files(*drive, ListScope::shared_with_me(), std::nullopt));

  const auto listings = requests_to("/drive/v3/files");
  // Four calls were made, and the log keeps their order: two pages of the shared drive, then the
  // root, then the shared files.
  ASSERT_EQ(listings.size(), 4u);
  // The corpora and driveId pairs are sent because the scope names a shared drive. The page token
  // comes after everything else, so both pages begin with the same query.
  EXPECT_THAT(query_names(listings[0]), ElementsAre("pageSize", "fields", "supportsAllDrives",
                                                    "includeItemsFromAllDrives", "q", "corpora", "driveId"));
  EXPECT_THAT(query_names(listings[1]), ElementsAre("pageSize", "fields", "supportsAllDrives",
                                                    "includeItemsFromAllDrives", "q", "corpora", "driveId",
                                                    "pageToken"));
  // Compares the undecoded text, which fixes the escaping too: blanks become +, quotes %27 and the
  // equals sign %3D. Without a drive id in the scope there is no corpora pair.
  EXPECT_EQ(listings[2]["raw_query"],
            "pageSize=1000&fields=nextPageToken%2Cfiles%28id%2Cname%2CmimeType%2Csize%2CmodifiedTime%2CcreatedTime"
            "%2CdriveId%2CshortcutDetails%28targetId%2CtargetMimeType%29%2Cowners%28displayName%29%2Ccapabilities"
            "%28canEdit%2CcanAddChildren%29%29&supportsAllDrives=true&includeItemsFromAllDrives=true"
            "&q=%27root%27+in+parents+and+trashed+%3D+false");
  EXPECT_EQ(query_value(listings[3], "q"), "sharedWithMe = true and trashed = false");
  EXPECT_EQ(query_value(listings[3], "corpora"), "<none>");

  auto drives = list_drives(*drive, std::nullopt);
  ASSERT_TRUE(drives);
  ASSERT_EQ(drives->files.size(), 1u);
  // Shared drives come back in the same list type as files, dressed as folders. The id of the
  // drive also serves as its drive_id, so a caller can list it like a folder.
  EXPECT_EQ(drives->files[0].mime_type, kFolderType);
  EXPECT_EQ(drives->files[0].drive_id, "0AShared");
  EXPECT_EQ(drives->files[0].created_time, "2024-01-02T03:04:05.000Z");
  EXPECT_EQ(requests_to("/drive/v3/drives")[0]["raw_query"],
            "pageSize=100&fields=nextPageToken%2Cdrives%28id%2Cname%2CcreatedTime%29");
}

TEST_F(DriveRequestsTest, FolderIdsAreEscapedInTheQueryAndInPaths) {
  EXPECT_EQ(folder_query(R"(it's)"), R"('it\'s' in parents and trashed = false)");
  // The backslash has to be escaped before the quote. Here a\'b first becomes a\\'b and then
  // a\\\'b; in the other order the backslash added for the quote would itself be doubled.
  EXPECT_EQ(folder_query(R"(a\'b)"), R"('a\\\'b' in parents and trashed = false)");
  peer_.put({{"id", R"(od\d'id/x)"}, {"name", "odd"}, {"mimeType", std::string(kFolderType)}});
  auto drive = client();
  ASSERT_TRUE(list_files(*drive, ListScope::folder(R"(od\d'id/x)"), std::nullopt));
  // In a path the id is percent-encoded instead: the backslash becomes %5C, the quote %27 and the
  // slash %2F. An unescaped slash would split the id into two path segments.
  auto file = get_file(*drive, R"(od\d'id/x)");
  ASSERT_TRUE(file) << file.error().message;
  EXPECT_EQ(file->name, "odd");
  EXPECT_EQ(requests_to("/drive/v3/files/od%5Cd%27id%2Fx").size(), 1u);
}

TEST_F(DriveRequestsTest, BodiesAreCompactWithSortedKeys) {
  auto drive = client();
  auto folder = create_file(*drive, "root", "Q \"x\" \\ é", std::string(kFolderType));
  ASSERT_TRUE(folder) << folder.error().message;
  auto created = requests_to("/drive/v3/files").back();
  EXPECT_EQ(created["body"], "{\"mimeType\":\"application/vnd.google-apps.folder\",\"name\":\"Q \\\"x\\\" \\\\ é\","
                             "\"parents\":[\"root\"]}");
  EXPECT_EQ(created["headers"]["content-type"], "application/json");

  // With no type given, the mimeType key is left out of the body altogether and is not sent as
  // null.
  auto plain = create_file(*drive, folder->id, "a.txt", std::nullopt);
  ASSERT_TRUE(plain);
  EXPECT_EQ(requests_to("/drive/v3/files").back()["body"], "{\"name\":\"a.txt\",\"parents\":[\"" + folder->id + "\"]}");

  // The file was created inside `folder`, so the move gives root as the new parent and `folder` as
  // the one to leave. Parents travel in the query, which leaves an empty object as the body.
  auto moved = update_file(*drive, plain->id, FileUpdate{std::nullopt, "root", folder->id, std::nullopt});
  ASSERT_TRUE(moved);
  auto patch = requests_to("/drive/v3/files/" + plain->id).back();
  EXPECT_EQ(patch["method"], "PATCH");
  EXPECT_EQ(patch["body"], "{}");
  EXPECT_THAT(query_names(patch), ElementsAre("supportsAllDrives", "fields", "addParents", "removeParents"));

  // A rename and a trashing go into the body together, and without a change of parents the two
  // parent pairs disappear from the query.
  ASSERT_TRUE(update_file(*drive, plain->id, FileUpdate{"b.txt", std::nullopt, std::nullopt, true}));
  patch = requests_to("/drive/v3/files/" + plain->id).back();
  EXPECT_EQ(patch["body"], "{\"name\":\"b.txt\",\"trashed\":true}");
  EXPECT_THAT(query_names(patch), ElementsAre("supportsAllDrives", "fields"));
  EXPECT_TRUE(peer_.items()[plain->id]["trashed"].get<bool>());

  auto copy = copy_file(*drive, plain->id, "root", "c.txt");
  ASSERT_TRUE(copy);
  EXPECT_EQ(requests_to("/drive/v3/files/" + plain->id + "/copy").back()["body"],
            "{\"name\":\"c.txt\",\"parents\":[\"root\"]}");
}

TEST_F(DriveRequestsTest, DownloadsUseTheMediaOrTheExportQuery) {
  auto file = peer_.put({{"name", "data.bin"}, {"data", "contents"}});
  auto sheet = peer_.put({{"name", "Budget"}, {"mimeType", "application/vnd.google-apps.spreadsheet"},
                          {"exports", {{"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet", "xlsx"}}}});
  auto drive = client();
  // The third argument picks the request: without a type the stored bytes are fetched with
  // alt=media, and with one the /export path is used. The export query carries the type alone,
  // without supportsAllDrives.
  auto media = download(*drive, file["id"].get<std::string>(), std::nullopt);
  ASSERT_TRUE(media) << media.error().message;
  EXPECT_EQ(media->read_all().value(), "contents");
  EXPECT_EQ(requests_to("/drive/v3/files/" + file["id"].get<std::string>()).back()["raw_query"],
            "alt=media&supportsAllDrives=true");

  auto exported = download(*drive, sheet["id"].get<std::string>(),
                           std::string("application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"));
  ASSERT_TRUE(exported) << exported.error().message;
  EXPECT_EQ(exported->read_all().value(), "xlsx");
  EXPECT_EQ(requests_to("/drive/v3/files/" + sheet["id"].get<std::string>() + "/export").back()["raw_query"],
            "mimeType=application%2Fvnd.openxmlformats-officedocument.spreadsheetml.sheet");
}

TEST_F(DriveRequestsTest, AboutConvertsTheQuota) {
  auto drive = client();
  // Quota figures arrive as strings. A leading plus is accepted, so "+100" gives 100, and the
  // negative usage "-5" ends up as 0 instead of wrapping round to a huge number.
  peer_.control("quota", {{"limit", "+100"}, {"usage", "-5"}});
  auto about_info = about(*drive);
  ASSERT_TRUE(about_info);
  EXPECT_EQ(about_info->user.email_address, "user@example.com");
  EXPECT_EQ(about_info->limit, 100u);
  EXPECT_EQ(about_info->usage, 0u);
  peer_.control("quota", {{"usage", "42"}});
  about_info = about(*drive);
  ASSERT_TRUE(about_info);
  // An answer without a limit leaves the optional empty, which keeps it apart from a limit of 0.
  EXPECT_FALSE(about_info->limit);
  EXPECT_EQ(about_info->usage, 42u);
  EXPECT_EQ(parse_u64("18446744073709551615"), UINT64_MAX);
  // One above the largest 64-bit value is an overflow and gives no value. Nor do an empty text, a
  // sign without digits, or a trailing blank.
  EXPECT_FALSE(parse_u64("18446744073709551616"));
  EXPECT_FALSE(parse_u64(""));
  EXPECT_FALSE(parse_u64("+"));
  EXPECT_FALSE(parse_u64("1 "));
}

}  // namespace
}  // namespace gdrive::api
