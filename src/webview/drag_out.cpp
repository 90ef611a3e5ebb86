// Drags of the window's items onto other programs: a GTK drag source of file URIs, started while the button
// that the page saw go down is still held.
//
// The page drags entries inside the window with its own drag, which WebKit runs; when that drag leaves the
// window the page asks for this one, which cancels WebKit's and goes on under the same held button. Should
// the pointer come back, the web view takes this drag as any other and the page, whose drag record lives on
// until this drag ends, handles it as its own.

#include <memory>

#include "webview/application_internal.h"
#include "webview/main_thread.h"

namespace webview {
namespace {

// WebKit is the web view's own drag source for the page's drags and answers that widget's drag signals; an
// invisible widget of our own sources this drag, so WebKit's handlers never see it and the web view's drop
// handling knows it for a drag of this window (it has a source widget).
struct DragOut {
  std::vector<std::string> uris;
  bool allow_move = false;
  bool delete_asked = false;
  bool answered = false;
  Application::DragAnswer answer;
  GtkWidget* source = nullptr;

  void finish(const base::Result<bool>& moved) {
    if (answered) return;
    answered = true;
    answer(moved);
  }
};

void free_drag(gpointer data) { delete static_cast<DragOut*>(data); }

void on_data_get(GtkWidget*, GdkDragContext*, GtkSelectionData* data, guint, guint, gpointer user_data) {
  auto* drag = static_cast<DragOut*>(user_data);
  std::vector<gchar*> list;
  list.reserve(drag->uris.size() + 1);
  for (std::string& uri : drag->uris) list.push_back(uri.data());
  list.push_back(nullptr);
  gtk_selection_data_set_uris(data, list.data());
}

/// Whether the drop went to a window of another program. A drop back on this program's own window is the
/// page's own drop, which moves or copies the items itself: no request of it may remove the originals too.
bool dropped_on_other_program(GdkDragContext* context) {
  GdkWindow* destination = gdk_drag_context_get_dest_window(context);
  return destination != nullptr && gdk_window_get_window_type(destination) == GDK_WINDOW_FOREIGN;
}

void on_data_delete(GtkWidget*, GdkDragContext* context, gpointer user_data) {
  // The target took the data as a move and asks for the originals to go: noted for the answer, whose
  // caller checks them and never deletes them for good. Nothing is done with them here.
  if (dropped_on_other_program(context)) static_cast<DragOut*>(user_data)->delete_asked = true;
}

gboolean on_failed(GtkWidget*, GdkDragContext*, GtkDragResult, gpointer) {
  return TRUE;  // no animation back to a window that is not the source
}

void on_end(GtkWidget*, GdkDragContext* context, gpointer user_data) {
  auto* drag = static_cast<DragOut*>(user_data);
  const bool moved = drag->allow_move && drag->delete_asked &&
                     gdk_drag_context_get_selected_action(context) == GDK_ACTION_MOVE;
  drag->finish(base::Result<bool>(moved));
  // Destroyed after GTK has finished with it; destroying the widget frees the record.
  GtkWidget* source = drag->source;
  run_on_main_thread([source] { gtk_widget_destroy(source); });
}

/// Whether a pointer button is down, as the X server sees it now.
bool button_held(GtkWidget* widget) {
  GdkWindow* window = gtk_widget_get_window(widget);
  GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(widget));
  GdkDevice* pointer = seat != nullptr ? gdk_seat_get_pointer(seat) : nullptr;
  if (window == nullptr || pointer == nullptr) return false;
  GdkModifierType mask{};
  gdk_window_get_device_position(window, pointer, nullptr, nullptr, &mask);
  return (mask & (GDK_BUTTON1_MASK | GDK_BUTTON2_MASK | GDK_BUTTON3_MASK)) != 0;
}

/// The "file" URI of an absolute path, or empty when GLib cannot make one.
std::string file_uri(const std::string& path) {
  gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
  if (uri == nullptr) return {};
  std::string made(uri);
  g_free(uri);
  return made;
}

void begin_drag(State& state, std::vector<std::string> paths, bool allow_move, Application::DragAnswer answer) {
  if (state.view == nullptr || state.window == nullptr) return answer(base::fail("the window is not open"));
  auto drag = std::make_unique<DragOut>();
  drag->allow_move = allow_move;
  drag->answer = std::move(answer);
  for (const std::string& path : paths) {
    std::string uri = path.starts_with('/') ? file_uri(path) : std::string();
    if (uri.empty()) {
      return drag->finish(base::fail(base::ErrorKind::invalid_input, "cannot drag " + path + ": not an absolute path"));
    }
    drag->uris.push_back(std::move(uri));
  }
  GtkWidget* view = GTK_WIDGET(state.view);
  if (!button_held(view)) return drag->finish(false);
  // The page's drag of this press was dropped or given up (Escape) before it asked: nothing goes on.
  if (state.page_drag.context == nullptr && state.page_drag.ended && state.press.valid &&
      state.page_drag.ended_press == state.press.time) {
    return drag->finish(false);
  }
  // Two drags cannot share the pointer: the page's own drag ends here, and its dragend tells the page.
  if (state.page_drag.context != nullptr) gtk_drag_cancel(state.page_drag.context);
  drag->source = gtk_invisible_new_for_screen(gtk_widget_get_screen(view));
  g_object_ref_sink(drag->source);
  DragOut* held = drag.release();
  g_object_set_data_full(G_OBJECT(held->source), "plovik-drag", held, free_drag);
  g_signal_connect(held->source, "drag-data-get", G_CALLBACK(on_data_get), held);
  g_signal_connect(held->source, "drag-data-delete", G_CALLBACK(on_data_delete), held);
  g_signal_connect(held->source, "drag-failed", G_CALLBACK(on_failed), held);
  g_signal_connect(held->source, "drag-end", G_CALLBACK(on_end), held);
  GtkTargetList* targets = gtk_target_list_new(nullptr, 0);
  gtk_target_list_add_uri_targets(targets, 0);
  const auto actions = static_cast<GdkDragAction>(GDK_ACTION_COPY | (allow_move ? GDK_ACTION_MOVE : 0));
  const gint button = state.press.valid ? state.press.button : 1;
  // No event: the page's drag start comes through a command, not a GDK event. Under X11 the drag takes
  // over the grab the press left on the web view.
  GdkDragContext* context = gtk_drag_begin_with_coordinates(held->source, targets, actions, button, nullptr, -1, -1);
  gtk_target_list_unref(targets);
  if (context == nullptr) {
    held->finish(base::fail("the drag could not start: the pointer could not be taken"));
    gtk_widget_destroy(held->source);
  }
  // The widget's last reference goes with gtk_widget_destroy, after the drag ends.
  g_object_unref(held->source);
}

void forget_page_drag(State& state) {
  if (state.page_drag.context != nullptr) g_object_unref(state.page_drag.context);
  state.page_drag.context = nullptr;
}

void on_page_drag_begin(GtkWidget*, GdkDragContext* context, gpointer data) {
  auto* state = static_cast<State*>(data);
  forget_page_drag(*state);
  state->page_drag.context = GDK_DRAG_CONTEXT(g_object_ref(context));
  state->page_drag.ended = false;
}

void on_page_drag_end(GtkWidget*, GdkDragContext* context, gpointer data) {
  auto* state = static_cast<State*>(data);
  if (state->page_drag.context != context) return;
  forget_page_drag(*state);
  state->page_drag.ended = true;
  state->page_drag.ended_press = state->press.time;
}

}  // namespace

void watch_page_drags(State* state, GtkWidget* view) {
  g_signal_connect(view, "drag-begin", G_CALLBACK(on_page_drag_begin), state);
  g_signal_connect(view, "drag-end", G_CALLBACK(on_page_drag_end), state);
}

void Application::start_native_drag(std::vector<std::string> paths, bool allow_move, DragAnswer answer) const {
  if (paths.size() > kMaxDragItems) {
    answer(base::fail(base::ErrorKind::invalid_input, "Dragging out is limited to 10,000 items"));
    return;
  }
  run_on_main_thread([weak = std::weak_ptr<State>(state_), paths = std::move(paths), allow_move,
                      answer = std::move(answer)]() mutable {
    auto state = weak.lock();
    if (!state) return answer(base::fail("the window is not open"));
    begin_drag(*state, std::move(paths), allow_move, std::move(answer));
  });
}

}  // namespace webview
