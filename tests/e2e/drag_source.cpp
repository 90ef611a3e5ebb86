// A program that drags files into another window, as a file manager or desktop would: a small GTK window
// offers a text/uri-list drag, and the X test extension starts the drag inside it, carries the pointer to a
// point and releases there once the window under the point has accepted the drag.
// Usage: drag_source <x> <y> <uri>...   Exits 0 once the drag ended after the other side took the data.
#include <X11/extensions/XTest.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

std::vector<std::string> uris;
int target_x = 0;
int target_y = 0;
int step = 0;
bool data_taken = false;
GdkDragContext* drag = nullptr;  // the drag in progress, from its beginning to its end
bool ended = false;

void on_data_get(GtkWidget*, GdkDragContext*, GtkSelectionData* data, guint, guint, gpointer) {
  std::vector<gchar*> list;
  for (std::string& uri : uris) list.push_back(uri.data());
  list.push_back(nullptr);
  gtk_selection_data_set_uris(data, list.data());
  data_taken = true;
}

void on_drag_end(GtkWidget*, GdkDragContext*, gpointer) {
  drag = nullptr;
  ended = true;
  g_timeout_add(300, [](gpointer) -> gboolean { gtk_main_quit(); return G_SOURCE_REMOVE; }, nullptr);
}

// Whether the window under the pointer has accepted the drag with an action: what a release needs to drop.
bool accepted() { return drag != nullptr && gdk_drag_context_get_selected_action(drag) != 0; }

gboolean drive_pointer(gpointer) {
  if (ended) return G_SOURCE_REMOVE;
  Display* display = gdk_x11_get_default_xdisplay();
  constexpr int kStartX = 40;
  constexpr int kStartY = 40;
  constexpr int kStartMoves = 6;
  if (step == 0) {
    XTestFakeMotionEvent(display, -1, kStartX, kStartY, 0);
  } else if (step == 1) {
    XTestFakeButtonEvent(display, 1, True, 0);
  } else if (step <= 1 + kStartMoves) {
    // The drag begins inside this window, past the drag threshold.
    XTestFakeMotionEvent(display, -1, kStartX + 5 * (step - 1), kStartY, 0);
  } else if (step < 2 + kStartMoves + 10 || !accepted()) {
    // Then the pointer jumps to the point and makes small moves there. The other side hears of the drag
    // only at the point, so a drop it takes late still lands there: no position on the way is left for
    // it to drop at. The button is released only once the other side has answered a position with an
    // action: a release before that answer is no drop at all, and a busy machine may answer late.
    XTestFakeMotionEvent(display, -1, target_x + (step % 2), target_y, 0);
  } else {
    XTestFakeButtonEvent(display, 1, False, 0);
    XFlush(display);
    return G_SOURCE_REMOVE;
  }
  XFlush(display);
  ++step;
  return G_SOURCE_CONTINUE;
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  if (argc < 4) {
    std::fprintf(stderr, "usage: drag_source <x> <y> <uri>...\n");
    return 2;
  }
  target_x = std::atoi(argv[1]);
  target_y = std::atoi(argv[2]);
  for (int i = 3; i < argc; ++i) uris.emplace_back(argv[i]);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_POPUP);
  gtk_window_move(GTK_WINDOW(window), 0, 0);
  gtk_window_set_default_size(GTK_WINDOW(window), 100, 100);
  GtkWidget* box = gtk_event_box_new();
  gtk_container_add(GTK_CONTAINER(window), box);
  GtkTargetEntry target{const_cast<gchar*>("text/uri-list"), 0, 0};
  gtk_drag_source_set(box, GDK_BUTTON1_MASK, &target, 1, GDK_ACTION_COPY);
  g_signal_connect(box, "drag-data-get", G_CALLBACK(on_data_get), nullptr);
  g_signal_connect(box, "drag-end", G_CALLBACK(on_drag_end), nullptr);
  g_signal_connect(box, "drag-begin", G_CALLBACK(+[](GtkWidget*, GdkDragContext* context, gpointer) {
                     drag = context;
                     std::fprintf(stderr, "drag began\n");
                   }), nullptr);
  g_signal_connect(box, "drag-failed", G_CALLBACK(+[](GtkWidget*, GdkDragContext*, GtkDragResult result, gpointer) {
                     std::fprintf(stderr, "drag failed: %d\n", static_cast<int>(result));
                     return FALSE;
                   }), nullptr);
  gtk_widget_show_all(window);
  g_timeout_add(500, [](gpointer) -> gboolean { g_timeout_add(40, drive_pointer, nullptr); return G_SOURCE_REMOVE; },
                nullptr);
  // Never hang a test run.
  g_timeout_add_seconds(60, [](gpointer) -> gboolean { gtk_main_quit(); return G_SOURCE_REMOVE; }, nullptr);
  gtk_main();
  std::printf("%s\n", data_taken ? "data taken" : "data not taken");
  return data_taken ? 0 : 1;
}
