#pragma once
/// The answer side of one IPC call, as the window delivers it and the command dispatcher answers it.
/// Every call is answered exactly once: by its command, by the exception barrier around it, or, when its
/// reply is dropped unanswered, by the reply itself with the generic failure, so a page promise never hangs.
/// Answering a call ends the channels it passed (see `CallChannels`).

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "failure/failure.h"

namespace ipc {

enum class AnswerKind {
  json,       ///< `body` is the JSON text of the success value ("null" for a command without a result)
  bytes,      ///< `body` holds raw bytes; the page receives an ArrayBuffer
  rejection,  ///< `body` is the JSON text of the rejection value: a failure record object or a JSON string
};

struct Answer {
  AnswerKind kind = AnswerKind::json;
  std::string body;

  friend bool operator==(const Answer&, const Answer&) = default;
};

/// Receives the one answer of a call. It may be called on any thread; the web-view layer moves the answer
/// to the main thread itself.
using AnswerSink = std::function<void(Answer)>;

/// The message of the generic failure: a command that stopped unexpectedly or a reply dropped unanswered.
/// What happened goes to standard error, never to the page.
inline constexpr std::string_view kGenericFailureMessage = "background task failed";

/// The generic failure record: kind "other", no service, `kGenericFailureMessage`.
failure::Failure generic_failure();

/// Writes one line about an unexpected stop of `what` (a command name or a step) to standard error.
void log_unexpected(std::string_view what, std::string_view detail) noexcept;

class CallChannels;

/// Answers one call at most once; later answers are ignored. Destroying (or overwriting) a reply that was
/// never answered sends the generic failure. Move-only; may be moved to and answered from any thread.
class Reply {
 public:
  Reply() = default;
  /// A reply whose answer goes to `sink` after every channel of `channels` was ended.
  explicit Reply(AnswerSink sink, std::shared_ptr<CallChannels> channels = nullptr);
  Reply(Reply&& other) noexcept;
  Reply& operator=(Reply&& other) noexcept;
  Reply(const Reply&) = delete;
  Reply& operator=(const Reply&) = delete;
  ~Reply();

  /// Resolves with already serialised JSON (one value).
  void answer_json(std::string json_text);
  void answer_null() { answer_json("null"); }
  /// Resolves with raw bytes.
  void answer_bytes(std::string bytes);
  /// Rejects with the failure record.
  void reject(const failure::Failure& failure);
  /// Rejects with a plain message, sent as a JSON string.
  void reject_message(std::string_view message);

  bool is_answered() const { return !sink_; }

 private:
  void send(Answer answer) noexcept;
  void answer_if_pending() noexcept;

  AnswerSink sink_;
  std::shared_ptr<CallChannels> channels_;
};

}  // namespace ipc
