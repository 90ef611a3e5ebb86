#include "webview/bridge.h"

#include <charconv>
#include <utility>

#include "base/json_write.h"

namespace webview {

Reply::Reply(std::unique_ptr<AnswerSink> sink) : sink_(std::move(sink)) {}

Reply& Reply::operator=(Reply&& other) noexcept {
  if (this != &other) {
    reject_unanswered();
    sink_ = std::move(other.sink_);
  }
  return *this;
}

Reply::~Reply() { reject_unanswered(); }

void Reply::reject_unanswered() {
  if (!sink_) return;
  std::string body = base::JsonWriter()
                         .begin_object()
                         .key("kind").value("other")
                         .key("service").null()
                         .key("message").value(kNoAnswerMessage)
                         .end_object()
                         .take();
  send(Answer{Answer::Kind::failure, std::move(body)});
}

void Reply::send(Answer answer) {
  if (!sink_) return;
  std::unique_ptr<AnswerSink> sink = std::move(sink_);
  sink->send(std::move(answer));
}

void Reply::resolve_json(std::string json) { send(Answer{Answer::Kind::json, std::move(json)}); }
void Reply::resolve_bytes(std::string bytes) { send(Answer{Answer::Kind::bytes, std::move(bytes)}); }
void Reply::reject_json(std::string json) { send(Answer{Answer::Kind::failure, std::move(json)}); }

void Reply::reject_text(std::string_view message) {
  std::string body;
  base::append_json_string(body, message);
  send(Answer{Answer::Kind::failure, std::move(body)});
}

Channel::Channel(std::shared_ptr<MessageSink> sink, std::uint32_t id) : state_(std::make_shared<State>()) {
  state_->sink = std::move(sink);
  state_->id = id;
}

void PageLoads::committed() {
  if (load_.load() != kGone) load_.fetch_add(1);
}

void PageLoads::view_gone() { load_.store(kGone); }

bool Channel::post(MessageSink::Kind kind, std::string data) {
  if (state_->ended.load()) return false;
  std::uint64_t index = state_->next_index.fetch_add(1);
  return state_->sink->post(state_->id, index, kind, std::move(data));
}

bool Channel::send_json(std::string json) { return post(MessageSink::Kind::json, std::move(json)); }
bool Channel::send_bytes(std::string bytes) { return post(MessageSink::Kind::bytes, std::move(bytes)); }

void Channel::end() {
  if (state_->ended.exchange(true)) return;
  // Messages sent concurrently with end() may take an index after the end's; the page drops them.
  std::uint64_t index = state_->next_index.fetch_add(1);
  // An end the page can no longer receive has nothing left to close.
  (void)state_->sink->post(state_->id, index, MessageSink::Kind::end, std::string());
}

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

Call::Call(std::string command, std::string args_json, std::string call_id, Reply reply,
           std::shared_ptr<MessageSink> messages)
    : command_(std::move(command)),
      args_json_(std::move(args_json)),
      call_id_(std::move(call_id)),
      reply_(std::move(reply)),
      messages_(std::move(messages)) {}

base::Result<Channel> Call::channel(std::string_view reference) const {
  auto id = parse_channel_reference(reference);
  if (!id) return base::fail(id.error());
  return Channel(messages_, *id);
}

RefusalKind check_ipc_request(std::string_view method, const char* origin, const char* key,
                              std::string_view expected_key) {
  if (method != "POST") return RefusalKind::method;
  if (origin == nullptr || std::string_view(origin) != "plovik://localhost") return RefusalKind::origin;
  if (key == nullptr || expected_key.empty()) return RefusalKind::key;
  std::string_view given(key);
  if (given.size() != expected_key.size()) return RefusalKind::key;
  unsigned char difference = 0;
  for (size_t i = 0; i < given.size(); ++i) {
    difference |= static_cast<unsigned char>(given[i] ^ expected_key[i]);
  }
  return difference == 0 ? RefusalKind::none : RefusalKind::key;
}

}  // namespace webview
