#pragma once
/// Channel messages to the page shown in one web view. Every call is bound to the page load that made it;
/// its channel messages reach that page only, and a send fails at once once the view reloaded, navigated
/// away or was destroyed, so a sender learns the page is gone without waiting for the main thread.
///
/// JSON messages and ends are handed to the page as small scripts. Bytes are never written into a script:
/// they are held here under a number, the page is told the number, and it pulls them through the IPC scheme
/// (`kPulledMessagePath` followed by the number), which hands it the bytes as they are.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "ipc/channel.h"
#include "webview/bridge.h"

typedef struct _WebKitWebView WebKitWebView;

namespace webview {

/// The path under the IPC scheme at which the page pulls a held bytes message.
inline constexpr std::string_view kPulledMessagePath = "message/";

class PageMessages {
 public:
  /// Follows `view`'s committed page loads and its destruction. Main thread, before the view loads its
  /// first page.
  static std::shared_ptr<PageMessages> follow(WebKitWebView* view);

  /// The sink for a call made by the page the view shows now. Main thread.
  std::shared_ptr<ipc::MessageSink> current_page() const;

  /// Takes the held bytes message whose number is `number` (decimal text), for the page shown now; none
  /// when no such message is held. Each message is taken once; messages of earlier page loads are dropped
  /// when a new load commits. Main thread.
  std::optional<std::string> take_bytes(std::string_view number) const;

  struct View;
  explicit PageMessages(std::shared_ptr<View> view) : view_(std::move(view)) {}

 private:
  std::shared_ptr<View> view_;
};

}  // namespace webview
