#pragma once
/// What the parts of the window share: the state of the one application, the answers of its URI schemes,
/// and the pieces `Application::run` puts together. Everything here runs on the main thread unless it says
/// otherwise.

#include <cstdint>
#include <cstdio>
#include <exception>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <nlohmann/json.hpp>

#include "webview/application.h"
#include "webview/context.h"
#include "webview/page_messages.h"

namespace webview {

inline constexpr const char* kPageOrigin = "plovik://localhost";
inline constexpr const char* kPageUrl = "plovik://localhost/";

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

/// `text` as a JSON (and so JavaScript) string literal.
std::string js_string(std::string_view text);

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
  struct {
    GdkDragContext* context = nullptr;  // the page's own drag while WebKit runs it; held
    bool ended = false;                 // the page's drag of the press `ended_press` has ended
    guint32 ended_press = 0;
  } page_drag;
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

using State = Application::State;

// Answers of the URI schemes (scheme_response.cpp).
struct Header {
  const char* name;
  std::string value;
};
void finish(WebKitURISchemeRequest* request, int status, const char* content_type, const std::string& body,
            const std::vector<Header>& headers);
/// Every answer of the IPC scheme may be read by the page origin, and only by it.
void finish_ipc(WebKitURISchemeRequest* request, int status, const char* content_type, const std::string& body);
/// The request's whole body; empty when it has none.
std::string read_body(WebKitURISchemeRequest* request);
/// The JSON arguments of a request body; a text that is not JSON, or is nested deeper than any reader of
/// outside JSON accepts, gives a discarded value, which no operation takes.
nlohmann::json request_arguments(const std::string& body);

// The three URI schemes; `data` is the `State`.
void serve_page(WebKitURISchemeRequest* request, gpointer data);        // page_scheme.cpp
void serve_ipc(WebKitURISchemeRequest* request, gpointer data);         // ipc_scheme.cpp
void serve_local_file(WebKitURISchemeRequest* request, gpointer data);  // local_file_scheme.cpp

/// The window operations the page calls as "ipc://localhost/window/<operation>" (window_operations.cpp).
void window_operation(State& state, std::string_view operation, const std::string& body,
                      WebKitURISchemeRequest* request);

/// Connects the web view's and the window's signals to `state` (window_signals.cpp).
void connect_view_signals(State* state, GtkWidget* view);
void connect_window_signals(State* state, GtkWidget* window);

/// Reports drops of files from other programs on `view` to the page (drop_target.cpp).
void install_file_drops(State* state, GtkWidget* view);
/// Keeps the drag WebKit runs for the page in `state.page_drag`, so that a drag out can take its place
/// (drag_out.cpp).
void watch_page_drags(State* state, GtkWidget* view);

/// Lets WebKitWebDriver drive the main web view (automation.cpp).
void allow_automation(State* state, WebKitWebContext* context);

/// Follows the desktop's light/dark setting (color_scheme.cpp).
void follow_system_color_scheme();

}  // namespace webview
