#pragma once
/// The answer side of one IPC call. Every call is answered exactly once: by the command, by the exception
/// barrier around it, or, when the reply is dropped unanswered, by the reply itself with a generic failure.

#include <functional>
#include <string>
#include <string_view>

#include "failure/failure.h"

namespace commands {

enum class AnswerKind {
  json,       ///< `body` is the JSON text of the success value ("null" for a command without a result)
  bytes,      ///< `body` holds raw bytes, sent to the page as binary data
  rejection,  ///< `body` is the JSON text of the rejection value: a failure record object or a JSON string
};

struct Answer {
  AnswerKind kind = AnswerKind::json;
  std::string body;

  friend bool operator==(const Answer&, const Answer&) = default;
};

/// Receives the one answer of a call. It may be called on any thread; the web-view layer moves the answer
/// to the main thread itself.
using ReplySink = std::function<void(Answer)>;

/// The message of the generic failure sent when a command stopped unexpectedly. The detail of what happened
/// goes to standard error, never to the interface.
inline constexpr std::string_view kUnexpectedFailureMessage = "background task failed";

/// The generic failure record: kind "other", no service, `kUnexpectedFailureMessage`.
failure::Failure unexpected_failure();

/// Writes one line about an unexpected stop of `what` (a command name or a step) to standard error.
void log_unexpected(std::string_view what, std::string_view detail) noexcept;

/// Answers one call at most once; later answers are ignored. Destroying a reply that was never answered
/// sends the generic failure, so a call never waits forever. Move-only; one owner at a time.
class Reply {
 public:
  Reply() = default;
  explicit Reply(ReplySink sink) : sink_(std::move(sink)) {}
  Reply(Reply&& other) noexcept;
  Reply& operator=(Reply&& other) noexcept;
  Reply(const Reply&) = delete;
  Reply& operator=(const Reply&) = delete;
  ~Reply();

  void answer_json(std::string json_text);
  void answer_null() { answer_json("null"); }
  void answer_bytes(std::string bytes);
  void reject(const failure::Failure& failure);
  /// Rejects with a plain message, sent as a JSON string.
  void reject_message(std::string_view message);

  bool is_answered() const { return !sink_; }

 private:
  void send(Answer answer) noexcept;
  void answer_if_pending() noexcept;

  ReplySink sink_;
};

}  // namespace commands
