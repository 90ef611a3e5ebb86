#pragma once
/// The program's window: window "main" with the embedded interface under `plovik://localhost/`, the
/// command bridge over the `ipc://` scheme, events to the page, and WebDriver automation.

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "ipc/call.h"
#include "webview/context.h"

typedef struct _GtkWindow GtkWindow;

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

  /// The main window, owner of the menus and dialogs the program's shell actions show; null when none is
  /// open. Main thread only.
  GtkWindow* main_window() const;

  /// Runs `task` on the main thread with the main window, the parent of a dialog the desktop shows for the
  /// program (null when no window is open). Callable from any thread; never waits; `task` is dropped
  /// without running when the main loop has ended.
  void with_main_window(std::function<void(GtkWindow* window)> task) const;

  /// Sends event `name` with JSON `payload` to every web view. Callable from any thread; dropped when no
  /// window is open.
  void emit(std::string_view name, std::string payload_json) const;

  /// The most items one drag out of the window carries.
  static constexpr std::size_t kMaxDragItems = 10'000;

  /// What a drag out of the window ended in: true only when the drop was a move and the drop target asked
  /// for the originals to be deleted (a request only: the caller decides what becomes of them); false for a
  /// copy, a refused or cancelled drop, or a target that moved the items itself without asking. Or the
  /// reason it could not run.
  using DragAnswer = std::function<void(base::Result<bool> moved)>;

  /// Drags `paths` (absolute local paths, in order) out of the main web view as a "text/uri-list" drag
  /// offering a copy, and a move when `allow_move`, while the pointer's button that began it is still down
  /// over the window. `answer` runs once, on the main thread, after the drop or the cancel; it runs at once
  /// with false when no button is down any more (the user let go before the drag could start), and with a
  /// failure for more than `kMaxDragItems` paths, a path that is not absolute, no open window, or a drag
  /// that cannot start. Callable from any thread; never waits for the main thread.
  void start_native_drag(std::vector<std::string> paths, bool allow_move, DragAnswer answer) const;

  struct State;

 private:
  explicit Application(std::shared_ptr<State> state);
  std::shared_ptr<State> state_;
};

}  // namespace webview
