#pragma once
/// gvfsd on a private session bus with localtest:// mounted, for tests of the device layer: localtest://
/// goes through gvfsd as mtp:// does. GIO binds to the session bus at its first use, so a test program
/// starts this before any GIO call. The bus, and gvfsd with it, ends when the object goes.

#include <gio/gio.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

namespace testing_support {

class PrivateGvfs {
 public:
  PrivateGvfs() {
    if (!std::filesystem::exists("/usr/libexec/gvfsd-localtest")) {
      failure_ = "gvfsd-localtest is not installed (Debian package gvfs-daemons)";
      return;
    }
    GError* error = nullptr;
    daemon_ = g_subprocess_new(G_SUBPROCESS_FLAGS_STDOUT_PIPE, &error, "dbus-daemon", "--session", "--nofork",
                               "--print-address=1", nullptr);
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
    setenv("DBUS_SESSION_BUS_ADDRESS", address, 1);
    g_free(address);
    GSubprocess* mount = g_subprocess_new(
        static_cast<GSubprocessFlags>(G_SUBPROCESS_FLAGS_STDOUT_SILENCE | G_SUBPROCESS_FLAGS_STDERR_SILENCE), &error,
        "gio", "mount", "localtest:///", nullptr);
    if (!mount) {
      failure_ = std::string("gio did not start: ") + error->message;
      g_error_free(error);
      return;
    }
    if (!g_subprocess_wait_check(mount, nullptr, nullptr)) failure_ = "gio mount localtest:/// failed";
    g_object_unref(mount);
  }
  ~PrivateGvfs() {
    if (daemon_) {
      // gvfsd and its backends end with the bus they were started on.
      g_subprocess_force_exit(daemon_);
      g_subprocess_wait(daemon_, nullptr, nullptr);
      g_object_unref(daemon_);
    }
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
  }
  PrivateGvfs(const PrivateGvfs&) = delete;
  PrivateGvfs& operator=(const PrivateGvfs&) = delete;

  /// Why it could not be started; none when localtest:/// is mounted.
  const std::optional<std::string>& failure() const { return failure_; }

 private:
  GSubprocess* daemon_ = nullptr;
  std::optional<std::string> failure_;
};

}  // namespace testing_support
