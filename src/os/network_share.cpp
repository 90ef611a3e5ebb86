#include "os/network_share.h"

#include <gio/gio.h>
#include <gtk/gtk.h>

#include <memory>
#include <string>
#include <utility>

namespace os {
namespace {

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

/// What the mount's answer needs: the folder and the caller's answer, freed with it.
struct Pending {
  GFile* file = nullptr;
  GMountOperation* operation = nullptr;
  ShareAnswer answer;

  ~Pending() {
    g_object_unref(operation);
    g_object_unref(file);
  }
};

base::Result<std::string> local_path_of(GFile* file) {
  char* path = g_file_get_path(file);
  if (!path) return base::fail(base::ErrorKind::unsupported, std::string(kNoLocalPath));
  std::string answer(path);
  g_free(path);
  return answer;
}

void mounted(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
  GError* error = nullptr;
  g_file_mount_enclosing_volume_finish(G_FILE(source), result, &error);
  // Mounted already, by this program or another: the share is there all the same.
  if (error && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_ALREADY_MOUNTED)) g_clear_error(&error);
  if (error) {
    base::Error refused{kind_of(error), std::string(kNetworkFolderRefusal) + error->message};
    g_error_free(error);
    pending->answer(base::fail(std::move(refused)));
    return;
  }
  pending->answer(local_path_of(pending->file));
}

/// Without a window nobody can answer: a share that takes a guest is connected as one, and any other
/// question is left unanswered, which refuses the mount at once.
void answer_without_window(GMountOperation* operation, const char*, const char*, const char*,
                           GAskPasswordFlags flags, gpointer) {
  if ((flags & G_ASK_PASSWORD_ANONYMOUS_SUPPORTED) == 0) {
    g_mount_operation_reply(operation, G_MOUNT_OPERATION_UNHANDLED);
    return;
  }
  g_mount_operation_set_anonymous(operation, TRUE);
  g_mount_operation_reply(operation, G_MOUNT_OPERATION_HANDLED);
}

}  // namespace

void connect_smb_share(GtkWindow* parent, const std::string& uri, ShareAnswer answer) {
  auto pending = std::make_unique<Pending>();
  pending->file = g_file_new_for_uri(uri.c_str());
  // GTK's operation shows the desktop's own dialog for a user name and password, over the window.
  if (parent) {
    pending->operation = gtk_mount_operation_new(parent);
  } else {
    pending->operation = g_mount_operation_new();
    g_signal_connect(pending->operation, "ask-password", G_CALLBACK(answer_without_window), nullptr);
  }
  pending->answer = std::move(answer);
  GFile* file = pending->file;
  GMountOperation* operation = pending->operation;
  g_file_mount_enclosing_volume(file, G_MOUNT_MOUNT_NONE, operation, nullptr, mounted, pending.release());
}

}  // namespace os
