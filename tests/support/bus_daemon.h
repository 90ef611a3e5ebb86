#pragma once
/// A dbus-daemon of the test's own, for tests that serve or reach D-Bus names without touching the
/// desktop's buses. The daemon ends when the object goes, or when the thread that made it ends.

#include <gio/gio.h>
#include <sys/prctl.h>

#include <csignal>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace testing_support {

class BusDaemon {
 public:
  /// Starts `dbus-daemon --nofork --print-address=1` with `option` ("--session" or "--config-file=…"). The
  /// services the bus starts get this process's environment with `environment` added.
  explicit BusDaemon(const std::string& option = "--session",
                     const std::vector<std::pair<std::string, std::string>>& environment = {}) {
    GSubprocessLauncher* launcher = g_subprocess_launcher_new(G_SUBPROCESS_FLAGS_STDOUT_PIPE);
    for (const auto& [name, value] : environment) g_subprocess_launcher_setenv(launcher, name.c_str(), value.c_str(), TRUE);
    // The bus ends with a test that crashed too, and the services it started (gvfsd, its backends and volume
    // monitors) end with their bus.
    g_subprocess_launcher_set_child_setup(launcher, [](gpointer) { prctl(PR_SET_PDEATHSIG, SIGTERM); }, nullptr, nullptr);
    GError* error = nullptr;
    daemon_ = g_subprocess_launcher_spawn(launcher, &error, "dbus-daemon", option.c_str(), "--nofork",
                                          "--print-address=1", nullptr);
    g_object_unref(launcher);
    if (!daemon_) {
      failure_ = std::string("dbus-daemon did not start: ") + error->message;
      g_error_free(error);
      return;
    }
    GDataInputStream* lines = g_data_input_stream_new(g_subprocess_get_stdout_pipe(daemon_));
    char* address = g_data_input_stream_read_line(lines, nullptr, nullptr, nullptr);
    g_object_unref(lines);
    if (!address) {
      failure_ = "dbus-daemon printed no address";
      return;
    }
    address_ = address;
    g_free(address);
  }
  ~BusDaemon() {
    if (!daemon_) return;
    g_subprocess_force_exit(daemon_);
    g_subprocess_wait(daemon_, nullptr, nullptr);
    g_object_unref(daemon_);
  }
  BusDaemon(const BusDaemon&) = delete;
  BusDaemon& operator=(const BusDaemon&) = delete;

  /// Why the daemon is not running; none once it printed its address.
  const std::optional<std::string>& failure() const { return failure_; }
  /// The address clients connect to; empty when it failed.
  const std::string& address() const { return address_; }

 private:
  GSubprocess* daemon_ = nullptr;
  std::string address_;
  std::optional<std::string> failure_;
};

}  // namespace testing_support
