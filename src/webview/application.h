#pragma once
/// The program's window: window "main" with the embedded interface under `plovik://localhost/`, the
/// command bridge over the `ipc://` scheme, events to the page, and WebDriver automation.

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/result.h"
#include "ipc/call.h"
#include "webview/context.h"

namespace webview {

struct Options {
  /// Started by WebKitWebDriver with "--automation": the main web view is handed to the session.
  bool automation = false;
};

class Application {
 public:
  /// Prepares the process for the window. Without automation the inherited WebKit inspector variables are
  /// removed, so no inspector port can open; with it, only a 127.0.0.1 inspector address is accepted.
  /// Then GTK starts without seeing the program's arguments. Call once, on the thread that will run the
  /// loop, before any other thread that reads the environment starts. The window is then built from
  /// `context`. Fails when no display can be opened.
  static base::Result<std::unique_ptr<Application>> create(Options options, Context context);
  ~Application();
  Application(const Application&) = delete;
  Application& operator=(const Application&) = delete;

  /// Opens window "main" with the page and runs the main loop until the window is destroyed; `handler`
  /// answers every page command meanwhile. Returns the process exit code.
  int run(ipc::CallHandler& handler);

  /// What the program does on the main window's events; both run on the main thread.
  struct WindowEvents {
    std::function<void()> focused;    ///< the window gained the focus
    std::function<void()> destroyed;  ///< the window was destroyed
  };
  /// Call before `run`.
  void set_window_events(WindowEvents events);

  /// Un-minimises, shows and focuses the main window. Callable from any thread; never waits for the main
  /// thread; does nothing when no window is open.
  void bring_forward() const;

  /// Sends event `name` with JSON `payload` to every web view. Callable from any thread; dropped when no
  /// window is open.
  void emit(std::string_view name, std::string payload_json) const;

  struct State;

 private:
  explicit Application(std::shared_ptr<State> state);
  std::shared_ptr<State> state_;
};

}  // namespace webview
