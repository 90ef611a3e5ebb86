/*
 * Checks the clipboard list readers on plain strings, then the file and text clipboards against
 * xclip on a private display. The display tests go both ways: the clipboard object writes and
 * xclip reads, or xclip writes and the test polls until the change arrives through the GTK main
 * loop. A sequence number ties the steps together: it tells a new clipboard state from the old one
 * and guards the conditional write. The display is started once for a suite and stopped after its
 * last test.
 */
#include "os/gtk_clipboard.h"

#include <chrono>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "os/uri_list.h"
#include "support/matchers.h"
#include "support/private_display.h"
#include "support/waiting.h"

namespace os {
namespace {

using testing::ElementsAre;


// Fixes the path resolver to gio_local_path, so the cases below differ only in their text.
base::Result<ClipboardFileList> gnome(std::string_view text) { return read_gnome_copied_files(text, gio_local_path); }

// An empty string means the list was accepted, so a comparison with an error text also fails when
// no error came.
std::string message_of(const base::Result<ClipboardFileList>& list) { return list ? "" : list.error().message; }

TEST(ClipboardListReaderTest, LimitsAndForms) {
  std::string many = "copy";
  // The first line is the verb and each later line one URI. These 10,000 entries are exactly the
  // limit, and the one appended below is the first too many.
  for (int index = 0; index < 10'000; ++index) many += "\nfile:///f" + std::to_string(index);
  auto accepted = gnome(many);
  ASSERT_TRUE(accepted) << accepted.error().message;
  EXPECT_EQ(accepted->paths.size(), 10'000u);
  EXPECT_EQ(message_of(gnome(many + "\nfile:///one-more")), "Too many clipboard entries");

  // The slash plus 32,766 letters make a path of 32,767 bytes, the longest accepted; the extra "x"
  // below makes it 32,768 and is refused.
  const std::string longest = "/" + std::string(32'766, 'x');
  auto at_limit = gnome("cut\nfile://" + longest);
  ASSERT_TRUE(at_limit);
  EXPECT_TRUE(at_limit->cut);
  EXPECT_EQ(at_limit->paths, std::vector<std::string>{longest});
  EXPECT_EQ(message_of(gnome("cut\nfile://" + longest + "x")), "Invalid clipboard file path");

  // A verb without entries is a valid empty list, not an error.
  auto empty = gnome("copy");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->paths.empty());
  EXPECT_FALSE(empty->cut);
  EXPECT_EQ(message_of(gnome("move\nfile:///a")), "Invalid clipboard file list");
  EXPECT_EQ(message_of(gnome("copy\nfile://otherhost/a")), "Invalid clipboard file path");
  // An item of another scheme without a local path is not on this computer: the whole list is refused.
  auto remote = gnome("copy\nfile:///a\nhttps://example.com/a");
  ASSERT_FALSE(remote);
  EXPECT_EQ(remote.error(), (base::Error{base::ErrorKind::unsupported, std::string(kClipboardItemNotLocal)}));
  EXPECT_EQ(message_of(gnome("copy\nno-scheme")), "Invalid clipboard file path");

  // The cut flag comes as separate text, where "1" means cut and "0" copy. Escapes decode to raw
  // bytes: %25 becomes "%" and %E9 the single byte E9, which is not valid UTF-8 by itself but is
  // legal in a Linux file name.
  auto bytes = read_uri_list("# comment\r\nfile:///a%20b%25\r\nfile://localhost/l%E9\r\n", "1", gio_local_path);
  ASSERT_TRUE(bytes);
  EXPECT_THAT(bytes->paths, ElementsAre("/a b%", "/l\xE9"));
  EXPECT_TRUE(bytes->cut);
  EXPECT_FALSE(read_uri_list("file:///a", "0", gio_local_path)->cut);
  // Blank lines and comments are dropped, surrounding spaces trimmed, and a bare line feed ends a
  // line as well as CR LF.
  EXPECT_THAT(uri_list_lines("  a \r\n#b\n\nc"), ElementsAre("a", "c"));
}

/// The desktop clipboard of a private display, with `xclip` as the other program.
class GtkClipboardTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { testing_support::PrivateDisplay::start(); }
  static void TearDownTestSuite() { testing_support::PrivateDisplay::stop(); }
  void SetUp() override {
    if (!testing_support::PrivateDisplay::available) GTEST_FAIL() << "Xvfb, xclip or a display is missing";
  }

  static std::string shell(const std::string& line) { return testing_support::PrivateDisplay::shell(line); }

  /// Waits until the counter moves past `sequence` (another program's change reaches the main loop).
  std::uint32_t next_sequence(std::uint32_t sequence) {
    // Stays at the old value if no change arrives in time, so the caller sees an unchanged number
    // rather than a failure here.
    std::uint32_t seen = sequence;
    (void)testing_support::eventually([&] {
      // A read that fails carries no sequence, so it counts as no change yet and polling goes on.
      auto list = clipboard.read_file_list();
      if (list) seen = list->sequence;
      return seen != sequence;
    });
    return seen;
  }

  GtkFileClipboard clipboard{testing_support::PrivateDisplay::run_on_gtk};
};

TEST_F(GtkClipboardTest, ListsTravelBothWays) {
  // No expected sequence is given, so this write does not depend on the clipboard's earlier state.
  auto written = clipboard.write_file_list({"/home/u/a b%.txt", "/l\xE9"}, /*cut=*/true, std::nullopt);
  ASSERT_TRUE(written) << written.error().message;
  ASSERT_TRUE(*written);
  // One write must offer three formats at once: verb and URIs in a single text, the bare cut flag,
  // and a URI list whose lines end in CR LF.
  EXPECT_EQ(shell("xclip -o -selection clipboard -t x-special/gnome-copied-files"),
            "cut\nfile:///home/u/a%20b%25.txt\nfile:///l%E9");
  EXPECT_EQ(shell("xclip -o -selection clipboard -t application/x-kde-cutselection"), "1");
  EXPECT_EQ(shell("xclip -o -selection clipboard -t text/uri-list"), "file:///home/u/a%20b%25.txt\r\nfile:///l%E9\r\n");
  auto own = clipboard.read_file_list();
  ASSERT_TRUE(own);
  EXPECT_EQ(*own, (ClipboardFileList{{"/home/u/a b%.txt", "/l\xE9"}, true, (*written)->sequence}));

  // Another program's copied list, then its text.
  shell("printf 'copy\\nfile:///tmp/x%%20y' | xclip -selection clipboard -t x-special/gnome-copied-files >/dev/null");
  // The shell's printf turned "%%20" into "%20", so the list names "/tmp/x y", with a space.
  const std::uint32_t foreign = next_sequence(own->sequence);
  EXPECT_GT(foreign, own->sequence);
  auto copied = clipboard.read_file_list();
  ASSERT_TRUE(copied);
  EXPECT_EQ(*copied, (ClipboardFileList{{"/tmp/x y"}, false, foreign}));
  shell("printf 'file:///tmp/u\\r\\n' | xclip -selection clipboard -t text/uri-list >/dev/null");
  next_sequence(foreign);
  auto listed = clipboard.read_file_list();
  ASSERT_TRUE(listed) << listed.error().message;
  EXPECT_EQ(listed->paths, std::vector<std::string>{"/tmp/u"});
  shell("echo hi | xclip -selection clipboard >/dev/null");
  const std::uint32_t text = next_sequence(listed->sequence);
  // Plain text on the clipboard reads as an empty list that still carries a current sequence, not
  // as an error.
  auto none = clipboard.read_file_list();
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->paths.empty());
  EXPECT_EQ(none->sequence, text);

  // The conditional write: only while nobody changed the clipboard.
  auto stale = clipboard.write_file_list({"/a"}, true, text - 1);
  ASSERT_TRUE(stale);
  EXPECT_FALSE(*stale);
  // The refused write must have left the other program's text in place.
  EXPECT_EQ(shell("xclip -o -selection clipboard"), "hi\n");
  // With the current sequence the write goes through, even for an empty list, and moves the
  // counter by exactly one.
  auto emptied = clipboard.write_file_list({}, true, text);
  ASSERT_TRUE(emptied && *emptied);
  EXPECT_EQ((*emptied)->sequence, text + 1);
  EXPECT_TRUE(clipboard.read_file_list()->paths.empty());
}

TEST_F(GtkClipboardTest, PathsAreCheckedBeforeAnythingIsWritten) {
  EXPECT_EQ(clipboard.write_file_list({"/a", "relative"}, false, std::nullopt).error().message,
            "Clipboard file paths must be absolute");
  // The explicit length of 4 keeps the NUL inside the string; without it the path would end at
  // "/a" and be valid.
  EXPECT_EQ(clipboard.write_file_list({std::string("/a\0b", 4)}, false, std::nullopt).error().message,
            "Clipboard file paths cannot contain NUL");
}

/// The clipboard's text on the same private display.
class GtkTextClipboardTest : public GtkClipboardTest {
 protected:
  // Shares the display with the inherited file clipboard, but only the text side is used in these
  // tests.
  GtkTextClipboard text{testing_support::PrivateDisplay::run_on_gtk};
};

TEST_F(GtkTextClipboardTest, TextTravelsBothWays) {
  // Outside the Basic Multilingual Plane, and an empty text.
  const std::string emoji = "a \xF0\x9F\x98\x80 b";
  ASSERT_TRUE(text.write_text(emoji));
  EXPECT_EQ(shell("xclip -o -selection clipboard"), emoji);
  auto read = text.read_text();
  ASSERT_TRUE(read) << read.error().message;
  EXPECT_EQ(*read, emoji);
  ASSERT_TRUE(text.write_text(""));
  auto empty = text.read_text();
  ASSERT_TRUE(empty) << empty.error().message;
  EXPECT_EQ(*empty, "");

  // The octal escapes are the bytes F0 9F 98 80, the same emoji as above, now written by the other
  // program.
  shell("printf 'from xclip \\360\\237\\230\\200' | xclip -i -selection clipboard >/dev/null");
  EXPECT_TRUE(testing_support::eventually([&] {
    auto other = text.read_text();
    return other && *other == "from xclip \xF0\x9F\x98\x80";
  }));
  // The part before a NUL.
  shell("printf 'before\\000after' | xclip -i -selection clipboard >/dev/null");
  EXPECT_TRUE(testing_support::eventually([&] {
    auto other = text.read_text();
    return other && *other == "before";
  }));
}

// A file list offered only as text/uri-list must not be passed off as text. Polling covers the
// time until the new owner is noticed.
TEST_F(GtkTextClipboardTest, AClipboardWithoutTextIsNotAvailable) {
  shell("printf 'file:///tmp/a\\r\\n' | xclip -i -selection clipboard -t text/uri-list >/dev/null");
  EXPECT_TRUE(testing_support::eventually([&] {
    auto read = text.read_text();
    return !read && read.error().message == kClipboardTextNotAvailable;
  }));
}

// Either thread may write last, so both results are right; a mix of the two or an empty text is
// not. The third write shows that the clipboard still works after the collision.
TEST_F(GtkTextClipboardTest, WritesAtOnceEachLandWhole) {
  std::thread first([&] { EXPECT_TRUE(text.write_text("first")); });
  std::thread second([&] { EXPECT_TRUE(text.write_text("second")); });
  first.join();
  second.join();
  const std::string held = shell("xclip -o -selection clipboard");
  EXPECT_TRUE(held == "first" || held == "second") << held;
  ASSERT_TRUE(text.write_text("third"));
  EXPECT_EQ(shell("xclip -o -selection clipboard"), "third");
}

}  // namespace
}  // namespace os
