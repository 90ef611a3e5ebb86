// The removal of volumes against a UDisks2 service of the test's own: a private message bus (dbus-daemon)
// stands in for the system bus, and a service on it owns the UDisks2 name, serves its object tree and the
// three methods, records every call and refuses when a test asks it to.
#include "os/volume_eject.h"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/bus_daemon.h"

namespace os {
namespace {

// Each test gets a fresh fake, whose constructor puts the private bus's address in the
// environment, starts a thread with a GLib main loop of its own and waits until that thread has
// set up or recorded a failure. The code under test then runs on the test's thread while its D-Bus
// calls are answered on the fake's, so the recorded calls and the refusals are shared under a
// mutex. A test places its refusals first, calls eject_volume, then compares the message it
// returns and the calls that arrived. The destructor stops the loop, joins the thread and
// withdraws the address.
constexpr const char* kIntrospection = R"(<node>
  <interface name="org.freedesktop.DBus.ObjectManager">
    <method name="GetManagedObjects"><arg type="a{oa{sa{sv}}}" direction="out"/></method>
  </interface>
  <interface name="org.freedesktop.UDisks2.Filesystem">
    <method name="Unmount"><arg type="a{sv}" direction="in"/></method>
  </interface>
  <interface name="org.freedesktop.UDisks2.Drive">
    <method name="Eject"><arg type="a{sv}" direction="in"/></method>
    <method name="PowerOff"><arg type="a{sv}" direction="in"/></method>
  </interface>
</node>)";

// The object manager sits at the root path, and the other two prefixes end in a slash so that a
// bare name can be appended: "sdb1" gives /org/freedesktop/UDisks2/block_devices/sdb1.
constexpr const char* kRoot = "/org/freedesktop/UDisks2";
constexpr const char* kBlocks = "/org/freedesktop/UDisks2/block_devices/";
constexpr const char* kDrives = "/org/freedesktop/UDisks2/drives/";

/// One block device of the fake tree.
struct FakeBlock {
  std::string name;    ///< "sdb1": the object is block_devices/sdb1
  std::string device;  ///< "/dev/sdb1"
  std::string drive;   ///< "stick": the drive object drives/stick
  // Served as the MountPoints property, a list because one file system can be mounted in several
  // places.
  std::vector<std::string> mount_points;
};

// Owns the bus, the service thread and the object tree. The tree does not change after
// construction, so the service thread reads it without the lock.
class FakeUDisks {
 public:
  explicit FakeUDisks(std::vector<FakeBlock> blocks) : blocks_(std::move(blocks)) {
    // Without a bus no thread is started and loop_ stays null, which the destructor checks for;
    // the test learns the reason from failure().
    if (bus_.failure()) {
      failure_ = bus_.failure();
      return;
    }
    address_ = bus_.address();
    // GLib and libdbus take the system bus's address from this variable, so it has to be set
    // before the code under test connects. The last argument replaces a value that is already
    // there.
    setenv("DBUS_SYSTEM_BUS_ADDRESS", address_.c_str(), 1);
    std::mutex started_mutex;
    std::unique_lock started_lock(started_mutex);
    std::condition_variable started;
    bool ready = false;
    thread_ = std::thread([&] {
      serve(started_mutex, started, ready);
    });
    // The wait releases the lock that serve() needs to set the flag, and the predicate guards
    // against spurious wake-ups. Once it returns, the values serve() gave context_, loop_ and
    // failure_ are visible to this thread.
    started.wait(started_lock, [&] { return ready; });
  }

  ~FakeUDisks() {
    if (loop_) {
      // The quit is queued as a source on the service thread's context instead of being called
      // from here. Should the loop not have begun to run yet, a direct quit would be lost and the
      // join would wait forever; a queued one is dispatched once it runs.
      g_main_context_invoke(context_, [](gpointer loop) -> gboolean {
        g_main_loop_quit(static_cast<GMainLoop*>(loop));
        return G_SOURCE_REMOVE;
      }, loop_);
    }
    if (thread_.joinable()) thread_.join();
    unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
  }

  const std::optional<std::string>& failure() const { return failure_; }

  /// Every method call served, as "Method object-name", in order.
  std::vector<std::string> calls() {
    std::lock_guard lock(mutex_);
    return calls_;
  }

  /// The D-Bus error the next calls of `method` answer with.
  void refuse(std::string method, std::string error_name) {
    std::lock_guard lock(mutex_);
    refusals_.emplace_back(std::move(method), std::move(error_name));
  }

 private:
  // Body of the service thread: joins the bus, registers the objects, takes the name, reports
  // ready, then answers calls until the destructor quits the loop.
  void serve(std::mutex& started_mutex, std::condition_variable& started, bool& ready) {
    context_ = g_main_context_new();
    // GDBus delivers calls to a registered object in the context that was the thread's default at
    // registration. Without this push they would go to the global default context, which nothing
    // here runs.
    g_main_context_push_thread_default(context_);
    // A connection of the fake's own, not the process's shared one. The message bus flag makes
    // GDBus perform the Hello exchange that a bus daemon requires before other calls.
    GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
        address_.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
    // The two null entries are the property handlers: the interfaces declare no properties, and
    // the values reach the client only inside the GetManagedObjects reply.
    static const GDBusInterfaceVTable vtable = {&FakeUDisks::on_call, nullptr, nullptr, {}};
    if (bus && node) {
      // The index follows the order of the interfaces in kIntrospection: 0 is ObjectManager, 1
      // Filesystem, 2 Drive. Reordering the XML means changing the numbers below.
      auto add = [&](const std::string& path, int interface) {
        g_dbus_connection_register_object(bus, path.c_str(), node->interfaces[interface], &vtable, this, nullptr,
                                          nullptr);
      };
      add(kRoot, 0);
      for (const FakeBlock& block : blocks_) {
        add(kBlocks + block.name, 1);
        // Blocks may share a drive: for sdb2 the object drives/stick is already there from sdb1,
        // so GDBus declines the second registration and the first keeps serving.
        add(kDrives + block.drive, 2);
      }
      // Requested after the objects are registered, so that a client who finds the name finds the
      // whole tree behind it.
      GVariant* owned = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                    "org.freedesktop.DBus", "RequestName",
                                                    g_variant_new("(su)", "org.freedesktop.UDisks2", 4u), nullptr,
                                                    G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
      if (owned) {
        g_variant_unref(owned);
      } else {
        failure_ = "the fake could not own the UDisks2 name";
      }
    } else {
      failure_ = "the fake could not join its bus";
    }
    // Reached after a failure too, so that the waiting constructor is released and the destructor
    // has a loop to quit.
    loop_ = g_main_loop_new(context_, FALSE);
    {
      std::lock_guard lock(started_mutex);
      ready = true;
    }
    started.notify_all();
    g_main_loop_run(loop_);
    g_main_loop_unref(loop_);
    if (node) g_dbus_node_info_unref(node);
    if (bus) {
      // Closing the connection makes the bus daemon give up the name, and it happens on this
      // thread before its context is popped and released.
      g_dbus_connection_close_sync(bus, nullptr, nullptr);
      g_object_unref(bus);
    }
    g_main_context_pop_thread_default(context_);
    g_main_context_unref(context_);
  }

  // The type is "ay" and the terminating zero is part of the value, as UDisks2 sends paths:
  // "/dev/sdb1" becomes 10 bytes.
  static GVariant* bytestring(const std::string& text) { return g_variant_new_bytestring(text.c_str()); }

  // Builds the reply from the inside out: properties, then interfaces, then objects. Each finished
  // builder yields a floating value that its parent takes over, so nothing is released here. The
  // outer tuple is needed because a D-Bus reply is a tuple of its out arguments.
  GVariant* managed_objects() const {
    GVariantBuilder objects;
    g_variant_builder_init(&objects, G_VARIANT_TYPE("a{oa{sa{sv}}}"));
    for (const FakeBlock& block : blocks_) {
      GVariantBuilder interfaces;
      g_variant_builder_init(&interfaces, G_VARIANT_TYPE("a{sa{sv}}"));
      GVariantBuilder properties;
      g_variant_builder_init(&properties, G_VARIANT_TYPE("a{sv}"));
      g_variant_builder_add(&properties, "{sv}", "Device", bytestring(block.device));
      g_variant_builder_add(&properties, "{sv}", "Drive", g_variant_new_object_path((kDrives + block.drive).c_str()));
      g_variant_builder_add(&interfaces, "{s@a{sv}}", "org.freedesktop.UDisks2.Block", g_variant_builder_end(&properties));
      GVariantBuilder points;
      g_variant_builder_init(&points, G_VARIANT_TYPE("aay"));
      for (const std::string& point : block.mount_points) g_variant_builder_add_value(&points, bytestring(point));
      // The builder was emptied by g_variant_builder_end above and must be initialised again
      // before it can hold the second interface's properties.
      g_variant_builder_init(&properties, G_VARIANT_TYPE("a{sv}"));
      g_variant_builder_add(&properties, "{sv}", "MountPoints", g_variant_builder_end(&points));
      g_variant_builder_add(&interfaces, "{s@a{sv}}", "org.freedesktop.UDisks2.Filesystem",
                            g_variant_builder_end(&properties));
      g_variant_builder_add(&objects, "{o@a{sa{sv}}}", (kBlocks + block.name).c_str(), g_variant_builder_end(&interfaces));
    }
    return g_variant_new("(@a{oa{sa{sv}}})", g_variant_builder_end(&objects));
  }

  static void on_call(GDBusConnection*, const char*, const char* path, const char*, const char* method, GVariant*,
                      GDBusMethodInvocation* invocation, gpointer data) {
    auto* self = static_cast<FakeUDisks*>(data);
    // Answered before anything is recorded, so looking up the tree never shows in calls() and
    // cannot be refused.
    if (std::string(method) == "GetManagedObjects") {
      g_dbus_method_invocation_return_value(invocation, self->managed_objects());
      return;
    }
    const std::string object(path);
    std::optional<std::string> refusal;
    {
      std::lock_guard lock(self->mutex_);
      // Recorded before the refusal is looked up, so a refused call is listed as well. The path
      // .../block_devices/sdb1 with Unmount becomes "Unmount sdb1".
      self->calls_.push_back(std::string(method) + " " + object.substr(object.rfind('/') + 1));
      for (const auto& [refused, error_name] : self->refusals_) {
        // The search runs on to the end, so the latest refusal given for a method wins. Refusals
        // are not used up: they hold for the fake's lifetime.
        if (refused == method) refusal = error_name;
      }
    }
    if (refusal) {
      g_dbus_method_invocation_return_dbus_error(invocation, refusal->c_str(), "Error unmounting: target is busy");
    } else {
      // A null value stands for an empty tuple, which fits these methods because they have no out
      // arguments.
      g_dbus_method_invocation_return_value(invocation, nullptr);
    }
  }

  std::vector<FakeBlock> blocks_;
  testing_support::BusDaemon bus_;
  std::string address_;
  std::optional<std::string> failure_;
  std::thread thread_;
  GMainContext* context_ = nullptr;
  GMainLoop* loop_ = nullptr;
  // Guards calls_ and refusals_, which the test's thread and the service thread both touch.
  std::mutex mutex_;
  std::vector<std::string> calls_;
  std::vector<std::pair<std::string, std::string>> refusals_;
};

// sdb1 and sdb2 share the drive "stick", so removing one must unmount both; "other" and "dvd" are
// there to show that unrelated drives stay untouched.
const std::vector<FakeBlock> kTree = {
    {"sdb1", "/dev/sdb1", "stick", {"/media/u/STICK"}},
    {"sdb2", "/dev/sdb2", "stick", {"/media/u/STICK2"}},
    {"sdc1", "/dev/sdc1", "other", {"/media/u/OTHER"}},
    {"sr0", "/dev/sr0", "dvd", {"/media/u/DISC"}},
};

class VolumeEjectTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp makes GoogleTest skip the test's body, so eject_volume is not
    // called without the fake behind it.
    if (udisks.failure()) GTEST_FAIL() << "no private bus here: " << *udisks.failure();
  }
  FakeUDisks udisks{kTree};
};

// A removable volume: every mounted file system of its drive is unmounted, then the drive is powered off;
// other drives are left alone.
TEST_F(VolumeEjectTest, RemovableVolumeIsUnmountedThenPoweredOff) {
  EXPECT_EQ(eject_volume({"/dev/sdb1", "/media/u/STICK", "removable"}), std::nullopt);
  EXPECT_EQ(udisks.calls(), (std::vector<std::string>{"Unmount sdb1", "Unmount sdb2", "PowerOff stick"}));
}

// The kind "optical" ends in Eject where "removable" ends in PowerOff.
TEST_F(VolumeEjectTest, OpticalVolumeIsUnmountedThenEjected) {
  EXPECT_EQ(eject_volume({"/dev/sr0", "/media/u/DISC", "optical"}), std::nullopt);
  EXPECT_EQ(udisks.calls(), (std::vector<std::string>{"Unmount sr0", "Eject dvd"}));
}

// The first refusal stops the sequence: sdb2 is not tried and no PowerOff follows. The expected
// text carries the D-Bus error name and the fake's fixed message.
TEST_F(VolumeEjectTest, ABusyVolumeIsNotPoweredOff) {
  udisks.refuse("Unmount", "org.freedesktop.UDisks2.Error.DeviceBusy");
  EXPECT_EQ(eject_volume({"/dev/sdb1", "/media/u/STICK", "fixed"}),
            "The system could not safely remove this device (org.freedesktop.UDisks2.Error.DeviceBusy: Error "
            "unmounting: target is busy). Close files and terminals on it, then try again.");
  EXPECT_EQ(udisks.calls(), (std::vector<std::string>{"Unmount sdb1"}));
}

// Here the unmount succeeds and the power-off is refused. The error name selects a message of its
// own, without the D-Bus details shown for a busy device.
TEST_F(VolumeEjectTest, RefusalsForWantOfAuthorisationSaySo) {
  udisks.refuse("PowerOff", "org.freedesktop.UDisks2.Error.NotAuthorizedCanObtain");
  EXPECT_EQ(eject_volume({"/dev/sdc1", "/media/u/OTHER", "removable"}),
            "The system did not permit safe removal of this device");
}

// A volume no drive holds is refused before anything is called.
TEST_F(VolumeEjectTest, AVolumeNoDriveHoldsIsNotIdentified) {
  EXPECT_EQ(eject_volume({"/dev/sdz9", "/media/u/NONE", "removable"}),
            "The system could not identify this volume's drive");
  EXPECT_TRUE(udisks.calls().empty());
}

}  // namespace
}  // namespace os
