#pragma once
/// The one way other threads reach the GTK main thread.

#include <functional>

namespace webview {

/// Runs `task` on the GTK main thread after the tasks posted before it. Callable from any thread, the main
/// thread included (the task then runs on a later turn of the loop, never inside the caller). An exception
/// escaping the task is logged and dropped. Tasks still queued when the loop stops never run.
void run_on_main_thread(std::function<void()> task);

}  // namespace webview
