// The window operations the page calls: minimise, maximise, close, destroy, move by dragging, title and
// zoom.

#include <cmath>

#include "webview/application_internal.h"
#include "webview/main_thread.h"

namespace webview {

// The request is finished exactly once on each path, so a branch that refuses must return before
// the shared answer at its end.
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
    // The reply goes out before the close request, which may end the window and the page waiting
    // for it.
    answer("null");
    gtk_window_close(window);
  } else if (operation == "destroy") {
    answer("null");
    // The task holds a weak pointer, so it does not keep the state alive and does nothing once the
    // state is gone.
    run_on_main_thread([weak = state.self] {
      if (auto locked = weak.lock()) locked->destroy_window();
    });
  } else if (operation == "start_dragging") {
    // GTK needs the button, root position and time of the press that began the drag. Before any
    // press was recorded no move starts, yet the page still gets its answer.
    if (state.press.valid) {
      gtk_window_begin_move_drag(window, state.press.button, state.press.x_root, state.press.y_root, state.press.time);
    }
    answer("null");
  } else if (operation == "set_title" || operation == "set_zoom") {
    // A body that could not be parsed fails is_object() in either branch and is refused there.
    nlohmann::json args = request_arguments(body);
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
      // A factor of 1.5 or 1 passes; 0 and -1 are refused before they reach the web view.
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

}  // namespace webview
