#include "os/shell_desktop.h"

#include <gtk/gtk.h>

#include <future>
#include <memory>
#include <thread>
#include <utility>

#include "os/child_process.h"
#include "os/device_gio.h"

namespace os {
namespace {

constexpr const char* kFileManagerName = "org.freedesktop.FileManager1";
constexpr const char* kFileManagerPath = "/org/freedesktop/FileManager1";

/// One answer to a waiting caller, given at most once; a job dropped unrun answers "channel closed".
template <class T>
class Answer {
 public:
  Answer() : promise_(std::make_shared<std::promise<base::Result<T>>>()) {}
  void give(base::Result<T> value) const {
    try {
      promise_->set_value(std::move(value));
    } catch (const std::future_error&) {
      // Answered already.
    }
  }
  std::future<base::Result<T>> future() const { return promise_->get_future(); }

 private:
  std::shared_ptr<std::promise<base::Result<T>>> promise_;
};

/// Runs `job(answer)` on the main thread and waits for the answer without a time limit: a menu or a
/// picker waits for the user.
template <class T, class Job>
base::Result<T> on_main(const MainThreadRunner& run, Job job) {
  std::future<base::Result<T>> answered;
  {
    Answer<T> answer;
    answered = answer.future();
    run([answer, job = std::move(job)]() mutable { job(answer); });
  }
  try {
    return answered.get();
  } catch (const std::future_error&) {
    return base::fail(std::string(kMainThreadGone));
  }
}

// --- the menu

struct MenuRun {
  Answer<std::optional<std::size_t>> answer;
  std::optional<std::size_t> chosen;
  GtkWidget* menu = nullptr;
  bool closing = false;
};

void on_item_activate(GtkMenuItem* item, gpointer data) {
  auto* run = static_cast<MenuRun*>(data);
  run->chosen = GPOINTER_TO_SIZE(g_object_get_data(G_OBJECT(item), "plovik-index"));
}

gboolean finish_menu(gpointer data) {
  auto* run = static_cast<MenuRun*>(data);
  run->answer.give(run->chosen);
  gtk_widget_destroy(run->menu);
  delete run;
  return G_SOURCE_REMOVE;
}

void on_menu_deactivate(GtkMenuShell*, gpointer data) {
  auto* run = static_cast<MenuRun*>(data);
  if (run->closing) return;
  run->closing = true;
  // The chosen item is activated after the menu deactivates: answer on a later turn of the loop.
  g_idle_add(finish_menu, run);
}

void show_menu(GtkWindow* owner, const std::vector<std::string>& labels, const Answer<std::optional<std::size_t>>& answer) {
  if (owner == nullptr) return answer.give(base::fail(std::string(kNoOwnerWindow)));
  GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(owner));
  if (surface == nullptr) return answer.give(base::fail(std::string(kNoOwnerWindow)));
  auto* run = new MenuRun{answer, std::nullopt, gtk_menu_new(), false};
  for (std::size_t index = 0; index < labels.size(); ++index) {
    GtkWidget* item = gtk_menu_item_new_with_label(labels[index].c_str());
    g_object_set_data(G_OBJECT(item), "plovik-index", GSIZE_TO_POINTER(index));
    g_signal_connect(item, "activate", G_CALLBACK(on_item_activate), run);
    gtk_menu_shell_append(GTK_MENU_SHELL(run->menu), item);
    gtk_widget_show(item);
  }
  gtk_menu_attach_to_widget(GTK_MENU(run->menu), GTK_WIDGET(owner), nullptr);
  g_signal_connect(run->menu, "deactivate", G_CALLBACK(on_menu_deactivate), run);
  // The command arrives without a pointer event of its own: the menu opens where the pointer is now.
  GdkRectangle at{0, 0, 1, 1};
  GdkSeat* seat = gdk_display_get_default_seat(gdk_window_get_display(surface));
  GdkDevice* pointer = seat != nullptr ? gdk_seat_get_pointer(seat) : nullptr;
  if (pointer != nullptr) gdk_window_get_device_position(surface, pointer, &at.x, &at.y, nullptr);
  // GTK places and grabs a menu from the event that opened it; this one stands for the click that asked.
  GdkEvent* trigger = gdk_event_new(GDK_BUTTON_PRESS);
  trigger->button.window = GDK_WINDOW(g_object_ref(surface));
  trigger->button.time = GDK_CURRENT_TIME;
  trigger->button.button = GDK_BUTTON_SECONDARY;
  trigger->button.x = at.x;
  trigger->button.y = at.y;
  if (pointer != nullptr) gdk_event_set_device(trigger, pointer);
  gtk_menu_popup_at_rect(GTK_MENU(run->menu), surface, &at, GDK_GRAVITY_NORTH_WEST, GDK_GRAVITY_NORTH_WEST, trigger);
  gdk_event_free(trigger);
  // A menu the desktop refused (no pointer grab) never deactivates: answer now rather than wait forever.
  if (!gtk_widget_get_visible(run->menu)) {
    run->closing = true;
    answer.give(base::fail(std::string(kMenuNotShown)));
    gtk_widget_destroy(run->menu);
    delete run;
  }
}

// --- the folder picker

struct PickRun {
  Answer<std::optional<std::string>> answer;
};

void on_pick_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  auto* run = static_cast<PickRun*>(data);
  if (response != GTK_RESPONSE_ACCEPT) {
    run->answer.give(std::optional<std::string>());
  } else if (gchar* path = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog)); path == nullptr) {
    run->answer.give(base::fail(std::string(kPickedFolderNotLocal)));
  } else {
    run->answer.give(std::optional<std::string>(path));
    g_free(path);
  }
  delete run;
  g_object_unref(dialog);
}

void show_picker(GtkWindow* owner, const Answer<std::optional<std::string>>& answer) {
  if (owner == nullptr) return answer.give(base::fail(std::string(kNoOwnerWindow)));
  GtkFileChooserNative* picker =
      gtk_file_chooser_native_new("Select Folder", owner, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, nullptr, nullptr);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(picker), TRUE);
  gtk_file_chooser_set_local_only(GTK_FILE_CHOOSER(picker), TRUE);
  g_signal_connect(picker, "response", G_CALLBACK(on_pick_response), new PickRun{answer});
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(picker));
}

// --- the file manager over the session bus

struct BusCall {
  Answer<void> answer;
  std::string method;
  std::vector<std::string> uris;
  std::string_view missing;  ///< the text when no file manager answers
};

/// Errors that mean no file manager offers the call: none owns the name, none can be started, or the one
/// there lacks the method.
bool means_no_file_manager(const GError* error) {
  if (error->domain != G_DBUS_ERROR) return false;
  switch (error->code) {
    case G_DBUS_ERROR_SERVICE_UNKNOWN:
    case G_DBUS_ERROR_NAME_HAS_NO_OWNER:
    case G_DBUS_ERROR_UNKNOWN_METHOD:
    case G_DBUS_ERROR_UNKNOWN_INTERFACE:
    case G_DBUS_ERROR_UNKNOWN_OBJECT:
    case G_DBUS_ERROR_SPAWN_EXEC_FAILED:
    case G_DBUS_ERROR_SPAWN_FORK_FAILED:
    case G_DBUS_ERROR_SPAWN_CHILD_EXITED:
    case G_DBUS_ERROR_SPAWN_CHILD_SIGNALED:
    case G_DBUS_ERROR_SPAWN_FAILED:
    case G_DBUS_ERROR_SPAWN_SERVICE_INVALID:
    case G_DBUS_ERROR_SPAWN_SERVICE_NOT_FOUND:
      return true;
    default:
      return false;
  }
}

void finish_bus_call(BusCall* call, GError* error) {
  if (error == nullptr) {
    call->answer.give({});
  } else if (means_no_file_manager(error)) {
    call->answer.give(base::fail(std::string(call->missing)));
  } else {
    g_dbus_error_strip_remote_error(error);
    call->answer.give(base::fail(std::string(call->missing) + ": " + error->message));
  }
  if (error != nullptr) g_error_free(error);
  delete call;
}

void on_bus_reply(GObject* source, GAsyncResult* result, gpointer data) {
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
  if (reply != nullptr) g_variant_unref(reply);
  finish_bus_call(static_cast<BusCall*>(data), error);
}

void on_bus(GObject*, GAsyncResult* result, gpointer data) {
  auto* call = static_cast<BusCall*>(data);
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_finish(result, &error);
  if (bus == nullptr) {
    // No session bus: nothing can own the file manager's name.
    g_error_free(error);
    call->answer.give(base::fail(std::string(call->missing)));
    delete call;
    return;
  }
  GVariantBuilder uris;
  g_variant_builder_init(&uris, G_VARIANT_TYPE("as"));
  for (const std::string& uri : call->uris) g_variant_builder_add(&uris, "s", uri.c_str());
  g_dbus_connection_call(bus, kFileManagerName, kFileManagerPath, kFileManagerName, call->method.c_str(),
                         g_variant_new("(ass)", &uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
                         on_bus_reply, call);
  g_object_unref(bus);
}

/// The URIs of shell paths (absolute local paths and device items); the first that has none fails.
base::Result<std::vector<std::string>> file_uris(const std::vector<std::string>& paths) {
  std::vector<std::string> uris;
  uris.reserve(paths.size());
  for (const std::string& path : paths) {
    auto uri = shell_item_uri(path);
    if (!uri) return base::fail(std::move(uri.error()));
    uris.push_back(std::move(*uri));
  }
  return uris;
}

base::Status call_file_manager(const MainThreadRunner& run, std::string method, const std::vector<std::string>& paths,
                               std::string_view missing) {
  auto uris = file_uris(paths);
  if (!uris) return base::fail(std::move(uris.error()));
  return on_main<void>(run, [method = std::move(method), uris = std::move(*uris), missing](const Answer<void>& answer) {
    g_bus_get(G_BUS_TYPE_SESSION, nullptr, on_bus, new BusCall{answer, method, uris, missing});
  });
}

}  // namespace

GtkShellDesktop::GtkShellDesktop(MainThreadRunner run_on_main, OwnerWindow owner)
    : run_on_main_(std::move(run_on_main)), owner_(std::move(owner)) {}

base::Result<std::optional<std::size_t>> GtkShellDesktop::choose_from_menu(const std::vector<std::string>& labels) {
  return on_main<std::optional<std::size_t>>(
      run_on_main_, [owner = owner_, labels](const Answer<std::optional<std::size_t>>& answer) {
        show_menu(owner ? owner() : nullptr, labels, answer);
      });
}

base::Result<std::optional<std::string>> GtkShellDesktop::pick_folder() {
  return on_main<std::optional<std::string>>(run_on_main_,
                                             [owner = owner_](const Answer<std::optional<std::string>>& answer) {
                                               show_picker(owner ? owner() : nullptr, answer);
                                             });
}

base::Status GtkShellDesktop::show_items(const std::vector<std::string>& paths) {
  return call_file_manager(run_on_main_, "ShowItems", paths, kNoItemsFileManager);
}

base::Status GtkShellDesktop::show_item_properties(const std::vector<std::string>& paths) {
  return call_file_manager(run_on_main_, "ShowItemProperties", paths, kNoPropertiesFileManager);
}

base::Status GtkShellDesktop::open_default_apps_settings() {
  for (std::vector<std::string>& argv : default_apps_commands()) {
    ChildSpawn spawn{std::move(argv), ChildStream::null, ChildStream::null, ChildStream::null};
    auto child = ChildProcess::spawn(spawn);
    if (!child) continue;
    // The child is killed when its last owner lets go, so the waiter owns it until it has ended.
    std::thread([page = std::move(*child)] { page->wait_for_exit(); }).detach();
    return {};
  }
  return base::fail(base::ErrorKind::unsupported, std::string(kNoDefaultAppsPage));
}

std::vector<std::vector<std::string>> default_apps_commands() {
  return {{"gnome-control-center", "default-apps"}, {"kcmshell5", "componentchooser"}};
}

}  // namespace os
