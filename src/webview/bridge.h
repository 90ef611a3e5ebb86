#pragma once
/// The command bridge as the back end sees it: a page call arrives as a `Call` with a `Reply` that must be
/// answered exactly once, from any thread; channels carry index-ordered messages back to the page that
/// made the call. Nothing here needs the GTK main loop, so the rules are tested without a window.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace webview {

/// One answer on its way to the page.
struct Answer {
  enum class Kind {
    json,    ///< resolves with the JSON value of `body`
    bytes,   ///< resolves with an ArrayBuffer of `body`
    failure  ///< rejects with the JSON value of `body`: a failure record {kind, service, message} or a string
  };
  Kind kind = Kind::json;
  std::string body;
};

/// Where a reply's answer goes. `send` is called exactly once, from any thread.
class AnswerSink {
 public:
  virtual ~AnswerSink() = default;
  virtual void send(Answer answer) = 0;
};

/// The message a reply destroyed without an answer rejects with (inside a failure record of kind other).
inline constexpr const char* kNoAnswerMessage = "The command ended without an answer";

/// The answer to one call. Move-only; may be moved to and answered from any thread. The first answer
/// counts and later ones are ignored; a reply destroyed unanswered rejects the call with a generic
/// failure, so a page promise never hangs because a handler forgot it.
class Reply {
 public:
  explicit Reply(std::unique_ptr<AnswerSink> sink);
  Reply(Reply&&) noexcept = default;
  Reply& operator=(Reply&& other) noexcept;
  Reply(const Reply&) = delete;
  Reply& operator=(const Reply&) = delete;
  ~Reply();

  /// Resolves with already serialised JSON (one value).
  void resolve_json(std::string json);
  /// Resolves with raw bytes; the page receives an ArrayBuffer.
  void resolve_bytes(std::string bytes);
  /// Rejects with already serialised JSON: the failure record or a JSON string.
  void reject_json(std::string json);
  /// Rejects with a plain message string.
  void reject_text(std::string_view message);

  bool answered() const { return sink_ == nullptr; }

 private:
  void send(Answer answer);
  void reject_unanswered();
  std::unique_ptr<AnswerSink> sink_;
};

/// Where channel messages go: the page that made the call. `post` is called from any thread, in index
/// order per thread; the page restores the order across threads by index. `post` answers at once, never
/// waiting for the main thread: false when the message can no longer reach that page (it reloaded or
/// navigated away, or its web view is gone), and then the message is dropped.
class MessageSink {
 public:
  enum class Kind {
    json,   ///< `data` is JSON text
    bytes,  ///< `data` is raw bytes
    end     ///< the channel closes once every message before `index` was delivered
  };
  virtual ~MessageSink() = default;
  virtual bool post(std::uint32_t channel_id, std::uint64_t index, Kind kind, std::string data) = 0;
};

/// The page loads of one web view as channel senders see them. The main thread numbers every load the
/// view commits and marks the view gone; any thread asks, without waiting for the main thread, whether the
/// page of a load is still the one shown.
class PageLoads {
 public:
  /// The number of the load shown now (0 before the first one commits).
  std::uint64_t current() const { return load_.load(); }
  bool is_current(std::uint64_t load) const { return load_.load() == load; }
  /// A new page load committed: pages of earlier loads are gone. Main thread only.
  void committed();
  /// The web view is gone: no load is current any more, for good. Main thread only.
  void view_gone();

 private:
  static constexpr std::uint64_t kGone = ~std::uint64_t{0};
  std::atomic<std::uint64_t> load_{0};
};

/// Why a send failed, for callers that report it: the page that made the call is gone, or the channel
/// was already ended.
inline constexpr const char* kPageGoneMessage = "The page that opened the channel is gone";
inline constexpr const char* kChannelClosedMessage = "channel closed";

/// The reference string a page channel is serialised to inside the call arguments: prefix plus id.
inline constexpr std::string_view kChannelPrefix = "plovik-channel:";

/// The back end's end of a page channel. Copies share one channel; thread-safe. Every message gets the
/// next index; after `end` nothing more is sent. A send answers false, decided at once, when the channel
/// was ended or its page can no longer receive it (see `MessageSink::post`).
class Channel {
 public:
  Channel(std::shared_ptr<MessageSink> sink, std::uint32_t id);

  std::uint32_t id() const { return state_->id; }
  bool send_json(std::string json);
  bool send_bytes(std::string bytes);
  /// Closes the channel after every earlier message. Later calls do nothing.
  void end();
  bool ended() const { return state_->ended.load(); }

 private:
  bool post(MessageSink::Kind kind, std::string data);

  struct State {
    std::shared_ptr<MessageSink> sink;
    std::uint32_t id;
    std::atomic<std::uint64_t> next_index{0};
    std::atomic<bool> ended{false};
  };
  std::shared_ptr<State> state_;
};

/// The channel id of a reference string ("plovik-channel:7" gives 7). Fails with invalid_input otherwise.
base::Result<std::uint32_t> parse_channel_reference(std::string_view reference);

/// One page call.
class Call {
 public:
  Call(std::string command, std::string args_json, std::string call_id, Reply reply,
       std::shared_ptr<MessageSink> messages);

  /// The command name (snake_case).
  const std::string& command() const { return command_; }
  /// The arguments as sent: one JSON object, or empty when the page passed none.
  const std::string& args_json() const { return args_json_; }
  /// The page's id of the call, for logs.
  const std::string& call_id() const { return call_id_; }
  Reply& reply() { return reply_; }
  /// The channel a reference string in the arguments stands for, bound to the calling page.
  base::Result<Channel> channel(std::string_view reference) const;

 private:
  std::string command_;
  std::string args_json_;
  std::string call_id_;
  Reply reply_;
  std::shared_ptr<MessageSink> messages_;
};

/// Answers the page's commands. `handle` runs on the main thread and must return quickly: slow work moves
/// to a worker thread together with the call's reply. An exception escaping `handle` rejects the call with
/// the generic failure.
class CommandHandler {
 public:
  virtual ~CommandHandler() = default;
  virtual void handle(Call call) = 0;
};

/// Why an IPC request is refused, checked before anything is dispatched.
enum class RefusalKind { none, method, origin, key };

/// The check of one request to the IPC scheme: a POST from the page origin "plovik://localhost" that
/// carries the per-process key. Keys are compared in constant time.
RefusalKind check_ipc_request(std::string_view method, const char* origin, const char* key,
                              std::string_view expected_key);

}  // namespace webview
