#pragma once
/// Channel messages to the page shown in one web view. Every call is bound to the page load that made it;
/// its channel messages reach that page only, and a send fails at once once the view reloaded, navigated
/// away or was destroyed, so a sender learns the page is gone without waiting for the main thread.

#include <memory>

#include "ipc/channel.h"
#include "webview/bridge.h"

typedef struct _WebKitWebView WebKitWebView;

namespace webview {

class PageMessages {
 public:
  /// Follows `view`'s committed page loads and its destruction. Main thread, before the view loads its
  /// first page.
  static std::shared_ptr<PageMessages> follow(WebKitWebView* view);

  /// The sink for a call made by the page the view shows now. Main thread.
  std::shared_ptr<ipc::MessageSink> current_page() const;

  struct View;
  explicit PageMessages(std::shared_ptr<View> view) : view_(std::move(view)) {}

 private:
  std::shared_ptr<View> view_;
};

}  // namespace webview
