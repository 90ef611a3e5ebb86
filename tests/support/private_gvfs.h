#pragma once
/// gvfsd on a private session bus with localtest:// mounted, for tests of the device layer: localtest://
/// goes through gvfsd as mtp:// does. GIO binds to the session bus at its first use, so a test program
/// starts this before any GIO call. The bus, and gvfsd with it, ends when the object goes.

#include <gio/gio.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "support/bus_daemon.h"

namespace testing_support {

class PrivateGvfs {
 public:
  PrivateGvfs() {
    if (!std::filesystem::exists("/usr/libexec/gvfsd-localtest")) {
      failure_ = "gvfsd-localtest is not installed (Debian package gvfs-daemons)";
      return;
    }
    if (bus_.failure()) {
      failure_ = bus_.failure();
      return;
    }
    setenv("DBUS_SESSION_BUS_ADDRESS", bus_.address().c_str(), 1);
    GError* error = nullptr;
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
  // gvfsd and its backends end with the bus they were started on.
  ~PrivateGvfs() { unsetenv("DBUS_SESSION_BUS_ADDRESS"); }
  PrivateGvfs(const PrivateGvfs&) = delete;
  PrivateGvfs& operator=(const PrivateGvfs&) = delete;

  /// Why it could not be started; none when localtest:/// is mounted.
  const std::optional<std::string>& failure() const { return failure_; }

 private:
  // gvfsd would also start its FUSE bridge, whose mount outlives a bus that is ended under it.
  BusDaemon bus_{"--session", {{"GVFS_DISABLE_FUSE", "1"}}};
  std::optional<std::string> failure_;
};

}  // namespace testing_support
