/*
 * Ties one page call to its reply and its channels. The call and the reply share one set of
 * channels, which lets the answer end them.
 */
#include "ipc/call.h"

#include <utility>

namespace ipc {

Call::Call(std::string command, std::string arguments, std::string call_id, AnswerSink sink,
           std::shared_ptr<MessageSink> messages, const std::vector<std::uint32_t>& passed)
    : command_(std::move(command)),
      arguments_(std::move(arguments)),
      call_id_(std::move(call_id)),
      channels_(messages ? std::make_shared<CallChannels>(std::move(messages)) : nullptr),
      reply_(std::move(sink), channels_) {
  if (channels_) {
    // Opened up front, so that a channel the command never asks for is still ended with the
    // answer.
    for (std::uint32_t id : passed) (void)channels_->open(id);
  }
}

base::Result<Channel> Call::channel(std::string_view reference) const {
  auto id = parse_channel_reference(reference);
  if (!id) return base::fail(id.error());
  if (!channels_) return base::fail(base::ErrorKind::invalid_input, "The call has no page to open a channel to");
  return channels_->open(*id);
}

}  // namespace ipc
