#include "webview/main_thread.h"

#include <cstdio>
#include <exception>

#include <glib.h>

namespace webview {
namespace {

gboolean run_task(gpointer data) {
  auto* task = static_cast<std::function<void()>*>(data);
  try {
    (*task)();
  } catch (const std::exception& error) {
    std::fprintf(stderr, "plovik: main-thread task failed: %s\n", error.what());
  } catch (...) {
    std::fprintf(stderr, "plovik: main-thread task failed\n");
  }
  return G_SOURCE_REMOVE;
}

void delete_task(gpointer data) { delete static_cast<std::function<void()>*>(data); }

}  // namespace

void run_on_main_thread(std::function<void()> task) {
  // Idle sources of one priority are dispatched in the order they were added, which keeps posts FIFO.
  g_idle_add_full(G_PRIORITY_DEFAULT, run_task, new std::function<void()>(std::move(task)), delete_task);
}

}  // namespace webview
