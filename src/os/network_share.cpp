#include "os/network_share.h"

#include <gio/gio.h>

#include <memory>
#include <optional>
#include <string>

namespace os {
namespace {

struct GObjectFree {
  void operator()(gpointer object) const { g_object_unref(object); }
};
template <class T>
using GObjectPtr = std::unique_ptr<T, GObjectFree>;

struct MountDone {
  bool done = false;
  GError* error = nullptr;
};

base::ErrorKind kind_of(const GError* error) {
  if (error->domain != G_IO_ERROR) return base::ErrorKind::unreachable;
  switch (error->code) {
    case G_IO_ERROR_NOT_SUPPORTED:
      return base::ErrorKind::unsupported;
    case G_IO_ERROR_PERMISSION_DENIED:
    case G_IO_ERROR_FAILED_HANDLED:
      return base::ErrorKind::permission;
    default:
      return base::ErrorKind::unreachable;
  }
}

/// Mounts the enclosing volume of `file` unless it is mounted; none on success.
std::optional<base::Error> mount_enclosing(GFile* file) {
  if (GObjectPtr<GMount> mounted{g_file_find_enclosing_mount(file, nullptr, nullptr)}) return std::nullopt;
  // A mount operation without handlers answers every question as unhandled, so a share that asks for a
  // password fails at once instead of waiting for an answer nobody gives.
  GObjectPtr<GMountOperation> operation{g_mount_operation_new()};
  MountDone outcome;
  g_file_mount_enclosing_volume(
      file, G_MOUNT_MOUNT_NONE, operation.get(), nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        auto* done = static_cast<MountDone*>(data);
        g_file_mount_enclosing_volume_finish(G_FILE(source), result, &done->error);
        done->done = true;
      },
      &outcome);
  while (!outcome.done) g_main_context_iteration(g_main_context_get_thread_default(), TRUE);
  if (!outcome.error) return std::nullopt;
  // Mounted meanwhile by another program: the share is there all the same.
  if (g_error_matches(outcome.error, G_IO_ERROR, G_IO_ERROR_ALREADY_MOUNTED)) {
    g_error_free(outcome.error);
    return std::nullopt;
  }
  base::Error error{kind_of(outcome.error), "Could not connect the network folder: " + std::string(outcome.error->message)};
  g_error_free(outcome.error);
  return error;
}

}  // namespace

base::Result<std::string> connect_smb_share(const std::string& uri) {
  // A private context on this worker thread runs GIO's answer, so the main loop is never involved.
  GMainContext* context = g_main_context_new();
  g_main_context_push_thread_default(context);
  GObjectPtr<GFile> file{g_file_new_for_uri(uri.c_str())};
  std::optional<base::Error> refused = mount_enclosing(file.get());
  char* path = refused ? nullptr : g_file_get_path(file.get());
  file.reset();
  g_main_context_pop_thread_default(context);
  g_main_context_unref(context);
  if (refused) return base::fail(std::move(*refused));
  if (!path) {
    return base::fail(base::Error{base::ErrorKind::unsupported,
                                  "Could not connect the network folder: it has no local path (gvfs-fuse is not running)"});
  }
  std::string answer(path);
  g_free(path);
  return answer;
}

}  // namespace os
