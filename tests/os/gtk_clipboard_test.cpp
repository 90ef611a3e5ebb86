#include "os/gtk_clipboard.h"

#include <fcntl.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <filesystem>
#include <future>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "os/uri_list.h"
#include "support/matchers.h"

extern char** environ;

// GTK, GDK and the libraries under them keep process-lifetime allocations that the leak checker would list.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libgtk-3\nleak:libgdk-3\nleak:libglib-2.0\nleak:libgobject-2.0\nleak:libgio-2.0\nleak:libdbus-1\n"
         "leak:libX11\nleak:libatk\nleak:libatk-bridge\nleak:libatspi\nleak:libfontconfig\nleak:libpango\n"
         "leak:libcairo\nleak:libepoxy\nleak:libgdk_pixbuf\nleak:libharfbuzz\n";
}

namespace os {
namespace {

using testing::ElementsAre;


base::Result<ClipboardFileList> gnome(std::string_view text) { return read_gnome_copied_files(text, gio_local_path); }

std::string message_of(const base::Result<ClipboardFileList>& list) { return list ? "" : list.error().message; }

TEST(ClipboardListReaderTest, LimitsAndForms) {
  std::string many = "copy";
  for (int index = 0; index < 10'000; ++index) many += "\nfile:///f" + std::to_string(index);
  auto accepted = gnome(many);
  ASSERT_TRUE(accepted) << accepted.error().message;
  EXPECT_EQ(accepted->paths.size(), 10'000u);
  EXPECT_EQ(message_of(gnome(many + "\nfile:///one-more")), "Too many clipboard entries");

  const std::string longest = "/" + std::string(32'766, 'x');
  auto at_limit = gnome("cut\nfile://" + longest);
  ASSERT_TRUE(at_limit);
  EXPECT_TRUE(at_limit->cut);
  EXPECT_EQ(at_limit->paths, std::vector<std::string>{longest});
  EXPECT_EQ(message_of(gnome("cut\nfile://" + longest + "x")), "Invalid clipboard file path");

  auto empty = gnome("copy");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->paths.empty());
  EXPECT_FALSE(empty->cut);
  EXPECT_EQ(message_of(gnome("move\nfile:///a")), "Invalid clipboard file list");
  EXPECT_EQ(message_of(gnome("copy\nfile://otherhost/a")), "Invalid clipboard file path");
  EXPECT_EQ(message_of(gnome("copy\nhttps://example.com/a")), "Invalid clipboard file path");

  auto bytes = read_uri_list("# comment\r\nfile:///a%20b%25\r\nfile://localhost/l%E9\r\n", "1", gio_local_path);
  ASSERT_TRUE(bytes);
  EXPECT_THAT(bytes->paths, ElementsAre("/a b%", "/l\xE9"));
  EXPECT_TRUE(bytes->cut);
  EXPECT_FALSE(read_uri_list("file:///a", "0", gio_local_path)->cut);
  EXPECT_THAT(uri_list_lines("  a \r\n#b\n\nc"), ElementsAre("a", "c"));
}

/// An X server of this suite's own on a free display, and a GTK main loop on a thread of its own; both end
/// with the suite, the server by its id.
class GtkClipboardTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!std::filesystem::exists("/usr/bin/Xvfb") || !std::filesystem::exists("/usr/bin/xclip")) return;
    int fds[2];
    if (::pipe(fds) != 0) return;
    const std::string fd = std::to_string(fds[1]);
    const char* argv[] = {"Xvfb", "-displayfd", fd.c_str(), "-nolisten", "tcp", nullptr};
    // The server's own output goes nowhere, so it holds no pipe of whoever runs the tests.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const int spawned =
        ::posix_spawn(&xvfb_pid, "/usr/bin/Xvfb", &actions, nullptr, const_cast<char**>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return;
    ::close(fds[1]);
    std::string number;
    char c;
    while (::read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    ::close(fds[0]);
    if (number.empty()) return;
    if (const char* display = std::getenv("DISPLAY")) earlier_display = display;
    ::setenv("DISPLAY", (":" + number).c_str(), 1);
    std::promise<bool> started;
    auto ready = started.get_future();
    gtk_thread = std::thread([&started] {
      const bool ok = gtk_init_check(nullptr, nullptr);
      started.set_value(ok);
      if (!ok) return;
      gtk_main();
      // Closed while the server still runs, so nothing reaches a dead connection later.
      gdk_display_close(gdk_display_get_default());
    });
    available = ready.get();
  }

  static void TearDownTestSuite() {
    if (gtk_thread.joinable()) {
      if (available) run_on_gtk([] { gtk_main_quit(); });
      gtk_thread.join();
    }
    if (xvfb_pid > 0) {
      ::kill(xvfb_pid, SIGTERM);
      ::waitpid(xvfb_pid, nullptr, 0);
      // Later suites of this process must not reach the server that is gone.
      if (earlier_display) {
        ::setenv("DISPLAY", earlier_display->c_str(), 1);
      } else {
        ::unsetenv("DISPLAY");
      }
    }
  }

  void SetUp() override {
    if (!available) GTEST_SKIP() << "Xvfb, xclip or a display is missing";
  }

  static void run_on_gtk(std::function<void()> task) {
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
          (*static_cast<std::function<void()>*>(data))();
          return G_SOURCE_REMOVE;
        },
        new std::function<void()>(std::move(task)), [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
  }

  /// Runs a shell line (fixed text) and gives its output. An "xclip -i" line sends its output elsewhere:
  /// the xclip that stays to serve the selection would otherwise hold the pipe open.
  static std::string shell(const std::string& line) {
    FILE* pipe = ::popen((line + " 2>/dev/null").c_str(), "r");
    if (pipe == nullptr) return {};
    std::string out;
    char buffer[4096];
    for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, got);
    ::pclose(pipe);
    return out;
  }

  /// Waits until the counter moves past `sequence` (another program's change reaches the main loop).
  std::uint32_t next_sequence(std::uint32_t sequence) {
    for (int tries = 0; tries < 200; ++tries) {
      auto list = clipboard.read_file_list();
      if (list && list->sequence != sequence) return list->sequence;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return sequence;
  }

  static inline pid_t xvfb_pid = 0;
  static inline std::optional<std::string> earlier_display;
  static inline std::thread gtk_thread;
  static inline bool available = false;
  GtkFileClipboard clipboard{run_on_gtk};
};

TEST_F(GtkClipboardTest, ListsTravelBothWays) {
  auto written = clipboard.write_file_list({"/home/u/a b%.txt", "/l\xE9"}, /*cut=*/true, std::nullopt);
  ASSERT_TRUE(written) << written.error().message;
  ASSERT_TRUE(*written);
  EXPECT_EQ(shell("xclip -o -selection clipboard -t x-special/gnome-copied-files"),
            "cut\nfile:///home/u/a%20b%25.txt\nfile:///l%E9");
  EXPECT_EQ(shell("xclip -o -selection clipboard -t application/x-kde-cutselection"), "1");
  auto own = clipboard.read_file_list();
  ASSERT_TRUE(own);
  EXPECT_EQ(*own, (ClipboardFileList{{"/home/u/a b%.txt", "/l\xE9"}, true, (*written)->sequence}));

  // Another program's copied list, then its text.
  shell("printf 'copy\\nfile:///tmp/x%%20y' | xclip -selection clipboard -t x-special/gnome-copied-files >/dev/null");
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
  auto none = clipboard.read_file_list();
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->paths.empty());
  EXPECT_EQ(none->sequence, text);

  // The conditional write: only while nobody changed the clipboard.
  auto stale = clipboard.write_file_list({"/a"}, true, text - 1);
  ASSERT_TRUE(stale);
  EXPECT_FALSE(*stale);
  EXPECT_EQ(shell("xclip -o -selection clipboard"), "hi\n");
  auto emptied = clipboard.write_file_list({}, true, text);
  ASSERT_TRUE(emptied && *emptied);
  EXPECT_EQ((*emptied)->sequence, text + 1);
  EXPECT_TRUE(clipboard.read_file_list()->paths.empty());
}

TEST_F(GtkClipboardTest, PathsAreCheckedBeforeAnythingIsWritten) {
  EXPECT_EQ(clipboard.write_file_list({"/a", "relative"}, false, std::nullopt).error().message,
            "Clipboard file paths must be absolute");
  EXPECT_EQ(clipboard.write_file_list({std::string("/a\0b", 4)}, false, std::nullopt).error().message,
            "Clipboard file paths cannot contain NUL");
}

}  // namespace
}  // namespace os
