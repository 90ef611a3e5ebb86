// The preview panel's commands on local folders and archives: bytes, text views and guarded saves.

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "pdf_fixture.h"
#include "preview_fixture.h"
#include "preview/saving.h"

namespace commands {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using commands_testing::sha256_hex;

using PreviewCommandsTest = commands_testing::PreviewFixture;

TEST_F(PreviewCommandsTest, TextsRoundTripInTheirOwnEncodingAndLineBreaks) {
  struct Case {
    std::string name;
    std::string bytes;   // as stored
    std::string shown;   // as the view shows it
    std::string saved;   // after saving "x\ny"
  };
  // Some literals are split after a hex escape because a following "a" would be read as one more
  // hex digit. The lengths given for UTF-16 count the NUL bytes, for example 2 for the mark and 6
  // for three characters.
  const std::vector<Case> cases = {
      {"utf8-lf", "a\nb", "a\nb", "x\ny"},
      {"utf8-crlf", "a\r\nb", "a\r\nb", "x\r\ny"},
      {"mark-lf", "\xEF\xBB\xBF" "a\nb", "a\nb", "\xEF\xBB\xBFx\ny"},
      {"mark-crlf", "\xEF\xBB\xBF" "a\r\nb", "a\r\nb", "\xEF\xBB\xBFx\r\ny"},
      {"le-lf", std::string("\xFF\xFE" "a\0\n\0b\0", 8), "a\nb", std::string("\xFF\xFEx\0\n\0y\0", 8)},
      {"le-crlf", std::string("\xFF\xFE" "a\0\r\0\n\0b\0", 10), "a\r\nb", std::string("\xFF\xFEx\0\r\0\n\0y\0", 10)},
      {"be-lf", std::string("\xFE\xFF\0a\0\n\0b", 8), "a\nb", std::string("\xFE\xFF\0x\0\n\0y", 8)},
      {"be-crlf", std::string("\xFE\xFF\0a\0\r\0\n\0b", 10), "a\r\nb", std::string("\xFE\xFF\0x\0\r\0\n\0y", 10)},
      {"empty", "", "", "x\ny"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    dir.write(c.name, c.bytes);
    json shown = view(at(c.name));
    // The view drops the byte order mark but keeps the line breaks as stored.
    ASSERT_EQ(shown["text"], c.shown) << shown.dump();
    EXPECT_EQ(shown["truncated"], false);
    // The revision hashes the stored bytes, mark and encoding included, not the text shown.
    EXPECT_EQ(shown["revision"], sha256_hex(c.bytes));
    // The text is sent with a bare "\n" and must land with the file's own line break, encoding and
    // mark. The empty file has no break to follow and keeps "\n".
    json saved = save(at(c.name), "x\ny", shown["revision"]);
    ASSERT_TRUE(saved.contains("revision")) << saved.dump();
    EXPECT_EQ(testing_support::read_file(file(c.name)), c.saved);
    EXPECT_EQ(saved["revision"], sha256_hex(c.saved));
    EXPECT_TRUE(saved["outcome"]["errors"].empty());
    // The old revision no longer matches; the new one does.
    EXPECT_EQ(save(at(c.name), "z", shown["revision"])["rejected"], preview::kChangedSinceOpened);
    EXPECT_TRUE(save(at(c.name), "x\ny", saved["revision"]).contains("revision"));
  }
  // Nothing is left beside the files.
  for (const auto& entry : fs::directory_iterator(dir.path())) {
    // A save goes through a hidden temporary file in the same folder, which must be gone whether
    // the save succeeded or was refused.
    EXPECT_EQ(entry.path().filename().string().find(".plovik-save-"), std::string::npos) << entry.path();
  }
}

TEST_F(PreviewCommandsTest, TheTextLimitTruncatesAndWithholdsTheRevision) {
  // 256 × 1024 = 262,144 bytes is the last size shown whole; one byte more is cut.
  dir.write("exact", std::string(262'144, 'a'));
  dir.write("over", std::string(262'145, 'a'));
  json exact = view(at("exact"));
  EXPECT_EQ(exact["truncated"], false);
  EXPECT_TRUE(exact["revision"].is_string());
  EXPECT_TRUE(exact["reason"].is_null());
  json over = view(at("over"));
  EXPECT_EQ(over["truncated"], true);
  EXPECT_EQ(over["text"].get<std::string>().size(), 262'144u);
  EXPECT_TRUE(over["revision"].is_null());
  EXPECT_EQ(over["reason"], "Only the first 256 KiB of this file are shown, so it cannot be edited here.");
  // Even the correct hash of the whole file does not open the way to a save, which would replace
  // the file with the part that was shown.
  EXPECT_EQ(save(at("over"), "a", sha256_hex(std::string(262'145, 'a')))["rejected"], preview::kChangedSinceOpened);
  // The limit applies to the encoded bytes: 131,073 characters as UTF-16 are 262,148 bytes.
  dir.write("wide", "\xFF\xFE");
  // The refused save leaves the two-byte file as it was, so the next line can use the same
  // revision.
  EXPECT_EQ(save(at("wide"), std::string(131'073, 'a'), sha256_hex("\xFF\xFE"))["rejected"], preview::kTextTooLong);
  // 2 + 131,071 × 2 = 262,144 bytes, exactly the limit.
  EXPECT_TRUE(save(at("wide"), std::string(131'071, 'a'), sha256_hex("\xFF\xFE")).contains("revision"));
  EXPECT_EQ(fs::file_size(file("wide")), 262'144u);
}

TEST_F(PreviewCommandsTest, TextsThatCannotBeSavedShowWithoutRevision) {
  dir.write("invalid", "bad \xFF");
  json invalid = view(at("invalid"));
  EXPECT_EQ(invalid["text"], "bad \xEF\xBF\xBD");
  EXPECT_TRUE(invalid["revision"].is_null());
  // A Latin-1 text shows its bad bytes as U+FFFD, and says why it has no Edit.
  EXPECT_EQ(invalid["reason"], "This file is not UTF-8 or UTF-16 text, so it cannot be edited here.");
  // With a matching revision the encoding is the reason for the refusal; the next line shows that
  // a wrong revision is reported ahead of it.
  EXPECT_EQ(save(at("invalid"), "x", sha256_hex("bad \xFF"))["rejected"], preview::kEncodingCannotBeSaved);
  EXPECT_EQ(save(at("invalid"), "x", "other")["rejected"], preview::kChangedSinceOpened);
  // A NUL byte without a UTF-16 mark makes the content binary.
  dir.write("binary", std::string("a\0b", 3));
  EXPECT_EQ(view(at("binary"))["rejected"], "Binary content cannot be shown as text");
  // After the mark only one byte is left, half of a UTF-16 unit.
  dir.write("odd", std::string("\xFF\xFEh", 3));
  EXPECT_EQ(view(at("odd"))["rejected"], "Text contains an incomplete UTF-16 character");
  fs::create_directory(file("folder"));
  EXPECT_EQ(view(at("folder"))["rejected"], "Choose a file to preview");
  // A FIFO carrying a text name is refused at once rather than waiting for a writer.
  ASSERT_EQ(::mkfifo(file("pipe.txt").c_str(), 0600), 0);
  EXPECT_TRUE(view(at("pipe.txt")).contains("rejected"));
}

TEST_F(PreviewCommandsTest, LocalLinksAreFollowedAndWatched) {
  testing_support::TempDir elsewhere;
  elsewhere.write("target.txt", "one");
  elsewhere.write("other.txt", "two");
  fs::create_symlink(elsewhere.path() / "target.txt", file("link.txt"));
  json shown = view(at("link.txt"));
  EXPECT_EQ(shown["text"], "one");
  // The canonical path is needed because the temporary folder may itself be reached through a
  // link.
  const std::string resolved = "local://" + fs::canonical(elsewhere.path() / "target.txt").string();
  // The hash covers the target's path, a NUL and the content. A link moved to another file with
  // the same content therefore still gets a different revision.
  EXPECT_EQ(shown["revision"], "link:" + sha256_hex(resolved + std::string(1, '\0') + "one"));
  json saved = save(at("link.txt"), "uno", shown["revision"]);
  ASSERT_TRUE(saved.contains("revision")) << saved.dump();
  // The save replaced the target's content and not the link itself.
  EXPECT_TRUE(fs::is_symlink(file("link.txt")));
  EXPECT_EQ(testing_support::read_file(elsewhere.path() / "target.txt"), "uno");
  // Re-pointed between view and save: refused, both files untouched.
  fs::remove(file("link.txt"));
  fs::create_symlink(elsewhere.path() / "other.txt", file("link.txt"));
  // The revision was made for target.txt, so it cannot match now that the link leads to other.txt.
  EXPECT_EQ(save(at("link.txt"), "dos", saved["revision"])["rejected"], preview::kChangedSinceOpened);
  EXPECT_EQ(testing_support::read_file(elsewhere.path() / "target.txt"), "uno");
  EXPECT_EQ(testing_support::read_file(elsewhere.path() / "other.txt"), "two");
}

TEST_F(PreviewCommandsTest, SavesKeepTheModeAndLeaveAnotherWritersTemporaryAlone) {
  dir.write("notes.txt", "old");
  // A mode unlike the usual default, so that a replacement file created without copying the mode
  // would show.
  fs::permissions(file("notes.txt"), fs::perms(0640));
  // A hidden save of a process that still runs (process 1 always does).
  dir.write(".plovik-save-1-1-1", "someone else's");
  // The revision of a plain file is just its hash, so the test can save without viewing first.
  json saved = save(at("notes.txt"), "new", sha256_hex("old"));
  ASSERT_TRUE(saved.contains("revision")) << saved.dump();
  EXPECT_EQ(testing_support::read_file(file("notes.txt")), "new");
  EXPECT_EQ(fs::status(file("notes.txt")).permissions(), fs::perms(0640));
  EXPECT_EQ(testing_support::read_file(file(".plovik-save-1-1-1")), "someone else's");
}

TEST_F(PreviewCommandsTest, ArchiveMembersShowTheirTextWithoutRevision) {
  fs::create_directories(dir.path() / "pack");
  dir.write("pack/member.txt", "inside");
  struct Case {
    std::string archive;
    std::string command;
  };
  // Each command stores member.txt at the top of its archive, by changing into the folder or with
  // `-C`, so one inner path fits them all.
  const std::vector<Case> cases = {
      {"a.zip", "cd pack && zip -q ../a.zip member.txt"},
      {"a.tar.zst", "tar --zstd -cf a.tar.zst -C pack member.txt"},
      {"a.7z", "cd pack && 7z a -bd ../a.7z member.txt >/dev/null"},
      {"a.cab", "cd pack && gcab -c ../a.cab member.txt"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.archive);
    // The archives are made by the command-line tools, so a machine without one of them fails
    // here.
    ASSERT_EQ(std::system(("cd '" + dir.str() + "' && " + c.command).c_str()), 0);
    json shown = view("zip://" + dir.str() + "/" + c.archive + "::/member.txt");
    EXPECT_EQ(shown["text"], "inside") << shown.dump();
    EXPECT_TRUE(shown["revision"].is_null());
  }
}

TEST_F(PreviewCommandsTest, BytesAreSentUpToTheLimit) {
  dir.write("small", "hello");
  EXPECT_EQ(bytes(at("small"))["bytes"], "hello");
  {
    // Creates the empty file that `resize_file` needs; the stream closes at the end of the
    // statement.
    std::ofstream(file("sparse")).flush();
  }
  // 64 × 1024 × 1024 bytes, the largest size sent. Extending the file writes no data, so it takes
  // little disk space where sparse files are supported.
  fs::resize_file(file("sparse"), 67'108'864);
  json whole = bytes(at("sparse"));
  ASSERT_TRUE(whole.contains("bytes"));
  EXPECT_EQ(whole["bytes"].get<std::string>().size(), 67'108'864u);
  fs::resize_file(file("sparse"), 67'108'865);
  EXPECT_EQ(bytes(at("sparse"))["rejected"], "Preview is limited to 64 MiB here; open this file in its app");
  // Page numbers run from 1 to 10,000 and are checked before rendering: 0 and 10,001 are refused
  // as invalid, while page 1 gets as far as the renderer, which fails on "hello". Only the start
  // of that message is compared, as the rest depends on the renderer.
  EXPECT_EQ(bytes(at("small"), 0)["rejected"], "Invalid PDF page");
  EXPECT_EQ(bytes(at("small"), 10'001)["rejected"], "Invalid PDF page");
  EXPECT_EQ(bytes(at("small"), 1)["rejected"].get<std::string>().rfind("Cannot render this PDF page: ", 0), 0u);
}

TEST_F(PreviewCommandsTest, PdfPagesAreSentAsPngs) {
  dir.write("doc.pdf", preview_testing::empty_pdf({{842, 595}}));
  // If the call were rejected there would be no "bytes" entry, and converting the resulting null
  // to a string would throw and fail the test.
  const std::string png = bytes(at("doc.pdf"), 1)["bytes"];
  ASSERT_EQ(png.substr(1, 3), "PNG");
  // The width is a big-endian number at bytes 16 to 19, and its low half is enough here: 1600 is
  // 0x0640, so 6 × 256 + 64. The longer side of the landscape page is scaled up to it from 842
  // points.
  EXPECT_EQ(static_cast<unsigned char>(png[18]) << 8 | static_cast<unsigned char>(png[19]), 1600);  // width
  EXPECT_EQ(bytes(at("doc.pdf"), 2)["rejected"], "Cannot render this PDF page: no such page");
  // 10,000 is still a valid number, so the refusal comes from the document's page count and not
  // from the range check.
  EXPECT_EQ(bytes(at("doc.pdf"), 10'000)["rejected"], "Cannot render this PDF page: no such page");
}

}  // namespace
}  // namespace commands
