/*
 * Carries the outcome of one call to its sink at most once. The answering methods build an Answer
 * and hand it to send, which empties the reply, closes the channels and then calls the sink. An
 * empty sink_ is the shared sign that nothing is owed: answered, moved-from and default-made
 * replies all look the same. The destructor and move assignment go by it when they decide whether
 * the generic failure must still be sent.
 */
#include "ipc/reply.h"

#include <cstdio>
#include <exception>
#include <utility>

#include "base/json_write.h"
#include "ipc/channel.h"

namespace ipc {

failure::Failure generic_failure() {
  return failure::Failure{failure::FailureKind::other, std::nullopt, std::string(kGenericFailureMessage)};
}

void log_unexpected(std::string_view what, std::string_view detail) noexcept {
  std::fprintf(stderr, "%.*s stopped unexpectedly: %.*s\n", static_cast<int>(what.size()), what.data(),
               static_cast<int>(detail.size()), detail.data());
}

Reply::Reply(AnswerSink sink, std::shared_ptr<CallChannels> channels)
    : sink_(std::move(sink)), channels_(std::move(channels)) {}

// A moved-from std::function is left in an unspecified state, so exchange empties the source;
// otherwise its destructor could answer too.
Reply::Reply(Reply&& other) noexcept
    : sink_(std::exchange(other.sink_, nullptr)), channels_(std::move(other.channels_)) {}

Reply& Reply::operator=(Reply&& other) noexcept {
  if (this != &other) {
    // The overwritten call must be answered while its own sink is still held.
    answer_if_pending();
    sink_ = std::exchange(other.sink_, nullptr);
    channels_ = std::move(other.channels_);
  }
  return *this;
}

Reply::~Reply() { answer_if_pending(); }

void Reply::answer_if_pending() noexcept {
  if (!sink_) return;
  try {
    send(Answer{AnswerKind::rejection, failure::serialize(generic_failure())});
  } catch (...) {
    // Building the answer can only fail for lack of memory; the sink is dropped unanswered then.
    sink_ = nullptr;
    channels_ = nullptr;
  }
}

void Reply::answer_json(std::string json_text) { send(Answer{AnswerKind::json, std::move(json_text)}); }

void Reply::answer_bytes(std::string bytes) { send(Answer{AnswerKind::bytes, std::move(bytes)}); }

void Reply::reject(const failure::Failure& failure) {
  if (sink_) send(Answer{AnswerKind::rejection, failure::serialize(failure)});
}

void Reply::reject_message(std::string_view message) {
  if (!sink_) return;
  std::string body;
  base::append_json_string(body, message);
  send(Answer{AnswerKind::rejection, std::move(body)});
}

void Reply::send(Answer answer) noexcept {
  // Both members are emptied before anything runs, so a sink that calls back into this reply finds
  // it already answered.
  AnswerSink sink = std::exchange(sink_, nullptr);
  std::shared_ptr<CallChannels> channels = std::move(channels_);
  if (!sink) return;
  // The ends go out before the answer, so the page has every channel's last index when its call settles.
  if (channels) channels->close();
  // An exception leaving this noexcept function would end the process.
  try {
    sink(std::move(answer));
  } catch (const std::exception& error) {
    log_unexpected("reply", error.what());
  } catch (...) {
    log_unexpected("reply", "unknown exception");
  }
}

}  // namespace ipc
