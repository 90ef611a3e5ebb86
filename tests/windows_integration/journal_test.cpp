/*
 * Checks the journal's text form and the planned changes in memory, with no files involved. A
 * journal is built, written as text and parsed again, then hand-written texts go to parse_journal
 * to show what it tolerates and what it refuses. The last test looks at plan_changes, whose paths
 * and keys are the ones the accepted journals name.
 */
#include "windows_integration/journal.h"

#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "windows_integration/plan.h"

namespace windows_integration {
namespace {

// The running program's path as the calls receive it; journals that name /x instead are still
// parsed, so a different executable is no parse error.
const std::string kProgram = "/opt/plovik/plovik";

// The stored form is compact, in declaration order, and reads back as written; a missing "before" and
// extra keys inside a value are accepted.
TEST(JournalTest, TheStoredFormReadsBackAndToleratesWhatTheFormatAllows) {
  Journal journal = fresh_journal(kProgram);
  // The change carries both an earlier value and an owned one, so both have to survive the round
  // trip.
  journal.changes.push_back(Change{Group::folders, "mimeapps.list", "Default Applications/inode/directory",
                                   text_value("a.desktop;"), {text_value("plovik-open-folder.desktop;")}});
  const std::string text = journal_text(journal);
  // ordered_json keeps the keys in the order of the text, where plain json would sort them. Equal
  // text after dump() therefore means no extra whitespace; the order itself is checked by the next
  // line.
  EXPECT_EQ(nlohmann::ordered_json::parse(text).dump(), text);
  EXPECT_TRUE(text.starts_with(R"({"version":1,"executable":"/opt/plovik/plovik","menu_enabled":true,"changes":[)"));
  auto read = parse_journal(text, kProgram);
  ASSERT_TRUE(read) << read.error().message;
  ASSERT_EQ(read->changes.size(), 1u);
  EXPECT_EQ(read->changes[0].before, text_value("a.desktop;"));
  EXPECT_EQ(read->changes[0].group, Group::folders);

  // Leaves out "before" and adds "note" inside an owned value. Byte 65 is the letter A, which is
  // what the check on owned[0] expects.
  const std::string loose = R"({"version":1,"executable":"/x","menu_enabled":false,"changes":[)"
                            R"({"group":"menu","path":"applications/plovik-open-in.desktop","name":"",)"
                            R"("owned":[{"kind":1,"bytes":[65],"note":[1,2]}]}]})";
  // Whitespace and line ends around the document are accepted.
  auto tolerant = parse_journal(" \n" + loose + "\r\n", kProgram);
  ASSERT_TRUE(tolerant) << tolerant.error().message;
  // A missing "before" is read as no value, which differs from an empty one.
  EXPECT_FALSE(tolerant->changes[0].before.has_value());
  EXPECT_EQ(tolerant->changes[0].owned[0], text_value("A"));
  EXPECT_EQ(tolerant->executable, "/x");
}

struct BadJournal {
  const char* label;
  std::string text;
  std::string message;
};

TEST(JournalTest, EveryMalformedOrForeignJournalIsRefusedWithItsMessage) {
  // The constant already ends in its separator, so the detail is appended to it directly.
  const std::string invalid(kRecoveryDataInvalid);
  const std::string unsupported(kRecoveryDataUnsupported);
  const std::string head = R"({"version":1,"executable":"/x","menu_enabled":true,"changes":)";
  // Texts that cannot be read into a journal get the "invalid" prefix and a detail, with the
  // position for errors inside a change. Texts that can be read but hold a wrong version or a
  // change outside the plan get the "unsupported" message. The limits are crossed narrowly or
  // plainly: 256 is one more than a byte holds, and 300 brackets exceed 256 levels. The byte 0xFF
  // never occurs in UTF-8.
  const BadJournal cases[] = {
      {"invalid UTF-8", head + "[]}\xff", std::string(kRecoveryDataPreserved)},
      {"empty", "", invalid +
                    "parse error at line 1, column 1: syntax error while parsing value - unexpected end of input; "
                    "expected '[', '{', or a literal"},
      {"array form", R"([1,"/x",true,[]])", invalid + "invalid type: sequence, expected struct Journal"},
      {"extra journal key", head + R"([],"more":1})", invalid + "unknown field `more`, expected one of `version`, "
                                                                 "`executable`, `menu_enabled`, `changes`"},
      {"repeated key", R"({"version":1,"version":1,"executable":"/x","menu_enabled":true,"changes":[]})",
       invalid + "duplicate field `version`"},
      {"extra change key",
       head + R"([{"group":"menu","path":"applications/plovik-open-in.desktop","name":"","owned":[],"x":0}]})",
       invalid + "unknown field `x`, expected one of `group`, `path`, `name`, `before`, `owned` at `changes[0]`"},
      {"unknown group", head + R"([{"group":"drive","path":"p","name":"","owned":[]}]})",
       invalid + "unknown variant `drive`, expected `menu` or `folders` at `changes[0].group`"},
      {"byte out of range",
       head + R"([{"group":"menu","path":"p","name":"","owned":[{"kind":1,"bytes":[256]}]}]})",
       invalid + "invalid value: integer `256`, expected u8 at `changes[0].owned[0].bytes[0]`"},
      {"deep", std::string(300, '[') + std::string(300, ']'), invalid + "JSON nested deeper than 256 levels"},
      {"version 2", R"({"version":2,"executable":"/x","menu_enabled":true,"changes":[]})", unsupported},
      {"unplanned path",
       head + R"([{"group":"menu","path":"applications/other.desktop","name":"","owned":[{"kind":1,"bytes":[]}]}]})",
       unsupported},
      {"planned path in the other group",
       head + R"([{"group":"folders","path":"applications/plovik-open-in.desktop","name":"",)"
              R"("owned":[{"kind":1,"bytes":[]}]}]})",
       unsupported},
      {"owns nothing", head + R"([{"group":"menu","path":"applications/plovik-open-in.desktop","name":"","owned":[]}]})",
       unsupported},
  };
  for (const BadJournal& bad : cases) {
    auto read = parse_journal(bad.text, kProgram);
    // Stops at a text that was accepted, since there is then no error to read below.
    ASSERT_FALSE(read) << bad.label;
    EXPECT_EQ(read.error().message, bad.message) << bad.label;
  }
}

TEST(PlanTest, EachGroupPlansItsEntryAndTheFoldersGroupTheDefault) {
  auto menu = plan_changes(kProgram, Group::menu);
  auto folders = plan_changes(kProgram, Group::folders);
  ASSERT_TRUE(menu && folders);
  ASSERT_EQ(menu->size(), 1u);
  // The order matters to the checks below: the entry comes first, the default that names it
  // second.
  ASSERT_EQ(folders->size(), 2u);
  // Planned values are held as bytes, so they are copied into a string to be compared as text.
  const std::string entry((*menu)[0].value.bytes.begin(), (*menu)[0].value.bytes.end());
  // The program path is quoted in Exec even though this one needs no escaping.
  EXPECT_EQ(entry,
            "[Desktop Entry]\nType=Application\nName=Open in Plovik\nExec=\"/opt/plovik/plovik\" %f\n"
            "MimeType=inode/directory;\nNoDisplay=true\n");
  EXPECT_EQ((*folders)[1].path, "mimeapps.list");
  EXPECT_EQ((*folders)[1].name, "Default Applications/inode/directory");
  EXPECT_EQ((*folders)[1].value, text_value("plovik-open-folder.desktop;"));
  EXPECT_EQ(host_command(kProgram), std::vector<std::string>{kProgram});
}

}  // namespace
}  // namespace windows_integration
