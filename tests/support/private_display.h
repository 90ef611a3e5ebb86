#pragma once
/// A private X server on a free display and a GTK main loop on a thread of its own, for the tests of one
/// program: started by a suite's SetUpTestSuite, ended by its TearDownTestSuite, the server by its id.
/// It also names the leak checker's suppressions for the program that includes it.

#include <fcntl.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <thread>

extern char** environ;

// GTK, GDK and the libraries under them keep process-lifetime allocations that the leak checker would list.
extern "C" __attribute__((used)) inline const char* __lsan_default_suppressions() {
  return "leak:libgtk-3\nleak:libgdk-3\nleak:libglib-2.0\nleak:libgobject-2.0\nleak:libgio-2.0\nleak:libdbus-1\n"
         "leak:libX11\nleak:libatk\nleak:libatk-bridge\nleak:libatspi\nleak:libfontconfig\nleak:libpango\n"
         "leak:libcairo\nleak:libepoxy\nleak:libgdk_pixbuf\nleak:libharfbuzz\n";
}

namespace testing_support {

class PrivateDisplay {
 public:
  /// True once the server and the loop run; false when Xvfb or xclip is missing or either fails.
  static bool start() {
    if (!std::filesystem::exists("/usr/bin/Xvfb") || !std::filesystem::exists("/usr/bin/xclip")) return false;
    int fds[2];
    if (::pipe(fds) != 0) return false;
    const std::string fd = std::to_string(fds[1]);
    // "-terminate": the server ends once its last client has gone, so a test program that dies before its
    // TearDownTestSuite (a sanitizer's abort) does not leave it running; GTK's connection lasts the suite.
    const char* argv[] = {"Xvfb", "-displayfd", fd.c_str(), "-nolisten", "tcp", "-terminate", nullptr};
    // The server's own output goes nowhere, so it holds no pipe of whoever runs the tests.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const int spawned =
        ::posix_spawn(&xvfb_pid, "/usr/bin/Xvfb", &actions, nullptr, const_cast<char**>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return false;
    ::close(fds[1]);
    std::string number;
    char c;
    while (::read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    ::close(fds[0]);
    if (number.empty()) return false;
    if (const char* display = std::getenv("DISPLAY")) earlier_display = display;
    ::setenv("DISPLAY", (":" + number).c_str(), 1);
    // These programs draw nothing with GL. GDK's GL probe would load the machine's GL driver, which the
    // process unloads before the leak check: what the driver keeps is then listed under no library, so no
    // suppression can name it, and the check's answer would depend on the machine's driver.
    ::setenv("GDK_GL", "disable", 1);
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
    return available;
  }

  static void stop() {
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

  static inline pid_t xvfb_pid = 0;
  static inline std::optional<std::string> earlier_display;
  static inline std::thread gtk_thread;
  static inline bool available = false;
};

}  // namespace testing_support
