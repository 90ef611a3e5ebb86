#pragma once
/// One IPC call as a command sees it: the command name, the argument object, the reply, the managed state
/// objects and the channels the calling page passed. The call, its reply and its channels are the IPC
/// contract's own (ipc/call.h); this adds what the dispatcher knows.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>
#include "base/result.h"

#include "ipc/call.h"
#include "commands/state_registry.h"

namespace commands {

using ipc::Answer;
using ipc::AnswerKind;
using ipc::Channel;
using ipc::generic_failure;
using ipc::log_unexpected;
using ipc::Reply;

/// What an argument reader may ask of the call besides its arguments: the channels its page passed.
using CallContext = ipc::Call;

class Call {
 public:
  /// `command` is the table's name of the command (it outlives the call).
  Call(std::string_view command, ipc::Call call, std::shared_ptr<const StateRegistry> states)
      : command_(command),
        arguments_text_(call.take_arguments()),
        call_(std::move(call)),
        states_(std::move(states)) {}

  std::string_view command() const { return command_; }
  Reply& reply() { return call_.reply(); }
  const CallContext& context() const { return call_; }
  const StateRegistry& states() const { return *states_; }

  /// The argument object, parsed on first use; a missing or empty text is {}. Fails with the reader's
  /// reason when the text is not one JSON object.
  tl::expected<const nlohmann::json*, std::string> arguments();

  /// The argument object's text as the page sent it, for readers whose results depend on members the
  /// parsed object no longer shows (a repeated key keeps only its later value there).
  std::string_view arguments_text() const { return arguments_text_; }

 private:
  std::string_view command_;
  std::string arguments_text_;
  std::optional<nlohmann::json> arguments_;
  ipc::Call call_;
  std::shared_ptr<const StateRegistry> states_;
};

}  // namespace commands
