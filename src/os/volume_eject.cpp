/*
 * Takes a volume away by the route its kind calls for. A network share goes through GIO, or
 * through umount2 when GIO has no mount at that path. For other kinds the object tree of UDisks2
 * is read into a flat list of blocks, the block holding the volume leads to its drive, and file
 * systems are unmounted before the drive is ejected or powered off. Throughout, an empty optional
 * means success and a string is the message of the refusal, so a result can be passed straight up.
 * The calls block the calling thread.
 */
#include "os/volume_eject.h"

#include <gio/gio.h>
#include <sys/mount.h>

#include <cerrno>
#include <memory>
#include <string>
#include <vector>

#include "os/system_error.h"

namespace os {
namespace {

constexpr std::string_view kUDisksName = "org.freedesktop.UDisks2";
constexpr std::string_view kUDisksRoot = "/org/freedesktop/UDisks2";
constexpr std::string_view kBlockInterface = "org.freedesktop.UDisks2.Block";
constexpr std::string_view kFilesystemInterface = "org.freedesktop.UDisks2.Filesystem";
constexpr std::string_view kDriveInterface = "org.freedesktop.UDisks2.Drive";
/// UDisks2 itself waits for the kernel and for the disk to spin down; a stuck drive still answers in time.
constexpr int kCallTimeoutMs = 120'000;

// unique_ptr runs its deleter only on a non-null pointer, so this one and the two below need no
// null test.
struct GObjectFree {
  void operator()(gpointer object) const { g_object_unref(object); }
};
template <class T>
using GObjectPtr = std::unique_ptr<T, GObjectFree>;

struct GVariantFree {
  void operator()(GVariant* value) const { g_variant_unref(value); }
};
using VariantPtr = std::unique_ptr<GVariant, GVariantFree>;

struct GErrorFree {
  void operator()(GError* error) const { g_error_free(error); }
};
using ErrorPtr = std::unique_ptr<GError, GErrorFree>;

std::string removal_refused(std::string_view name, std::string_view message) {
  return "The system could not safely remove this device (" + std::string(name) + ": " + std::string(message) +
         "). Close files and terminals on it, then try again.";
}

/// The refusal text of a failed UDisks2 call.
std::string call_refusal(GError* error) {
  // The name must be read before the message is stripped below, since GLib may have to parse it
  // out of that message. It is null for an error raised locally, such as a timeout, and the
  // generic D-Bus name then stands in.
  char* remote = g_dbus_error_get_remote_error(error);
  const std::string name = remote ? remote : "org.freedesktop.DBus.Error.Failed";
  g_free(remote);
  // The prefix test also covers the longer names "NotAuthorizedCanObtain" and
  // "NotAuthorizedDismissed".
  if (name.starts_with("org.freedesktop.UDisks2.Error.NotAuthorized")) return std::string(kRemovalNotPermitted);
  g_dbus_error_strip_remote_error(error);
  return removal_refused(name, error->message);
}

std::optional<std::string> plain_unmount(const std::string& mount_point) {
  // With no flags a file system in use is refused with EBUSY instead of being detached lazily.
  // `errno` is saved next, before building the text can change it.
  if (::umount2(mount_point.c_str(), 0) == 0) return std::nullopt;
  const int error = errno;
  return removal_refused("os error " + std::to_string(error), error_text(error));
}

// --- network shares -------------------------------------------------------------------------------------

/// The GIO mount whose root is exactly `mount_point`, looked up on the calling thread's own context.
GObjectPtr<GMount> gio_mount_at(const std::string& mount_point) {
  GObjectPtr<GFile> file(g_file_new_for_path(mount_point.c_str()));
  GObjectPtr<GMount> mount(g_file_find_enclosing_mount(file.get(), nullptr, nullptr));
  if (!mount) return nullptr;
  GObjectPtr<GFile> root(g_mount_get_root(mount.get()));
  char* root_path = g_file_get_path(root.get());
  // GIO finds the mount enclosing a path, so a folder inside a share yields the share itself.
  // Comparing the roots keeps a request for "/mnt/share/sub" from unmounting "/mnt/share". A root
  // without a local path gives null and does not match.
  const bool exact = root_path && mount_point == root_path;
  g_free(root_path);
  return exact ? std::move(mount) : nullptr;
}

struct UnmountDone {
  bool done = false;
  GError* error = nullptr;
};

std::optional<std::string> disconnect_network(const std::string& mount_point) {
  // GIO answers asynchronously: a private context on this worker thread runs the answer, so the main loop
  // is never involved and nothing else is dispatched here.
  GMainContext* context = g_main_context_new();
  // GIO delivers an answer to the context that was the thread's default when the operation
  // started, so the push has to come before the lookup and the unmount.
  g_main_context_push_thread_default(context);
  std::optional<std::string> answer;
  // Tells a GIO unmount that succeeded, which leaves `answer` empty, from no GIO mount at all.
  // Without it a success would fall through to umount2 on a path already unmounted.
  bool handled = false;
  if (GObjectPtr<GMount> mount = gio_mount_at(mount_point)) {
    handled = true;
    UnmountDone outcome;
    // The callback writes into `outcome` on this stack frame, so the loop below must run until
    // `done` is set, whether the unmount succeeds or fails.
    g_mount_unmount_with_operation(
        mount.get(), G_MOUNT_UNMOUNT_NONE, nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
          auto* done = static_cast<UnmountDone*>(data);
          g_mount_unmount_with_operation_finish(G_MOUNT(source), result, &done->error);
          done->done = true;
        },
        &outcome);
    while (!outcome.done) g_main_context_iteration(context, TRUE);
    if (outcome.error) {
      answer = outcome.error->message;
      g_error_free(outcome.error);
    }
  }
  g_main_context_pop_thread_default(context);
  g_main_context_unref(context);
  if (handled) return answer;
  if (::umount2(mount_point.c_str(), 0) == 0) return std::nullopt;
  const int error = errno;
  return "Could not disconnect this network drive: " + error_text(error) + " (os error " + std::to_string(error) + ")";
}

// --- UDisks2 --------------------------------------------------------------------------------------------

struct UDisksBlock {
  // The D-Bus object path that Unmount is called on, not a path in the file system.
  std::string path;
  std::string device;
  std::string drive;
  bool has_filesystem = false;
  std::vector<std::string> mount_points;
};

// UDisks2 sends paths as byte arrays with a closing NUL: "/dev/sdb1" arrives as 10 bytes and is
// cut to 9 characters. With the NUL left in, the string would never equal the one in the request.
std::string bytestring(GVariant* value) {
  gsize length = 0;
  const char* bytes = static_cast<const char*>(g_variant_get_fixed_array(value, &length, 1));
  std::string text(bytes ? bytes : "", bytes ? length : 0);
  if (const auto end = text.find('\0'); end != std::string::npos) text.resize(end);
  return text;
}

/// The blocks of UDisks2's object tree with their device, drive and mount points.
std::vector<UDisksBlock> read_blocks(GVariant* objects) {
  std::vector<UDisksBlock> blocks;
  GVariantIter object_iter;
  g_variant_iter_init(&object_iter, objects);
  const char* path = nullptr;
  GVariant* interfaces = nullptr;
  // "&o" lends the path, which is copied into the row, while "@" gives a new reference to the
  // interfaces on each turn, released by `interfaces_owner` even on `continue`.
  while (g_variant_iter_next(&object_iter, "{&o@a{sa{sv}}}", &path, &interfaces)) {
    VariantPtr interfaces_owner(interfaces);
    VariantPtr block(g_variant_lookup_value(interfaces, std::string(kBlockInterface).c_str(), nullptr));
    if (!block) continue;
    UDisksBlock row;
    row.path = path;
    if (VariantPtr device{g_variant_lookup_value(block.get(), "Device", G_VARIANT_TYPE_BYTESTRING)}) {
      row.device = bytestring(device.get());
    }
    if (VariantPtr drive{g_variant_lookup_value(block.get(), "Drive", G_VARIANT_TYPE_OBJECT_PATH)}) {
      row.drive = g_variant_get_string(drive.get(), nullptr);
    }
    VariantPtr filesystem(g_variant_lookup_value(interfaces, std::string(kFilesystemInterface).c_str(), nullptr));
    if (filesystem) {
      row.has_filesystem = true;
      if (VariantPtr points{g_variant_lookup_value(filesystem.get(), "MountPoints", G_VARIANT_TYPE("aay"))}) {
        for (gsize i = 0; i < g_variant_n_children(points.get()); ++i) {
          VariantPtr point(g_variant_get_child_value(points.get(), i));
          row.mount_points.push_back(bytestring(point.get()));
        }
      }
    }
    blocks.push_back(std::move(row));
  }
  return blocks;
}

/// Calls `method` of `interface` on `object` with an empty options dictionary; the refusal text on failure.
std::optional<std::string> call_udisks(GDBusConnection* bus, const std::string& object, std::string_view interface,
                                       const char* method) {
  GError* raw_error = nullptr;
  // The new variant is floating and the call below takes it over, so it must not be put in a
  // VariantPtr as well.
  GVariant* options = g_variant_new("(@a{sv})", g_variant_new_array(G_VARIANT_TYPE("{sv}"), nullptr, 0));
  VariantPtr reply(g_dbus_connection_call_sync(bus, std::string(kUDisksName).c_str(), object.c_str(),
                                               std::string(interface).c_str(), method, options, nullptr,
                                               G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, &raw_error));
  if (reply) return std::nullopt;
  ErrorPtr error(raw_error);
  return call_refusal(error.get());
}

bool holds(const UDisksBlock& block, const EjectRequest& request) {
  // An empty device is not compared, as it would match a block whose "Device" could not be read.
  if (!request.device.empty() && block.device == request.device) return true;
  for (const std::string& point : block.mount_points) {
    if (point == request.mount_point) return true;
  }
  return false;
}

std::optional<std::string> remove_drive(GDBusConnection* bus, const std::vector<UDisksBlock>& blocks,
                                        const EjectRequest& request) {
  const UDisksBlock* volume = nullptr;
  for (const UDisksBlock& block : blocks) {
    if (holds(block, request)) {
      volume = &block;
      break;
    }
  }
  // UDisks2 gives "/" as the drive of a block that belongs to none.
  if (!volume || volume->drive.empty() || volume->drive == "/") return std::string(kUnidentifiedDrive);
  if (request.kind == "optical") {
    if (volume->has_filesystem && !volume->mount_points.empty()) {
      if (auto refused = call_udisks(bus, volume->path, kFilesystemInterface, "Unmount")) return refused;
    }
    return call_udisks(bus, volume->drive, kDriveInterface, "Eject");
  }
  // With "/dev/sdb1" and "/dev/sdb2" mounted from one disk, both are unmounted before the power
  // goes, whichever was asked for. The first refusal returns at once, so the drive is not powered
  // off under a mounted file system. Blocks without mount points are passed over, since UDisks2
  // refuses to unmount them.
  for (const UDisksBlock& block : blocks) {
    if (block.drive != volume->drive || !block.has_filesystem || block.mount_points.empty()) continue;
    if (auto refused = call_udisks(bus, block.path, kFilesystemInterface, "Unmount")) return refused;
  }
  return call_udisks(bus, volume->drive, kDriveInterface, "PowerOff");
}

/// A private connection to the system bus, so that a bus which goes away never leaves a closed shared
/// connection behind for the next call. Null when there is no system bus.
GObjectPtr<GDBusConnection> connect_system_bus() {
  char* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SYSTEM, nullptr, nullptr);
  if (!address) return nullptr;
  GObjectPtr<GDBusConnection> bus(g_dbus_connection_new_for_address_sync(
      address,
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, nullptr));
  g_free(address);
  return bus;
}

}  // namespace

std::optional<std::string> eject_volume(const EjectRequest& request) {
  if (request.kind == "network") return disconnect_network(request.mount_point);
  GObjectPtr<GDBusConnection> bus = connect_system_bus();
  if (!bus) return plain_unmount(request.mount_point);
  GError* raw_error = nullptr;
  VariantPtr reply(g_dbus_connection_call_sync(
      bus.get(), std::string(kUDisksName).c_str(), std::string(kUDisksRoot).c_str(),
      "org.freedesktop.DBus.ObjectManager", "GetManagedObjects", nullptr, G_VARIANT_TYPE("(a{oa{sa{sv}}})"),
      G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, &raw_error));
  // A failure here falls back to a plain unmount. Once the tree has been read, a refusal is
  // returned as it is, with no fallback.
  if (!reply) {
    // No UDisks2 on this bus (containers, minimal systems): the volume is only unmounted.
    g_error_free(raw_error);
    g_dbus_connection_close_sync(bus.get(), nullptr, nullptr);
    return plain_unmount(request.mount_point);
  }
  // The reply is a tuple of one element; its child is the dictionary that read_blocks walks.
  VariantPtr objects(g_variant_get_child_value(reply.get(), 0));
  std::optional<std::string> answer = remove_drive(bus.get(), read_blocks(objects.get()), request);
  g_dbus_connection_close_sync(bus.get(), nullptr, nullptr);
  return answer;
}

}  // namespace os
