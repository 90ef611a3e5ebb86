// Drops of files from other programs on the web view, sent to the page as the file-drop event.


#include "webview/application_internal.h"
#include "webview/bridge_script.h"
#include "webview/file_drop.h"

namespace webview {

namespace {

// Drops from other programs. WebKit is itself the web view's drag destination and fetches the offered data
// while the pointer moves; the URI list it fetched is kept here (with its drag) and, when that drag is
// dropped, sent to the page as the file-drop event. WebKit's own HTML5 drop handling is left as it is.
// Drags that start in this window have a source widget and are never reported.
GdkAtom uri_list_atom() { return gdk_atom_intern_static_string("text/uri-list"); }

void send_file_drop(State* state) {
  // A drop that leaves no path is still reported, with its reason, so the page can say why nothing came.
  DroppedPaths drop = paths_from_uri_list(state->drop.uris);
  double zoom = state->view ? webkit_web_view_get_zoom_level(state->view) : 1.0;
  if (zoom <= 0) zoom = 1.0;
  if (state->view) {
    state->emit_to(state->view, kFileDropEvent, file_drop_payload(drop, state->drop.x / zoom, state->drop.y / zoom));
  }
  state->forget_drop();
}

void on_drag_data_received(GtkWidget*, GdkDragContext* context, gint, gint, GtkSelectionData* data, guint,
                           guint, gpointer user_data) {
  auto* state = static_cast<State*>(user_data);
  if (gtk_drag_get_source_widget(context) != nullptr) return;
  if (gtk_selection_data_get_target(data) != uri_list_atom()) return;
  gint length = 0;
  const guchar* bytes = gtk_selection_data_get_data_with_length(data, &length);
  if (state->drop.context != context) {
    state->forget_drop();
    state->drop.context = GDK_DRAG_CONTEXT(g_object_ref(context));
  }
  state->drop.uris = bytes && length > 0 ? std::string(reinterpret_cast<const char*>(bytes), length) : std::string();
  if (state->drop.asked) send_file_drop(state);
}

gboolean on_drag_drop(GtkWidget* widget, GdkDragContext* context, gint x, gint y, guint time, gpointer user_data) {
  auto* state = static_cast<State*>(user_data);
  if (gtk_drag_get_source_widget(context) != nullptr) return FALSE;
  bool offers_uris = false;
  for (GList* target = gdk_drag_context_list_targets(context); target; target = target->next) {
    if (GDK_POINTER_TO_ATOM(target->data) == uri_list_atom()) offers_uris = true;
  }
  if (!offers_uris) return FALSE;
  if (state->drop.context != context) {
    // WebKit did not fetch the list while the pointer moved: ask for it once; it arrives in
    // on_drag_data_received.
    state->forget_drop();
    state->drop.context = GDK_DRAG_CONTEXT(g_object_ref(context));
    state->drop.asked = true;
    state->drop.x = x;
    state->drop.y = y;
    gtk_drag_get_data(widget, context, uri_list_atom(), time);
    return FALSE;
  }
  state->drop.x = x;
  state->drop.y = y;
  send_file_drop(state);
  return FALSE;  // WebKit finishes the drop
}

}  // namespace

// Failures here are reported and leave the window without drops from other programs.
void install_file_drops(State* state, GtkWidget* view) {
  GtkTargetList* targets = gtk_drag_dest_get_target_list(view);
  if (targets == nullptr) {
    std::fprintf(stderr, "Could not enable file drops from other programs: the web view accepts no drops\n");
    return;
  }
  if (!gtk_target_list_find(targets, uri_list_atom(), nullptr)) gtk_target_list_add_uri_targets(targets, 0);
  g_signal_connect(view, "drag-data-received", G_CALLBACK(on_drag_data_received), state);
  g_signal_connect(view, "drag-drop", G_CALLBACK(on_drag_drop), state);
}

}  // namespace webview
