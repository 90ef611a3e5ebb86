#include "webview/application.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <map>
#include <utility>
#include <vector>

#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <nlohmann/json.hpp>

#include "base/json_read.h"
#include "base/json_write.h"
#include "webview/assets.h"
#include "webview/bridge.h"
#include "webview/bridge_script.h"
#include "webview/context.h"
#include "webview/file_drop.h"
#include "webview/local_file.h"
#include "webview/main_thread.h"
#include "webview/page_messages.h"

namespace webview {

namespace {

constexpr const char* kPageOrigin = "plovik://localhost";
constexpr const char* kPageUrl = "plovik://localhost/";
// The page loaded again after its web process ended; the mark tells the interface to say so.
constexpr const char* kRestartedPageUrl = "plovik://localhost/#restarted";
// A page that keeps ending its web process is loaded again at most this often within a minute.
constexpr std::size_t kRestartsPerMinute = 3;
constexpr gint64 kMinute = 60 * G_USEC_PER_SEC;
constexpr const char* kIpcPrefix = "ipc://localhost/";
constexpr int kDefaultWidth = 1280;
constexpr int kDefaultHeight = 820;
constexpr int kMinimumWidth = 640;
constexpr int kMinimumHeight = 420;

// GLib calls our callbacks from C frames, which an exception must never cross.
template <class F>
void guarded(const char* what, F&& body) {
  try {
    body();
  } catch (const std::exception& error) {
    std::fprintf(stderr, "plovik: %s failed: %s\n", what, error.what());
  } catch (...) {
    std::fprintf(stderr, "plovik: %s failed\n", what);
  }
}

std::string js_string(std::string_view text) {
  std::string out;
  base::append_json_string(out, text);
  return out;
}

struct Header {
  const char* name;
  std::string value;
};

void finish(WebKitURISchemeRequest* request, int status, const char* content_type, const std::string& body,
            const std::vector<Header>& headers) {
  GBytes* bytes = g_bytes_new(body.data(), body.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(body.size()));
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(status), nullptr);
  webkit_uri_scheme_response_set_content_type(response, content_type);
  SoupMessageHeaders* http = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(http, "Content-Type", content_type);
  for (const Header& header : headers) soup_message_headers_append(http, header.name, header.value.c_str());
  webkit_uri_scheme_response_set_http_headers(response, http);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

// Every answer of the IPC scheme may be read by the page origin, and only by it.
void finish_ipc(WebKitURISchemeRequest* request, int status, const char* content_type, const std::string& body) {
  finish(request, status, content_type, body, {{"Access-Control-Allow-Origin", kPageOrigin}});
}

void finish_answer(WebKitURISchemeRequest* request, const ipc::Answer& answer) {
  switch (answer.kind) {
    case ipc::AnswerKind::json: finish_ipc(request, 200, "application/json", answer.body); break;
    case ipc::AnswerKind::bytes: finish_ipc(request, 200, "application/octet-stream", answer.body); break;
    case ipc::AnswerKind::rejection: finish_ipc(request, 400, "application/json", answer.body); break;
  }
}

std::string read_body(WebKitURISchemeRequest* request) {
  std::string body;
  GInputStream* stream = webkit_uri_scheme_request_get_http_body(request);
  if (stream == nullptr) return body;
  char buffer[64 * 1024];
  for (;;) {
    GError* error = nullptr;
    gssize got = g_input_stream_read(stream, buffer, sizeof buffer, nullptr, &error);
    if (got <= 0) {
      if (error) g_error_free(error);
      break;
    }
    body.append(buffer, static_cast<size_t>(got));
  }
  g_object_unref(stream);
  return body;
}

// The arguments of a window operation; a text that is not JSON, or is nested deeper than any reader of
// outside JSON accepts, gives a discarded value, which no operation takes.
nlohmann::json window_arguments(const std::string& body) {
  if (!base::check_json_depth(body)) return nlohmann::json(nlohmann::json::value_t::discarded);
  return nlohmann::json::parse(body, nullptr, /*allow_exceptions=*/false);
}

bool is_command_name(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name) {
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_')) return false;
  }
  return true;
}

bool is_page_uri(std::string_view uri) {
  return uri == kPageOrigin || uri.starts_with(kPageUrl) || uri == "about:blank" || uri == "about:srcdoc";
}

}  // namespace

struct Application::State {
  Options options;
  Context context;
  ipc::CallHandler* handler = nullptr;
  Application::WindowEvents events;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  std::uint64_t view_id = 1;
  std::map<std::uint64_t, WebKitWebView*> views;  // main thread only
  std::map<std::uint64_t, std::shared_ptr<PageMessages>> pages;  // channel delivery per view; main thread only
  bool automation_view_given = false;
  bool close_confirmed = false;
  int width = 0;
  int height = 0;
  struct {
    bool valid = false;
    gint button = 0;
    gint x_root = 0;
    gint y_root = 0;
    guint32 time = 0;
  } press;
  struct {
    GdkDragContext* context = nullptr;  // held while its URI list is kept
    std::string uris;
    bool asked = false;  // the drop asked for the list itself
    gint x = 0;
    gint y = 0;
  } drop;
  std::vector<gint64> restarts;  // monotonic times of the page's restarts within the last minute
  std::weak_ptr<State> self;

  void forget_drop() {
    if (drop.context != nullptr) g_object_unref(drop.context);
    drop.context = nullptr;
    drop.uris.clear();
    drop.asked = false;
  }

  WebKitWebView* find_view(std::uint64_t id) const {
    auto it = views.find(id);
    return it == views.end() ? nullptr : it->second;
  }

  std::uint64_t id_of(WebKitWebView* candidate) const {
    for (const auto& [id, view] : views) {
      if (view == candidate) return id;
    }
    return 0;
  }

  void evaluate(WebKitWebView* target, const std::string& script) const {
    webkit_web_view_evaluate_javascript(target, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                        nullptr, nullptr, nullptr, nullptr);
  }

  void emit_to(WebKitWebView* target, std::string_view name, std::string_view payload) const {
    evaluate(target, "window.__PLOVIK_IPC__&&window.__PLOVIK_IPC__._emit(" + js_string(name) + "," +
                         js_string(payload) + ")");
  }

  void destroy_window() {
    if (window != nullptr) gtk_widget_destroy(window);
  }
};

namespace {

using State = Application::State;

// Finishes a scheme request from the main thread once a worker answers. The request is let go on the main
// thread, whichever thread drops the last hold on it.
ipc::AnswerSink scheme_answer(WebKitURISchemeRequest* request) {
  std::shared_ptr<WebKitURISchemeRequest> held(WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request)),
                                               [](WebKitURISchemeRequest* request) {
                                                 run_on_main_thread([request] { g_object_unref(request); });
                                               });
  return [held = std::move(held)](ipc::Answer answer) {
    run_on_main_thread([held, answer = std::move(answer)] { finish_answer(held.get(), answer); });
  };
}

void serve_page(WebKitURISchemeRequest* request, gpointer data) {
  auto* state = static_cast<State*>(data);
  guarded("serving a page", [&] {
    std::string_view uri = webkit_uri_scheme_request_get_uri(request);
    std::string_view method = webkit_uri_scheme_request_get_http_method(request);
    if (!(uri == kPageOrigin || uri.starts_with(kPageUrl))) {
      finish(request, 404, "text/plain; charset=utf-8", "Not found", {});
      return;
    }
    if (method != "GET" && method != "HEAD") {
      finish(request, 405, "text/plain; charset=utf-8", "Method not allowed", {});
      return;
    }
    const Asset* asset = find_asset(embedded_assets(), webkit_uri_scheme_request_get_path(request));
    if (asset == nullptr) {
      finish(request, 404, "text/plain; charset=utf-8", "Not found", {});
      return;
    }
    auto bytes = decompress_asset(*asset);
    if (!bytes) {
      std::fprintf(stderr, "plovik: %s\n", bytes.error().message.c_str());
      finish(request, 500, "text/plain; charset=utf-8", bytes.error().message, {});
      return;
    }
    finish(request, 200, std::string(asset->mime).c_str(), *bytes,
           {{"Content-Security-Policy", state->context.policy}});
  });
}

void window_operation(State& state, std::string_view operation, const std::string& body,
                      WebKitURISchemeRequest* request) {
  auto answer = [&](std::string json) { finish_ipc(request, 200, "application/json", json); };
  auto refuse = [&](std::string_view message) {
    finish_ipc(request, 400, "application/json", js_string(message));
  };
  GtkWindow* window = GTK_WINDOW(state.window);
  if (operation == "minimize") {
    gtk_window_iconify(window);
    answer("null");
  } else if (operation == "toggle_maximize") {
    if (gtk_window_is_maximized(window)) gtk_window_unmaximize(window);
    else gtk_window_maximize(window);
    answer("null");
  } else if (operation == "is_maximized") {
    answer(gtk_window_is_maximized(window) ? "true" : "false");
  } else if (operation == "close") {
    answer("null");
    gtk_window_close(window);
  } else if (operation == "destroy") {
    answer("null");
    run_on_main_thread([weak = state.self] {
      if (auto locked = weak.lock()) locked->destroy_window();
    });
  } else if (operation == "start_dragging") {
    if (state.press.valid) {
      gtk_window_begin_move_drag(window, state.press.button, state.press.x_root, state.press.y_root, state.press.time);
    }
    answer("null");
  } else if (operation == "set_title" || operation == "set_zoom") {
    nlohmann::json args = window_arguments(body);
    if (operation == "set_title") {
      if (!args.is_object() || !args.contains("title") || !args["title"].is_string()) {
        refuse("set_title needs a title");
        return;
      }
      gtk_window_set_title(window, args["title"].get<std::string>().c_str());
    } else {
      if (!args.is_object() || !args.contains("factor") || !args["factor"].is_number()) {
        refuse("set_zoom needs a factor");
        return;
      }
      double factor = args["factor"].get<double>();
      if (!std::isfinite(factor) || factor <= 0) {
        refuse("set_zoom needs a positive factor");
        return;
      }
      webkit_web_view_set_zoom_level(state.view, factor);
    }
    answer("null");
  } else {
    refuse("Unknown window operation: " + std::string(operation));
  }
}

// The page lets the media server give out one file under an id it drew; the file is read only when a media
// element asks for that id.
void grant_media(State& state, const std::string& body, WebKitURISchemeRequest* request) {
  nlohmann::json args = window_arguments(body);
  if (!args.is_object() || !args.contains("id") || !args["id"].is_string() || !args.contains("path") ||
      !args["path"].is_string()) {
    finish_ipc(request, 400, "application/json", js_string("media/grant needs an id and a path"));
    return;
  }
  if (!state.context.media) {
    finish_ipc(request, 400, "application/json", js_string("Audio and video cannot be played"));
    return;
  }
  auto granted = state.context.media->grant(args["id"].get<std::string>(), args["path"].get<std::string>());
  if (!granted) {
    finish_ipc(request, 400, "application/json", js_string(granted.error().message));
    return;
  }
  finish_ipc(request, 200, "application/json", "null");
}

// A local-file request is read on a GLib worker thread and finished back on the main thread.
struct LocalFileJob {
  std::string path;
  std::optional<std::string> range;
  bool head_only = false;
  LocalFileAnswer answer;
};

void read_local_file(GTask* task, gpointer, gpointer data, GCancellable*) {
  auto* job = static_cast<LocalFileJob*>(data);
  guarded("reading a local file", [&] { job->answer = answer_local_file(job->path, job->range, job->head_only); });
  g_task_return_boolean(task, TRUE);
}

void finish_local_file(GObject*, GAsyncResult* result, gpointer data) {
  auto* request = static_cast<WebKitURISchemeRequest*>(data);
  auto* job = static_cast<LocalFileJob*>(g_task_get_task_data(G_TASK(result)));
  guarded("answering a local file", [&] {
    const LocalFileAnswer& answer = job->answer;
    std::vector<Header> headers = {{"Access-Control-Allow-Origin", kPageOrigin},
                                   {"Access-Control-Expose-Headers", "Accept-Ranges, Content-Length, Content-Range"}};
    for (const auto& [name, value] : answer.headers) headers.push_back({name.c_str(), value});
    finish(request, answer.status, answer.content_type.c_str(), answer.body, headers);
  });
  g_object_unref(request);
}

void serve_local_file(WebKitURISchemeRequest* request, gpointer data) {
  auto* state = static_cast<State*>(data);
  guarded("serving a local file", [&] {
    std::string_view method = webkit_uri_scheme_request_get_http_method(request);
    if (state->id_of(webkit_uri_scheme_request_get_web_view(request)) == 0) {
      finish(request, 403, "text/plain; charset=utf-8", "Forbidden", {});
      return;
    }
    if (method != "GET" && method != "HEAD") {
      finish(request, 405, "text/plain; charset=utf-8", "Method not allowed", {});
      return;
    }
    std::optional<std::string> path = path_from_local_file_url(webkit_uri_scheme_request_get_uri(request));
    if (!path) {
      finish(request, 404, "text/plain; charset=utf-8", "Not found", {});
      return;
    }
    SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
    const char* range = headers ? soup_message_headers_get_one(headers, "Range") : nullptr;
    auto* job = new LocalFileJob{std::move(*path), range ? std::optional<std::string>(range) : std::nullopt,
                                 method == "HEAD", {}};
    GTask* task = g_task_new(nullptr, nullptr, finish_local_file, g_object_ref(request));
    g_task_set_task_data(task, job, [](gpointer job) { delete static_cast<LocalFileJob*>(job); });
    g_task_run_in_thread(task, read_local_file);
    g_object_unref(task);
  });
}

void serve_ipc(WebKitURISchemeRequest* request, gpointer data) {
  auto* state = static_cast<State*>(data);
  guarded("an IPC call", [&] {
    std::string_view method = webkit_uri_scheme_request_get_http_method(request);
    SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
    const char* origin = headers ? soup_message_headers_get_one(headers, "Origin") : nullptr;
    const char* key = headers ? soup_message_headers_get_one(headers, kKeyHeader) : nullptr;
    const char* call_id = headers ? soup_message_headers_get_one(headers, kCallIdHeader) : nullptr;
    const char* channels = headers ? soup_message_headers_get_one(headers, kChannelsHeader) : nullptr;
    std::string_view uri = webkit_uri_scheme_request_get_uri(request);
    std::uint64_t view_id = state->id_of(webkit_uri_scheme_request_get_web_view(request));

    RefusalKind refusal = check_ipc_request(method, origin, key, state->context.key);
    if (refusal != RefusalKind::none || view_id == 0 || !uri.starts_with(kIpcPrefix) || state->handler == nullptr) {
      finish_ipc(request, 403, "text/plain; charset=utf-8", "IPC call refused");
      return;
    }
    std::string_view path = uri.substr(std::string_view(kIpcPrefix).size());
    if (size_t query = path.find_first_of("?#"); query != std::string_view::npos) path = path.substr(0, query);
    std::string body = read_body(request);

    if (path.starts_with("window/")) {
      window_operation(*state, path.substr(7), body, request);
      return;
    }
    if (path == "media/grant") {
      grant_media(*state, body, request);
      return;
    }
    if (path.starts_with(kPulledMessagePath)) {
      auto page = state->pages.find(view_id);
      auto bytes = page == state->pages.end() ? std::nullopt
                                              : page->second->take_bytes(path.substr(kPulledMessagePath.size()));
      if (bytes) finish_ipc(request, 200, "application/octet-stream", *bytes);
      else finish_ipc(request, 404, "application/json", js_string("No such channel message"));
      return;
    }
    std::string_view command = path.starts_with("command/") ? path.substr(8) : std::string_view();
    if (!is_command_name(command)) {
      finish_ipc(request, 404, "application/json", js_string("Unknown IPC endpoint"));
      return;
    }
    auto page = state->pages.find(view_id);
    if (page == state->pages.end()) {
      finish_ipc(request, 403, "text/plain; charset=utf-8", "IPC call refused");
      return;
    }
    // The call's channels belong to the page load that made it.
    ipc::Call call(std::string(command), std::move(body), call_id ? call_id : "", scheme_answer(request),
                   page->second->current_page(), parse_channel_list(channels));
    // The call (and its reply) dies here if the handler throws, which answers the generic failure.
    state->handler->handle(std::move(call));
  });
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


// Tells the page the window's size after a resize or a maximise/fullscreen change.
void emit_resized(State* state) {
  state->emit_to(state->view, kResizedEvent,
                 base::JsonWriter()
                     .begin_object()
                     .key("width").value(state->width)
                     .key("height").value(state->height)
                     .end_object()
                     .take());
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

// Drops from other programs. WebKit is itself the web view's drag destination and fetches the offered data
// while the pointer moves; the URI list it fetched is kept here (with its drag) and, when that drag is
// dropped, sent to the page as the file-drop event. WebKit's own HTML5 drop handling is left as it is.
// Drags that start in this window have a source widget and are never reported.
GdkAtom uri_list_atom() { return gdk_atom_intern_static_string("text/uri-list"); }

void send_file_drop(State* state) {
  std::vector<std::string> paths = paths_from_uri_list(state->drop.uris);
  double zoom = state->view ? webkit_web_view_get_zoom_level(state->view) : 1.0;
  if (zoom <= 0) zoom = 1.0;
  if (!paths.empty() && state->view) {
    state->emit_to(state->view, kFileDropEvent, file_drop_payload(paths, state->drop.x / zoom, state->drop.y / zoom));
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

WebKitWebView* on_create_web_view(WebKitAutomationSession*, gpointer data) {
  auto* state = static_cast<State*>(data);
  if (state->automation_view_given || state->view == nullptr) return nullptr;
  state->automation_view_given = true;
  return state->view;
}

// Each automation session is handed the main view once. A session ends when the page's web process
// dies; the next one, started after the page was loaded again, takes the same view.
void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  static_cast<State*>(data)->automation_view_given = false;
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, "Plovik");
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_create_web_view), data);
}

void set_icon(GtkWindow* window) {
  const Asset* logo = nullptr;
  for (const Asset& asset : embedded_assets()) {
    if (asset.path == "/logo.png") logo = &asset;
  }
  if (logo == nullptr) return;
  auto bytes = decompress_asset(*logo);
  if (!bytes) return;
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
  if (gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(bytes->data()), bytes->size(), nullptr) &&
      gdk_pixbuf_loader_close(loader, nullptr)) {
    if (GdkPixbuf* icon = gdk_pixbuf_loader_get_pixbuf(loader)) gtk_window_set_icon(window, icon);
  } else {
    gdk_pixbuf_loader_close(loader, nullptr);
  }
  g_object_unref(loader);
}

// GTK 3 follows the dark variant of its theme, and so does the page's prefers-color-scheme. Desktops that
// keep the light/dark choice in the settings portal ("color-scheme": 1 prefers dark) are followed here, at
// start and on every change. Without a session bus nothing is asked, so no bus is ever launched.
void apply_color_scheme(GVariant* value) {
  GVariant* inner = value;
  while (inner != nullptr && g_variant_is_of_type(inner, G_VARIANT_TYPE_VARIANT)) inner = g_variant_get_variant(inner);
  if (inner != nullptr && g_variant_is_of_type(inner, G_VARIANT_TYPE_UINT32)) {
    gboolean dark = g_variant_get_uint32(inner) == 1 ? TRUE : FALSE;
    g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", dark, nullptr);
  }
  if (inner != value && inner != nullptr) g_variant_unref(inner);
}

void on_color_scheme_read(GObject* source, GAsyncResult* result, gpointer) {
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr);
  if (reply == nullptr) return;
  GVariant* value = nullptr;
  g_variant_get(reply, "(v)", &value);
  apply_color_scheme(value);
  g_variant_unref(value);
  g_variant_unref(reply);
}

void on_setting_changed(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                        GVariant* parameters, gpointer) {
  const gchar* name_space = nullptr;
  const gchar* key = nullptr;
  GVariant* value = nullptr;
  g_variant_get(parameters, "(&s&sv)", &name_space, &key, &value);
  if (g_strcmp0(name_space, "org.freedesktop.appearance") == 0 && g_strcmp0(key, "color-scheme") == 0) {
    apply_color_scheme(value);
  }
  g_variant_unref(value);
}

void on_session_bus(GObject*, GAsyncResult* result, gpointer) {
  GDBusConnection* bus = g_bus_get_finish(result, nullptr);
  if (bus == nullptr) return;
  constexpr const char* kPortal = "org.freedesktop.portal.Desktop";
  constexpr const char* kPath = "/org/freedesktop/portal/desktop";
  constexpr const char* kSettings = "org.freedesktop.portal.Settings";
  g_dbus_connection_signal_subscribe(bus, kPortal, kSettings, "SettingChanged", kPath, nullptr,
                                     G_DBUS_SIGNAL_FLAGS_NONE, on_setting_changed, nullptr, nullptr);
  g_dbus_connection_call(bus, kPortal, kPath, kSettings, "Read",
                         g_variant_new("(ss)", "org.freedesktop.appearance", "color-scheme"), G_VARIANT_TYPE("(v)"),
                         G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, on_color_scheme_read, nullptr);
  // The connection stays open for the process's lifetime, for the change signal.
}

void follow_system_color_scheme() {
  if (std::getenv("DBUS_SESSION_BUS_ADDRESS") == nullptr) return;
  g_bus_get(G_BUS_TYPE_SESSION, nullptr, on_session_bus, nullptr);
}

}  // namespace

Application::Application(std::shared_ptr<State> state) : state_(std::move(state)) {}

Application::~Application() = default;

base::Result<std::unique_ptr<Application>> Application::create(Options options, Context context) {
  // WebKit opens an unauthenticated inspector listener whenever these are set, even without automation;
  // through it any local user could run scripts in the page and so every command.
  unsetenv("WEBKIT_INSPECTOR_HTTP_SERVER");
  if (!options.automation) {
    unsetenv("WEBKIT_INSPECTOR_SERVER");
  } else {
    const char* address = std::getenv("WEBKIT_INSPECTOR_SERVER");
    if (address == nullptr || !std::string_view(address).starts_with("127.0.0.1:")) {
      return base::fail(base::ErrorKind::invalid_input,
                        "--automation needs WebKitWebDriver's inspector address on 127.0.0.1");
    }
  }
  if (!gtk_init_check(nullptr, nullptr)) return base::fail(base::ErrorKind::unreachable, "Cannot open the display");

  auto state = std::make_shared<State>();
  state->options = options;
  state->context = std::move(context);
  state->self = state;
  return std::unique_ptr<Application>(new Application(std::move(state)));
}

int Application::run(ipc::CallHandler& handler) {
  State* state = state_.get();
  state->handler = &handler;

  WebKitWebContext* context = webkit_web_context_get_default();
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  for (const char* scheme : {"plovik", "ipc", kLocalFileScheme}) {
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme);
  }
  webkit_web_context_register_uri_scheme(context, "plovik", serve_page, state, nullptr);
  webkit_web_context_register_uri_scheme(context, "ipc", serve_ipc, state, nullptr);
  webkit_web_context_register_uri_scheme(context, kLocalFileScheme, serve_local_file, state, nullptr);
  if (state->options.automation) {
    webkit_web_context_set_automation_allowed(context, TRUE);
    g_signal_connect(context, "automation-started", G_CALLBACK(on_automation_started), state);
  }

  std::string media_base = state->context.media ? state->context.media->url("") : std::string();
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  const char* allowed[] = {"plovik://localhost/*", nullptr};
  WebKitUserScript* script =
      webkit_user_script_new(bridge_script(state->context.key, media_base).c_str(),
                             WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allowed, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);

  GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager",
                                            content, "is-controlled-by-automation",
                                            state->options.automation ? TRUE : FALSE, nullptr));
  g_object_unref(content);
  state->view = WEBKIT_WEB_VIEW(view);
  state->views[state->view_id] = state->view;
  state->pages[state->view_id] = PageMessages::follow(state->view);
  WebKitSettings* settings = webkit_web_view_get_settings(state->view);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), state);
  g_signal_connect(view, "button-press-event", G_CALLBACK(on_button_press), state);
  g_signal_connect(view, "context-menu", G_CALLBACK(on_context_menu), nullptr);
  g_signal_connect(view, "close", G_CALLBACK(on_view_close), state);
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), state);
  install_file_drops(state, view);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  state->window = window;
  gtk_widget_set_name(window, "main");
  gtk_window_set_title(GTK_WINDOW(window), "Plovik");
  gtk_window_set_default_size(GTK_WINDOW(window), kDefaultWidth, kDefaultHeight);
  GdkGeometry hints{};
  hints.min_width = kMinimumWidth;
  hints.min_height = kMinimumHeight;
  gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &hints, GDK_HINT_MIN_SIZE);
  // With client-side decorations the hints also count GTK's invisible resize margins; the page itself must
  // keep at least the minimum size.
  gtk_widget_set_size_request(view, kMinimumWidth, kMinimumHeight);
  // An empty title bar widget turns the system title bar off while GTK keeps its own resize edges and
  // shadow; the interface draws the title bar and caption buttons.
  GtkWidget* titlebar = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
  GtkCssProvider* css = gtk_css_provider_new();
  gtk_css_provider_load_from_data(
      css, "* { min-height: 0; padding: 0; margin: 0; border: 0; background: none; box-shadow: none; }", -1, nullptr);
  gtk_style_context_add_provider(gtk_widget_get_style_context(titlebar), GTK_STYLE_PROVIDER(css),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(css);
  gtk_window_set_titlebar(GTK_WINDOW(window), titlebar);
  set_icon(GTK_WINDOW(window));
  g_signal_connect(window, "delete-event", G_CALLBACK(on_delete), state);
  g_signal_connect(window, "configure-event", G_CALLBACK(on_configure), state);
  g_signal_connect(window, "window-state-event", G_CALLBACK(on_window_state), state);
  g_signal_connect(window, "focus-in-event", G_CALLBACK(on_focus_in), state);
  g_signal_connect(window, "destroy", G_CALLBACK(on_window_destroy), state);
  gtk_container_add(GTK_CONTAINER(window), view);

  follow_system_color_scheme();
  webkit_web_view_load_uri(state->view, kPageUrl);
  gtk_widget_show_all(window);
  gtk_widget_grab_focus(view);
  gtk_main();
  state->handler = nullptr;
  return 0;
}

void Application::set_window_events(WindowEvents events) { state_->events = std::move(events); }

void Application::bring_forward() const {
  run_on_main_thread([weak = std::weak_ptr<State>(state_)] {
    auto state = weak.lock();
    if (!state || state->window == nullptr) return;
    gtk_window_deiconify(GTK_WINDOW(state->window));
    gtk_window_present(GTK_WINDOW(state->window));
  });
}

void Application::emit(std::string_view name, std::string payload_json) const {
  std::string script = "window.__PLOVIK_IPC__&&window.__PLOVIK_IPC__._emit(" + js_string(name) + "," +
                       js_string(payload_json) + ")";
  run_on_main_thread([weak = std::weak_ptr<State>(state_), script = std::move(script)] {
    auto state = weak.lock();
    if (!state) return;
    for (const auto& [id, view] : state->views) state->evaluate(view, script);
  });
}

}  // namespace webview
