#pragma once
/// One IPC call as a command sees it: the command name, the argument object, the reply, the managed state
/// objects and what the calling window offers (channels).

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

#include "base/result.h"
#include "commands/reply.h"
#include "commands/state_registry.h"

namespace commands {

/// A stream of messages from a running command to the page (listing updates, progress, terminal output).
/// The web-view layer implements it; messages arrive in the order they were sent.
class Channel {
 public:
  virtual ~Channel() = default;
  /// Sends one JSON message. Fails when the page can no longer receive it (reloaded, closed).
  [[nodiscard]] virtual base::Status send_json(std::string json_text) = 0;
  /// Sends one binary message.
  [[nodiscard]] virtual base::Status send_bytes(std::string bytes) = 0;
  /// Closes the stream after every message sent before. Later calls do nothing.
  virtual void end() = 0;
};

/// Turns the reference string of a channel argument into the channel, or null when the text names none.
using ChannelOpener = std::function<std::shared_ptr<Channel>(std::string_view reference)>;

/// What the web-view layer hands over with each call besides its name, arguments and reply.
struct CallContext {
  ChannelOpener open_channel;
};

class Call {
 public:
  Call(std::string_view command, std::string arguments_text, Reply reply, CallContext context,
       std::shared_ptr<const StateRegistry> states)
      : command_(command),
        arguments_text_(std::move(arguments_text)),
        reply_(std::move(reply)),
        context_(std::move(context)),
        states_(std::move(states)) {}

  std::string_view command() const { return command_; }
  Reply& reply() { return reply_; }
  const CallContext& context() const { return context_; }
  const StateRegistry& states() const { return *states_; }

  /// The argument object, parsed on first use; a missing or empty text is {}. Fails with the reader's
  /// reason when the text is not one JSON object.
  tl::expected<const nlohmann::json*, std::string> arguments();

 private:
  std::string_view command_;
  std::string arguments_text_;
  std::optional<nlohmann::json> arguments_;
  Reply reply_;
  CallContext context_;
  std::shared_ptr<const StateRegistry> states_;
};

}  // namespace commands
