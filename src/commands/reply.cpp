/*
 * Delivers the answer of one call through its sink. The sink doubles as the state: while it is set
 * the call is open, and sending empties it, so later answers do nothing. Destroying or overwriting
 * an open reply sends the generic failure, and an exception thrown by the sink is logged, not
 * passed on.
 */
#include "commands/reply.h"

#include <cstdio>
#include <exception>
#include <utility>

#include "base/json_write.h"

namespace commands {

failure::Failure unexpected_failure() {
  return failure::Failure{failure::FailureKind::other, std::nullopt, std::string(kUnexpectedFailureMessage)};
}

void log_unexpected(std::string_view what, std::string_view detail) noexcept {
  // The precision argument bounds each text, since a `string_view` need not end in a null
  // character.
  std::fprintf(stderr, "%.*s stopped unexpectedly: %.*s\n", static_cast<int>(what.size()), what.data(),
               static_cast<int>(detail.size()), detail.data());
}

Reply::Reply(Reply&& other) noexcept : sink_(std::exchange(other.sink_, nullptr)) {}

Reply& Reply::operator=(Reply&& other) noexcept {
  if (this != &other) {
    // The call this reply still holds is answered before its sink is overwritten; otherwise it
    // would stay open.
    answer_if_pending();
    sink_ = std::exchange(other.sink_, nullptr);
  }
  return *this;
}

Reply::~Reply() { answer_if_pending(); }

void Reply::answer_if_pending() noexcept {
  if (sink_) {
    try {
      send(Answer{AnswerKind::rejection, failure::serialize(unexpected_failure())});
    } catch (...) {
      // Building the answer can only fail for lack of memory; the sink is dropped unanswered then.
      sink_ = nullptr;
    }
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
  // Emptied before the call, so an answer given from within the sink finds nothing to send.
  ReplySink sink = std::exchange(sink_, nullptr);
  if (!sink) return;
  try {
    sink(std::move(answer));
  } catch (const std::exception& error) {
    log_unexpected("reply", error.what());
  } catch (...) {
    log_unexpected("reply", "unknown exception");
  }
}

}  // namespace commands
