// Another program's file list of gvfs URIs (what a file manager offers for a phone's files) on the desktop
// clipboard of a private display, with gvfsd's localtest:// backend on a private session bus standing in
// for the phone. Such an item has no local path here (the gvfs FUSE bridge is off), so it is not on this
// computer and the list is refused as a whole; a list of local files next to it reads as before.

#include <gio/gio.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "os/gtk_clipboard.h"
#include "support/private_display.h"
#include "support/private_gvfs.h"
#include "support/temp_dir.h"
#include "support/waiting.h"

namespace os {
namespace {

class GvfsClipboardTest : public ::testing::Test {
 protected:
  // GIO binds to the session bus at its first use: the private gvfs comes before GTK starts.
  static void SetUpTestSuite() {
    gvfs = new testing_support::PrivateGvfs();
    testing_support::PrivateDisplay::start();
  }
  static void TearDownTestSuite() {
    testing_support::PrivateDisplay::stop();
    delete gvfs;
    gvfs = nullptr;
  }
  void SetUp() override {
    if (gvfs->failure()) GTEST_FAIL() << *gvfs->failure();
    if (!testing_support::PrivateDisplay::available) GTEST_FAIL() << "Xvfb, xclip or a display is missing";
    dir.write("phone/a.txt", "a");
    dir.write("phone/b c.txt", "b");
  }

  static std::string shell(const std::string& line) { return testing_support::PrivateDisplay::shell(line); }

  /// The localtest:// URI of a file of the test folder.
  std::string uri_of(const std::string& relative) {
    char* escaped = g_uri_escape_string((dir.str() + "/" + relative).c_str(), "/", FALSE);
    std::string uri = std::string("localtest://") + escaped;
    g_free(escaped);
    return uri;
  }

  /// Whether GIO finds the item of `uri` (through gvfsd).
  static bool exists(const std::string& uri) {
    GFile* file = g_file_new_for_uri(uri.c_str());
    const bool found = g_file_query_exists(file, nullptr);
    g_object_unref(file);
    return found;
  }

  /// Puts `text` on the clipboard as another program's copied files and waits until the clipboard's counter
  /// has moved past `sequence`.
  std::uint32_t offer(const std::string& text, std::uint32_t sequence) {
    testing_support::TempDir list;
    list.write("list", text);
    shell("xclip -i -selection clipboard -t x-special/gnome-copied-files '" + list.str() + "/list' >/dev/null");
    std::uint32_t seen = sequence;
    (void)testing_support::eventually([&] {
      seen = clipboard.sequence();
      return seen != sequence;
    });
    return seen;
  }

  static inline testing_support::PrivateGvfs* gvfs = nullptr;
  testing_support::TempDir dir;
  GtkFileClipboard clipboard{testing_support::PrivateDisplay::run_on_gtk};
};

TEST_F(GvfsClipboardTest, ItemsOfAGvfsLocationAreNotOnThisComputer) {
  const std::string a = uri_of("phone/a.txt");
  // GIO reaches the item through gvfsd, and it has no local path.
  ASSERT_TRUE(exists(a)) << a;
  ASSERT_EQ(gio_local_path(a), std::nullopt);

  // The first read attaches the clipboard's counter.
  auto before = clipboard.read_file_list();
  ASSERT_TRUE(before) << before.error().message;
  std::uint32_t sequence = offer("copy\n" + a + "\n" + uri_of("phone/b c.txt"), before->sequence);
  auto phone = clipboard.read_file_list();
  ASSERT_FALSE(phone);
  EXPECT_EQ(phone.error(), (base::Error{base::ErrorKind::unsupported, std::string(kClipboardItemNotLocal)}));

  // One such item among local files refuses the whole list.
  const std::string local = "file://" + dir.str() + "/phone/a.txt";
  sequence = offer("cut\n" + local + "\n" + a, sequence);
  auto mixed = clipboard.read_file_list();
  ASSERT_FALSE(mixed);
  EXPECT_EQ(mixed.error().message, kClipboardItemNotLocal);

  offer("cut\n" + local, sequence);
  auto files = clipboard.read_file_list();
  ASSERT_TRUE(files) << files.error().message;
  EXPECT_EQ(files->paths, std::vector<std::string>{dir.str() + "/phone/a.txt"});
  EXPECT_TRUE(files->cut);
}

}  // namespace
}  // namespace os
