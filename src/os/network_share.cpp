#include "os/network_share.h"

#include <gio/gio.h>
#include <gtk/gtk.h>

#include <cstring>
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

/// A sign-in prompt waiting for its reply: the operation, held until then, and the caller's answer.
struct Asking {
  GMountOperation* operation = nullptr;
  gulong replied_handler = 0;
  SignInAnswer answer;

  ~Asking() {
    g_signal_handler_disconnect(operation, replied_handler);
    g_object_unref(operation);
  }
};

std::string text_of(const char* text) { return text ? std::string(text) : std::string(); }

void sign_in_replied(GMountOperation* operation, GMountOperationResult result, gpointer data) {
  std::unique_ptr<Asking> asking(static_cast<Asking*>(data));
  std::optional<SmbCredentials> credentials;
  if (result == G_MOUNT_OPERATION_HANDLED) {
    credentials.emplace(text_of(g_mount_operation_get_username(operation)),
                        text_of(g_mount_operation_get_domain(operation)), std::string());
    // The operation keeps its own copy of the password in memory it owns: it is overwritten where it is.
    if (const char* password = g_mount_operation_get_password(operation)) {
      credentials->password = password;
      ::explicit_bzero(const_cast<char*>(password), std::strlen(password));
    }
  }
  SignInAnswer answer = std::move(asking->answer);
  asking.reset();
  answer(std::move(credentials));
}

}  // namespace

std::string sign_in_message(const std::string& server, bool refused) {
  std::string message = "Sign in to list the shared folders of " + server;
  if (refused) message += "\nThe server refused the user name or password.";
  return message;
}

void ask_smb_sign_in(GMountOperation* operation, const std::string& server, bool refused, SignInAnswer answer) {
  auto asking = std::make_unique<Asking>();
  asking->operation = G_MOUNT_OPERATION(g_object_ref(operation));
  asking->answer = std::move(answer);
  asking->replied_handler = g_signal_connect(operation, "reply", G_CALLBACK(sign_in_replied), asking.get());
  const auto flags = static_cast<GAskPasswordFlags>(G_ASK_PASSWORD_NEED_USERNAME | G_ASK_PASSWORD_NEED_PASSWORD |
                                                    G_ASK_PASSWORD_NEED_DOMAIN);
  const std::string message = sign_in_message(server, refused);
  // The reply may come during the emission (an operation that cannot ask) or later (the dialog).
  asking.release();
  g_signal_emit_by_name(operation, "ask-password", message.c_str(), g_get_user_name(), "", flags);
}

void ask_smb_sign_in(GtkWindow* parent, const std::string& server, bool refused, SignInAnswer answer) {
  if (parent == nullptr) {
    answer(std::nullopt);
    return;
  }
  GMountOperation* operation = gtk_mount_operation_new(parent);
  ask_smb_sign_in(operation, server, refused, std::move(answer));
  g_object_unref(operation);
}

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
