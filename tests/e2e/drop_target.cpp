// A program that takes file drags from another window, as a file manager or desktop would: it presses the
// pointer's first button at a point of the other window (through the X test extension), waits until that
// window has started a drag (it owns the "XdndSelection" selection), says so and waits for a line "go" on
// its input, then carries the pointer onto its own window and releases it there. It asks for the drag's
// action given on its command line and, for a move, asks the source to delete the originals, as a target
// that only copies the data does.
// Usage: drop_target <x> <y> copy|move|refuse|default-move|take=<folder> [drag [<back x> <back y>]]
// "default-move" and "take=<folder>" leave the drop to GTK's default handling of a target that takes only a
// move (which asks the source to delete the originals once the data came); with "take" the program first
// moves each dropped file into <folder> itself, as a file manager does, and says "took <path>" for each.
// With "drag" the press is on an item and the pointer moves on from there with the button held, as a person
// starts a drag, until the window's drag begins; over its own window it then waits, before it releases, for
// a drag that offers a file list alone, as the window's drag of files to other programs does (the page's
// own drag inside the window offers its texts and types too). With a back point, it then carries the
// pointer back onto the other window, says "back" once it is at that point, and releases it there after a
// line "drop" on its input.
// Where a press starts no drag within 10 s, it lets go over its own window and presses again, three presses
// in all, saying "no drag began; pressing again".
// Prints "pressed" once the button is down, "dragging" once the drag began, then on a drop
// "action copy|move", "offered <types>" and "uri <uri>" a line each; exits 0 after a drop, 1 when no drag
// began or nothing was dropped within two minutes (a bound for a hang only: on a loaded machine a drag can
// take many seconds).
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

constexpr int kTargetX = 1350;  // beside the program's 1280 px window
constexpr int kTargetY = 500;
constexpr int kSide = 200;

int press_x = 0;
int press_y = 0;
GdkDragAction wanted = GDK_ACTION_COPY;
bool refuse = false;
bool default_handling = false;  // GTK's default handling of a target that takes only a move
std::string take_into;  // with the default handling: the folder the dropped files are moved into first
bool dropped = false;
bool real_drag = false;
bool files_offered = false;  // a drag over this window offered a file list alone
bool carry_back = false;  // the drop goes back onto the other window, at back_x, back_y
int back_x = 0;
int back_y = 0;
int step = 0;
int nudge = 0;

Display* x_display() { return gdk_x11_get_default_xdisplay(); }

void quit_soon() {
  g_timeout_add(200, [](gpointer) -> gboolean { gtk_main_quit(); return G_SOURCE_REMOVE; }, nullptr);
}

/// The types a drag offers, a space between them.
std::string offered(GdkDragContext* context) {
  std::string types;
  for (GList* target = gdk_drag_context_list_targets(context); target; target = target->next) {
    gchar* name = gdk_atom_name(GDK_POINTER_TO_ATOM(target->data));
    types += (types.empty() ? "" : " ") + std::string(name);
    g_free(name);
  }
  return types;
}

std::string last_offered;  // what the last drag over this window offered, to say why none was taken

gboolean on_motion(GtkWidget*, GdkDragContext* context, gint, gint, guint time, gpointer) {
  last_offered = offered(context);
  if (last_offered == "text/uri-list") files_offered = true;
  if (refuse || (gdk_drag_context_get_actions(context) & wanted) == 0) {
    gdk_drag_status(context, static_cast<GdkDragAction>(0), time);
  } else {
    gdk_drag_status(context, wanted, time);
  }
  return TRUE;
}

/// Under GTK's default handling: only notes what the drag offers; GTK answers the motion itself.
gboolean on_default_motion(GtkWidget*, GdkDragContext* context, gint, gint, guint, gpointer) {
  last_offered = offered(context);
  if (last_offered == "text/uri-list") files_offered = true;
  return FALSE;
}

/// Moves the file of `uri` into `take_into`, as a file manager that takes a move does, and says where.
void take(const gchar* uri) {
  gchar* from = g_filename_from_uri(uri, nullptr, nullptr);
  if (from == nullptr) return;
  gchar* name = g_path_get_basename(from);
  gchar* to = g_build_filename(take_into.c_str(), name, nullptr);
  if (std::rename(from, to) == 0) {
    std::printf("took %s\n", to);
  } else {
    std::printf("could not take %s: %s\n", from, std::strerror(errno));
  }
  g_free(to);
  g_free(name);
  g_free(from);
}

gboolean on_drop(GtkWidget* widget, GdkDragContext* context, gint, gint, guint time, gpointer) {
  gtk_drag_get_data(widget, context, gdk_atom_intern_static_string("text/uri-list"), time);
  return TRUE;
}

void on_data_received(GtkWidget*, GdkDragContext* context, gint, gint, GtkSelectionData* data, guint, guint time,
                      gpointer) {
  const GdkDragAction action = gdk_drag_context_get_selected_action(context);
  std::printf("action %s\n", action == GDK_ACTION_MOVE ? "move" : action == GDK_ACTION_COPY ? "copy" : "other");
  std::printf("offered %s\n", offered(context).c_str());
  gchar** uris = gtk_selection_data_get_uris(data);
  for (gchar** uri = uris; uri != nullptr && *uri != nullptr; ++uri) std::printf("uri %s\n", *uri);
  if (!take_into.empty()) {
    for (gchar** uri = uris; uri != nullptr && *uri != nullptr; ++uri) take(*uri);
  }
  g_strfreev(uris);
  std::fflush(stdout);
  dropped = true;
  // A target that copied the data asks the source to delete the originals of a move; under the default
  // handling GTK does so itself once this handler returns.
  if (!default_handling) gtk_drag_finish(context, TRUE, action == GDK_ACTION_MOVE, time);
  quit_soon();
}

bool drag_began() {
  Atom selection = XInternAtom(x_display(), "XdndSelection", False);
  return XGetSelectionOwner(x_display(), selection) != None;
}

gboolean release(gpointer) {
  XTestFakeButtonEvent(x_display(), 1, False, 0);
  XFlush(x_display());
  // A refused or failed drop ends without data.
  g_timeout_add(3000, [](gpointer) -> gboolean { gtk_main_quit(); return G_SOURCE_REMOVE; }, nullptr);
  return G_SOURCE_REMOVE;
}

constexpr int kMoves = 30;

bool drop_asked = false;  // a line "drop" came, after the pointer went back

/// Carries the pointer from the middle of this window to the back point, says "back" there, rests there with
/// small moves until a line "drop" comes, and releases.
gboolean carry_back_pointer(gpointer) {
  const int from_x = kTargetX + kSide / 2;
  const int from_y = kTargetY + kSide / 2;
  if (step == 2 * kMoves) {
    std::printf("back\n");
    std::fflush(stdout);
  }
  if (step >= 2 * kMoves + 10 && drop_asked) return release(nullptr);
  ++step;
  const int part = std::min(step - kMoves, kMoves);
  XTestFakeMotionEvent(x_display(), -1, from_x + (back_x - from_x) * part / kMoves + (step % 2),
                       from_y + (back_y - from_y) * part / kMoves, 0);
  XFlush(x_display());
  return G_SOURCE_CONTINUE;
}

/// Carries the pointer from the press point to the middle of this window in small steps, rests there with
/// small moves so that both sides see it, and releases (or goes back, see `carry_back`).
gboolean carry_pointer(gpointer) {
  const int end_x = kTargetX + kSide / 2;
  const int end_y = kTargetY + kSide / 2;
  if (step < kMoves) {
    ++step;
    XTestFakeMotionEvent(x_display(), -1, press_x + (end_x - press_x) * step / kMoves,
                         press_y + (end_y - press_y) * step / kMoves, 0);
  } else if (step < kMoves + 10 || (real_drag && !files_offered)) {
    ++step;
    XTestFakeMotionEvent(x_display(), -1, end_x + (step % 2), end_y, 0);
  } else if (carry_back) {
    step = kMoves;
    g_timeout_add(40, carry_back_pointer, nullptr);
    return G_SOURCE_REMOVE;
  } else {
    return release(nullptr);
  }
  XFlush(x_display());
  return G_SOURCE_CONTINUE;
}

gboolean on_input(GIOChannel* channel, GIOCondition, gpointer) {
  static bool going = false;
  gchar* line = nullptr;
  const GIOStatus status = g_io_channel_read_line(channel, &line, nullptr, nullptr, nullptr);
  const bool read = status == G_IO_STATUS_NORMAL && line != nullptr;
  const bool go = read && std::strncmp(line, "go", 2) == 0;
  const bool drop = read && std::strncmp(line, "drop", 4) == 0;
  g_free(line);
  if (drop || !read) drop_asked = true;
  if (go && !going) {
    going = true;
    g_timeout_add(40, carry_pointer, nullptr);
  }
  return read ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
}

gboolean press(gpointer);

/// Presses of the pointer's button that may start the drag, and how long each waits for it (in polls of
/// 50 ms): on a loaded machine a press now and then starts no drag at all, as it sometimes does for a person,
/// who then presses again.
constexpr int kPresses = 3;
constexpr int kPollsPerPress = 200;
int presses = 1;
int polls = 0;

gboolean wait_for_drag(gpointer) {
  if (!drag_began()) {
    // The web view starts its drag once the pointer has moved a few pixels with the button held.
    if (real_drag && nudge < 40) {
      ++nudge;
      XTestFakeMotionEvent(x_display(), -1, press_x + 2 * nudge, press_y, 0);
      XFlush(x_display());
    }
    if (real_drag && ++polls >= kPollsPerPress && presses < kPresses) {
      // Let go over this window, away from the other window's rows, so the release clicks nothing there,
      // and press again at the same point.
      ++presses;
      polls = 0;
      nudge = 0;
      XTestFakeMotionEvent(x_display(), -1, kTargetX + kSide / 2, kTargetY + kSide / 2, 0);
      XTestFakeButtonEvent(x_display(), 1, False, 0);
      XFlush(x_display());
      std::printf("no drag began; pressing again\n");
      std::fflush(stdout);
      g_timeout_add(500, press, nullptr);
      return G_SOURCE_REMOVE;
    }
    return G_SOURCE_CONTINUE;
  }
  if (real_drag) press_x += 2 * nudge;  // the pointer is there now
  std::printf("dragging\n");
  std::fflush(stdout);
  g_io_add_watch(g_io_channel_unix_new(0), static_cast<GIOCondition>(G_IO_IN | G_IO_HUP), on_input, nullptr);
  return G_SOURCE_REMOVE;
}

gboolean press(gpointer) {
  XTestFakeMotionEvent(x_display(), -1, press_x, press_y, 0);
  XFlush(x_display());
  XTestFakeButtonEvent(x_display(), 1, True, 0);
  XFlush(x_display());
  std::printf("pressed\n");
  std::fflush(stdout);
  g_timeout_add(50, wait_for_drag, nullptr);
  return G_SOURCE_REMOVE;
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  if (argc == 7 && std::strcmp(argv[4], "drag") == 0) {
    carry_back = true;
    back_x = std::atoi(argv[5]);
    back_y = std::atoi(argv[6]);
    argc -= 2;
  }
  if (argc == 5 && std::strcmp(argv[4], "drag") == 0) {
    real_drag = true;
    --argc;
  }
  if (argc != 4) {
    std::fprintf(stderr, "usage: drop_target <x> <y> copy|move|refuse|default-move|take=<folder> [drag]\n");
    return 2;
  }
  press_x = std::atoi(argv[1]);
  press_y = std::atoi(argv[2]);
  const std::string mode = argv[3];
  wanted = mode == "move" ? GDK_ACTION_MOVE : GDK_ACTION_COPY;
  refuse = mode == "refuse";
  if (mode.starts_with("take=")) take_into = mode.substr(5);
  default_handling = mode == "default-move" || !take_into.empty();

  GtkWidget* window = gtk_window_new(GTK_WINDOW_POPUP);
  gtk_window_move(GTK_WINDOW(window), kTargetX, kTargetY);
  gtk_window_set_default_size(GTK_WINDOW(window), kSide, kSide);
  GtkWidget* box = gtk_event_box_new();
  gtk_container_add(GTK_CONTAINER(window), box);
  GtkTargetEntry target{const_cast<gchar*>("text/uri-list"), 0, 0};
  if (default_handling) {
    gtk_drag_dest_set(box, GTK_DEST_DEFAULT_ALL, &target, 1, GDK_ACTION_MOVE);
    g_signal_connect(box, "drag-motion", G_CALLBACK(on_default_motion), nullptr);
  } else {
    gtk_drag_dest_set(box, static_cast<GtkDestDefaults>(0), &target, 1,
                      static_cast<GdkDragAction>(GDK_ACTION_COPY | GDK_ACTION_MOVE));
    g_signal_connect(box, "drag-motion", G_CALLBACK(on_motion), nullptr);
    g_signal_connect(box, "drag-drop", G_CALLBACK(on_drop), nullptr);
  }
  g_signal_connect(box, "drag-data-received", G_CALLBACK(on_data_received), nullptr);
  gtk_widget_show_all(window);
  g_timeout_add(300, press, nullptr);
  // Never hang a test run; a button still down is let go.
  g_timeout_add_seconds(120, [](gpointer) -> gboolean {
    std::printf("nothing dropped; the last drag over this window offered: %s\n",
                last_offered.empty() ? "(none came)" : last_offered.c_str());
    std::fflush(stdout);
    XTestFakeButtonEvent(x_display(), 1, False, 0);
    XFlush(x_display());
    gtk_main_quit();
    return G_SOURCE_REMOVE;
  }, nullptr);
  gtk_main();
  return dropped ? 0 : 1;
}
