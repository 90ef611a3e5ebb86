/*
 * Checks how JSON answers from Google Drive and its token service become typed records, and how
 * error bodies are boiled down to a reason and a message. Texts go straight into read_record or
 * api::parse_error, so no server or client is involved. The reader is strict about types, repeated
 * keys and trailing text but lenient about absent members, which keep their defaults. parse_error
 * has no failure to report: a body it cannot read gives empty strings. The tests share no state
 * and can run in any order.
 */
#include "gdrive/records.h"

#include <functional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "gdrive/api.h"

namespace gdrive {
namespace {

// The text is a std::string and not a literal because the "too deep" case builds its 600 brackets
// at run time.
struct FileCase {
  const char* name;
  std::string json;
  std::function<void(const DriveFile&)> check;  ///< none: the read must fail
};

TEST(DriveRecordsTest, DriveFileReadsByTheStrictRules) {
  // Null is accepted for the optional members size and shortcutDetails, where it means absent, and
  // refused for id, owners and capabilities, which have no absent state. A size must arrive as a
  // string of digits; the bare number 12 is refused.
  const std::vector<FileCase> cases = {
      {"empty object", "{}",
       [](const DriveFile& file) {
         EXPECT_EQ(file.id, "");
         EXPECT_EQ(file.mime_type, "");
         // These five are optionals, so the whole expression is false just when none of them holds
         // a value.
         EXPECT_FALSE(file.size || file.modified_time || file.created_time || file.drive_id || file.shortcut_details);
         EXPECT_TRUE(file.owners.empty());
         // Permissions default to true: a file whose answer leaves out capabilities counts as
         // editable. The next case shows that the default applies to each flag separately.
         EXPECT_TRUE(file.capabilities.can_edit);
         EXPECT_TRUE(file.capabilities.can_add_children);
       }},
      {"one capability", R"({"capabilities": {"canEdit": false}})",
       [](const DriveFile& file) {
         EXPECT_FALSE(file.capabilities.can_edit);
         EXPECT_TRUE(file.capabilities.can_add_children);
       }},
      {"null capabilities", R"({"capabilities": null})", nullptr},
      {"null size", R"({"size": null})", [](const DriveFile& file) { EXPECT_FALSE(file.size); }},
      {"size as a number", R"({"size": 12})", nullptr},
      {"size as digits", R"({"size": "12"})", [](const DriveFile& file) { EXPECT_EQ(file.size, "12"); }},
      {"null shortcut", R"({"shortcutDetails": null})",
       [](const DriveFile& file) { EXPECT_FALSE(file.shortcut_details); }},
      {"empty shortcut", R"({"shortcutDetails": {}})",
       [](const DriveFile& file) {
         // Stops the case here if the optional is empty, since the next line dereferences it. An
         // empty object still counts as a shortcut, in contrast to null.
         ASSERT_TRUE(file.shortcut_details);
         EXPECT_EQ(file.shortcut_details->target_id, "");
       }},
      {"null owners", R"({"owners": null})", nullptr},
      {"owner without a name", R"({"owners": [{}]})",
       [](const DriveFile& file) {
         ASSERT_EQ(file.owners.size(), 1u);
         EXPECT_EQ(file.owners[0].display_name, "");
       }},
      {"repeated equal id", R"({"id": "a", "id": "a"})", nullptr},
      {"null id", R"({"id": null})", nullptr},
      {"key case matters", R"({"mimetype": "x"})", [](const DriveFile& file) { EXPECT_EQ(file.mime_type, ""); }},
      {"unknown members skipped", R"({"kind": "drive#file", "parents": [["x", {"a": null}]], "id": "f1"})",
       [](const DriveFile& file) { EXPECT_EQ(file.id, "f1"); }},
      {"array form", R"(["f1", "Report"])",
       [](const DriveFile& file) {
         // A record may also come as an array whose elements fill the members by position: id
         // first, name second. Members past the end of the array keep their defaults, but one
         // element too many fails the read.
         EXPECT_EQ(file.id, "f1");
         EXPECT_EQ(file.name, "Report");
         EXPECT_TRUE(file.capabilities.can_edit);
       }},
      {"array longer than the record", R"(["a","b","c",null,null,null,null,null,[],{},"extra"])", nullptr},
      {"blanks around", " \t\r\n{}\n ", [](const DriveFile&) {}},
      {"trailing text", "{} {}", nullptr},
      {"boolean as text", R"({"capabilities": {"canEdit": "false"}})", nullptr},
      {"owners as an object", R"({"owners": {}})", nullptr},
      {"too deep", std::string(300, '[') + std::string(300, ']'), nullptr},
  };
  for (const FileCase& test : cases) {
    SCOPED_TRACE(test.name);
    auto file = read_record<DriveFile>(test.json);
    // An empty std::function converts to false, so a nullptr check marks a case in which the read
    // has to fail.
    if (test.check) {
      ASSERT_TRUE(file) << file.error().message;
      test.check(*file);
    } else {
      EXPECT_FALSE(file);
    }
  }
}

TEST(DriveRecordsTest, ListsAboutAndTokenAnswers) {
  auto last = read_record<FileList>(R"({"files": [{"id": "a"}, {"id": "b"}], "nextPageToken": null})");
  ASSERT_TRUE(last);
  EXPECT_EQ(last->files.size(), 2u);
  EXPECT_EQ(last->files[1].id, "b");
  // A null page token reads as no token, which is how the last page of a listing is recognised.
  EXPECT_FALSE(last->next_page_token);

  auto drives = read_record<DriveList>(R"({"drives": "x"})");
  EXPECT_FALSE(drives);

  auto about = read_record<AboutBody>(R"({"user": {"emailAddress": "a@b.c"}})");
  ASSERT_TRUE(about);
  EXPECT_EQ(about->user.email_address, "a@b.c");
  EXPECT_FALSE(about->storage_quota.limit || about->storage_quota.usage);
  // A second top-level value after the first makes the whole read fail, even though both are well
  // formed.
  EXPECT_FALSE(read_record<AboutBody>(R"({"user": {}} {"user": {}})"));
  // A nested record may be left out, as in the answer above, but may not be null.
  EXPECT_FALSE(read_record<AboutBody>(R"({"storageQuota": null})"));

  auto token = read_record<TokenResponse>(R"({"access_token": "t", "expires_in": 3599})");
  ASSERT_TRUE(token);
  EXPECT_EQ(token->expires_in, 3599u);
  EXPECT_FALSE(token->refresh_token);
  EXPECT_EQ(token->scope, "");
  // The lifetime must be written as a plain non-negative integer. Even 1e3, which equals 1000, is
  // refused because of its exponent form.
  for (const char* refused : {R"({"expires_in": 3599.5})", R"({"expires_in": -1})", R"({"expires_in": "3599"})",
                              R"({"expires_in": 1e3})"}) {
    EXPECT_FALSE(read_record<TokenResponse>(refused)) << refused;
  }
  // The largest unsigned 64-bit value, 2^64 - 1, still has to fit without overflow.
  EXPECT_TRUE(read_record<TokenResponse>(R"({"expires_in": 18446744073709551615})"));
}

TEST(DriveRecordsTest, ErrorBodiesGiveTheFirstReasonAndTheMessage) {
  struct Case {
    const char* body;
    const char* reason;
    const char* message;
  };
  // The null reason makes the body unreadable as a whole, so its message "m" is lost as well. With
  // an empty errors list the body reads fine: the message stays and just the reason is empty.
  const std::vector<Case> cases = {
      {R"({"error": {"errors": [{"reason": "first"}, {"reason": "second"}]}})", "first", ""},
      {R"({"error": {"message": "Rate Limit", "errors": [{"reason": "userRateLimitExceeded"}]}})",
       "userRateLimitExceeded", "Rate Limit"},
      {"<html>Bad Request</html>", "", ""},
      {R"({"other": 1})", "", ""},
      {R"({"error": {"message": "m", "errors": [{"reason": null}]}})", "", ""},
      {R"({"error": {"message": "m", "errors": []}})", "", "m"},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.body);
    const api::ErrorDetail detail = api::parse_error(test.body);
    EXPECT_EQ(detail.reason, test.reason);
    EXPECT_EQ(detail.message, test.message);
  }
}

}  // namespace
}  // namespace gdrive
