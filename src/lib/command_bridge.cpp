#include "lib/command_bridge.h"

#include <utility>

namespace lib {

namespace {

/// A page channel as the commands see it.
class PageChannel : public commands::Channel {
 public:
  explicit PageChannel(webview::Channel channel) : channel_(std::move(channel)) {}

  // A send fails when the channel was ended or its page reloaded, navigated away or lost its web view.
  base::Status send_json(std::string json_text) override {
    return sent(channel_.send_json(std::move(json_text)));
  }
  base::Status send_bytes(std::string bytes) override { return sent(channel_.send_bytes(std::move(bytes))); }
  void end() override { channel_.end(); }

 private:
  base::Status sent(bool delivered) const {
    if (delivered) return {};
    return base::fail(channel_.ended() ? webview::kChannelClosedMessage : webview::kPageGoneMessage);
  }

  webview::Channel channel_;
};

}  // namespace

void DispatchingHandler::handle(webview::Call call) {
  // The page's reply is move-only and the dispatcher's sink is copyable, so the sink shares it.
  auto page_reply = std::make_shared<webview::Reply>(std::move(call.reply()));
  commands::Reply reply([page_reply](commands::Answer answer) {
    switch (answer.kind) {
      case commands::AnswerKind::json: page_reply->resolve_json(std::move(answer.body)); break;
      case commands::AnswerKind::bytes: page_reply->resolve_bytes(std::move(answer.body)); break;
      case commands::AnswerKind::rejection: page_reply->reject_json(std::move(answer.body)); break;
    }
  });
  auto shared_call = std::make_shared<webview::Call>(std::move(call));
  commands::CallContext context{[shared_call](std::string_view reference) -> std::shared_ptr<commands::Channel> {
    auto channel = shared_call->channel(reference);
    if (!channel) return nullptr;
    return std::make_shared<PageChannel>(std::move(*channel));
  }};
  dispatcher_.dispatch(shared_call->command(), shared_call->args_json(), std::move(reply), std::move(context));
}

}  // namespace lib
