#pragma once
/// Connects the window's command bridge to the command dispatcher: each page call becomes one dispatched
/// call, its answer goes back through the page's reply, and channel arguments open the page's channels.

#include <memory>

#include "commands/dispatcher.h"
#include "webview/bridge.h"

namespace lib {

class DispatchingHandler : public webview::CommandHandler {
 public:
  /// `dispatcher` must outlive the handler.
  explicit DispatchingHandler(const commands::Dispatcher& dispatcher) : dispatcher_(dispatcher) {}

  /// Runs on the main thread and returns at once; task commands answer later from their pool thread.
  void handle(webview::Call call) override;

 private:
  const commands::Dispatcher& dispatcher_;
};

}  // namespace lib
