// The signals of the main web view and its window: navigation kept on the page, the press a window drag
// starts from, the page's own menus, close requests asked of the page, a restarted web process, size and
// focus changes, and the window's end.

#include <algorithm>
#include <cstdio>

#include "base/json_read.h"
#include "webview/application_internal.h"
#include "webview/bridge_script.h"

namespace webview {

namespace {

// The page loaded again after its web process ended; the mark tells the interface to say so.
constexpr const char* kRestartedPageUrl = "plovik://localhost/#restarted";
// A page that keeps ending its web process is loaded again at most this often within a minute.
constexpr std::size_t kRestartsPerMinute = 3;
constexpr gint64 kMinute = 60 * G_USEC_PER_SEC;

// The line a refused navigation away from the page leaves on the standard error.
constexpr const char* kRefusedNavigation = "plovik: the page's navigation away from it was refused\n";

bool is_page_uri(std::string_view uri) {
  return uri == kPageOrigin || uri.starts_with(kPageUrl) || uri == "about:blank" || uri == "about:srcdoc";
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  if (uri == nullptr || !is_page_uri(uri)) {
    // Said without the address, which may name what the user opened.
    std::fputs(kRefusedNavigation, stderr);
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  return FALSE;
}

gboolean on_button_press(GtkWidget*, GdkEventButton* event, gpointer data) {
  auto* state = static_cast<State*>(data);
  state->press.valid = true;
  state->press.button = static_cast<gint>(event->button);
  state->press.x_root = static_cast<gint>(event->x_root);
  state->press.y_root = static_cast<gint>(event->y_root);
  state->press.time = event->time;
  return FALSE;
}

// The page draws every menu of the window itself. The web view's own menu (Back, Reload…) would reload the
// interface and lose what it holds, so it is only shown in editable text, where it offers the editing
// commands.
gboolean on_context_menu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult* hit, gpointer) {
  return webkit_hit_test_result_context_is_editable(hit) ? FALSE : TRUE;
}

void on_close_answer(GObject* object, GAsyncResult* result, gpointer data) {
  auto* weak = static_cast<std::weak_ptr<State>*>(data);
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(object), result, &error);
  bool held = value != nullptr && jsc_value_is_boolean(value) && jsc_value_to_boolean(value);
  if (value) g_object_unref(value);
  if (error) g_error_free(error);
  if (auto state = weak->lock(); state && !held) {
    state->close_confirmed = true;
    state->destroy_window();
  }
  delete weak;
}

// A close request goes to the page first: when it listens for close requests it saves and then destroys
// the window itself; a page that does not listen (or cannot answer) lets the window close.
gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  auto* state = static_cast<State*>(data);
  if (state->close_confirmed || state->view == nullptr) return FALSE;
  static const char kAsk[] = "window.__PLOVIK_IPC__ ? window.__PLOVIK_IPC__._closeRequested() : false";
  webkit_web_view_evaluate_javascript(state->view, kAsk, -1, nullptr, nullptr, nullptr, on_close_answer,
                                      new std::weak_ptr<State>(state->self));
  return TRUE;
}

void on_view_close(WebKitWebView*, gpointer data) { static_cast<State*>(data)->destroy_window(); }

// A web process that ended on its own would leave the window on its last frame. The page is loaded again
// instead: it asks the back end for the state, which still holds every pane and tab, and tells the user
// that the view was restarted.
void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer data) {
  auto* state = static_cast<State*>(data);
  if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;
  const char* what = reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "exceeded its memory limit" : "crashed";
  gint64 now = g_get_monotonic_time();
  std::erase_if(state->restarts, [now](gint64 time) { return now - time >= kMinute; });
  if (state->restarts.size() >= kRestartsPerMinute) {
    std::fprintf(stderr, "plovik: the web view's process %s again; the page is not loaded again\n", what);
    return;
  }
  state->restarts.push_back(now);
  std::fprintf(stderr, "plovik: the web view's process %s; loading the page again\n", what);
  webkit_web_view_load_uri(view, kRestartedPageUrl);
}

struct WindowSize {
  std::int64_t width = 0;
  std::int64_t height = 0;
};

/// {"width","height"}.
constexpr auto json_shape(const WindowSize*) {
  return base::json_record<WindowSize>("WindowSize", base::JsonForms::object,
                                       base::json_member<&WindowSize::width>("width"),
                                       base::json_member<&WindowSize::height>("height"));
}

// Tells the page the window's size after a resize or a maximise/fullscreen change.
void emit_resized(State* state) {
  base::JsonWriter out;
  base::write_json_value(out, WindowSize{state->width, state->height});
  state->emit_to(state->view, kResizedEvent, out.take());
}

gboolean on_configure(GtkWidget*, GdkEventConfigure* event, gpointer data) {
  auto* state = static_cast<State*>(data);
  if (event->width != state->width || event->height != state->height) {
    state->width = event->width;
    state->height = event->height;
    if (state->view) {
      emit_resized(state);
    }
  }
  return FALSE;
}

gboolean on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer data) {
  auto* state = static_cast<State*>(data);
  if ((event->changed_mask & (GDK_WINDOW_STATE_MAXIMIZED | GDK_WINDOW_STATE_FULLSCREEN)) && state->view) {
    emit_resized(state);
  }
  return FALSE;
}

gboolean on_focus_in(GtkWidget*, GdkEventFocus*, gpointer data) {
  auto* state = static_cast<State*>(data);
  if (state->events.focused) state->events.focused();
  return FALSE;
}

void on_window_destroy(GtkWidget*, gpointer data) {
  auto* state = static_cast<State*>(data);
  if (state->events.destroyed) state->events.destroyed();
  state->forget_drop();
  state->views.clear();
  state->pages.clear();
  state->view = nullptr;
  state->window = nullptr;
  gtk_main_quit();
}
}  // namespace

void connect_view_signals(State* state, GtkWidget* view) {
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), state);
  g_signal_connect(view, "button-press-event", G_CALLBACK(on_button_press), state);
  g_signal_connect(view, "context-menu", G_CALLBACK(on_context_menu), nullptr);
  g_signal_connect(view, "close", G_CALLBACK(on_view_close), state);
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), state);
}

void connect_window_signals(State* state, GtkWidget* window) {
  g_signal_connect(window, "delete-event", G_CALLBACK(on_delete), state);
  g_signal_connect(window, "configure-event", G_CALLBACK(on_configure), state);
  g_signal_connect(window, "window-state-event", G_CALLBACK(on_window_state), state);
  g_signal_connect(window, "focus-in-event", G_CALLBACK(on_focus_in), state);
  g_signal_connect(window, "destroy", G_CALLBACK(on_window_destroy), state);
}

}  // namespace webview
