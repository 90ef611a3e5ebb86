#pragma once
/// One IPC call as the window delivers it: the command name, the argument text, the reply and the channels
/// the calling page passed. The window builds calls and hands them to a `CallHandler`; the command
/// dispatcher is one. Nothing here knows the window or the commands.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "ipc/channel.h"
#include "ipc/reply.h"

namespace ipc {

class Call {
 public:
  /// A call from the page behind `messages`, whose arguments name the channels `passed`. Those channels
  /// are ended when the call is answered, whether the command opened them or not. Without `messages` the
  /// call has no page, and every channel reference is refused.
  Call(std::string command, std::string arguments, std::string call_id, AnswerSink sink,
       std::shared_ptr<MessageSink> messages = nullptr, const std::vector<std::uint32_t>& passed = {});

  /// The command name as sent.
  const std::string& command() const { return command_; }
  /// The arguments as sent: the JSON text of one object, or empty when the page passed none.
  const std::string& arguments() const { return arguments_; }
  /// Moves the argument text out, for a reader that keeps it.
  std::string take_arguments() { return std::move(arguments_); }
  /// The page's id of the call, for logs.
  const std::string& call_id() const { return call_id_; }
  Reply& reply() { return reply_; }

  /// The channel a reference string in the arguments stands for, bound to the calling page and ended
  /// with the call's answer. Fails with invalid_input for a text that is no channel reference, and when
  /// the call has no page.
  base::Result<Channel> channel(std::string_view reference) const;

 private:
  std::string command_;
  std::string arguments_;
  std::string call_id_;
  std::shared_ptr<CallChannels> channels_;
  Reply reply_;
};

/// Takes the calls of a window. `handle` runs on the main thread and must return quickly: slow work moves
/// to a worker thread together with the call's reply. An exception escaping `handle` drops the call, which
/// answers the generic failure.
class CallHandler {
 public:
  virtual ~CallHandler() = default;
  virtual void handle(Call call) = 0;
};

}  // namespace ipc
