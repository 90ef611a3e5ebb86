#include "ipc/channel.h"

#include <algorithm>
#include <charconv>
#include <utility>

namespace ipc {

base::Result<std::uint32_t> parse_channel_reference(std::string_view reference) {
  auto invalid = [&] {
    return base::fail(base::ErrorKind::invalid_input, "Invalid channel reference: " + std::string(reference));
  };
  if (!reference.starts_with(kChannelPrefix)) return invalid();
  std::string_view digits = reference.substr(kChannelPrefix.size());
  std::uint32_t id = 0;
  auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), id);
  if (digits.empty() || error != std::errc() || end != digits.data() + digits.size()) return invalid();
  return id;
}

Channel::Channel(std::shared_ptr<MessageSink> sink, std::uint32_t id) : state_(std::make_shared<State>()) {
  state_->sink = std::move(sink);
  state_->id = id;
}

base::Status Channel::post(MessageSink::Kind kind, std::string data) {
  if (state_->ended.load()) return base::fail(std::string(kChannelClosedMessage));
  std::uint64_t index = state_->next_index.fetch_add(1);
  if (!state_->sink->post(state_->id, index, kind, std::move(data))) return base::fail(std::string(kPageGoneMessage));
  return {};
}

base::Status Channel::send_json(std::string json_text) { return post(MessageSink::Kind::json, std::move(json_text)); }

base::Status Channel::send_bytes(std::string bytes) { return post(MessageSink::Kind::bytes, std::move(bytes)); }

void Channel::end() noexcept {
  if (state_->ended.exchange(true)) return;
  // Messages sent concurrently with end() may take an index after the end's; the page drops them.
  std::uint64_t index = state_->next_index.fetch_add(1);
  try {
    // An end the page can no longer receive has nothing left to close.
    (void)state_->sink->post(state_->id, index, MessageSink::Kind::end, std::string());
  } catch (...) {
    // Out of memory: the page keeps the channel until it reloads.
  }
}

Channel CallChannels::open(std::uint32_t id) {
  std::lock_guard lock(mutex_);
  auto found = std::find_if(channels_.begin(), channels_.end(), [id](const Channel& channel) { return channel.id() == id; });
  if (found != channels_.end()) return *found;
  Channel channel(sink_, id);
  // A channel first named after the answer gets its end at once, so the page lets it go too.
  if (closed_) channel.end();
  channels_.push_back(channel);
  return channel;
}

void CallChannels::close() noexcept {
  // Ends are posted under the lock: posting never waits. The list stays, so a later open of the same id
  // gets the ended channel, not a second numbering.
  std::lock_guard lock(mutex_);
  closed_ = true;
  for (Channel& channel : channels_) {
    if (!channel.outlives_call()) channel.end();
  }
}

}  // namespace ipc
