#pragma once
/// Channels: index-ordered messages from a running command to the page that made its call (listing updates,
/// progress, terminal output). The page restores the order across threads by index and closes a channel
/// at its end message. A call's channels end when the call is answered, so the page never keeps a channel,
/// and what its handler holds, beyond its call.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace ipc {

/// Where channel messages go: the page that made the call. The web-view layer implements it. `post` is
/// called from any thread, in index order per thread, and answers at once, never waiting for the main
/// thread: false when the message can no longer reach that page (it reloaded or navigated away, or its
/// web view is gone), and then the message is dropped.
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

/// Why a send failed: the page that made the call is gone, or the channel was already ended.
inline constexpr std::string_view kPageGoneMessage = "The page that opened the channel is gone";
inline constexpr std::string_view kChannelClosedMessage = "channel closed";

/// The reference string a page channel is serialised to inside the call arguments: prefix plus id.
inline constexpr std::string_view kChannelPrefix = "plovik-channel:";

/// The channel id of a reference string ("plovik-channel:7" gives 7). Fails with invalid_input otherwise.
base::Result<std::uint32_t> parse_channel_reference(std::string_view reference);

/// The back end's end of a page channel. Copies share one channel; thread-safe. Every message gets the
/// next index; after `end` nothing more is sent. A send fails at once when the channel was ended or its
/// page can no longer receive it (see `MessageSink::post`).
class Channel {
 public:
  Channel(std::shared_ptr<MessageSink> sink, std::uint32_t id);

  std::uint32_t id() const { return state_->id; }
  [[nodiscard]] base::Status send_json(std::string json_text);
  [[nodiscard]] base::Status send_bytes(std::string bytes);
  /// Closes the channel after every earlier message. Later calls do nothing.
  void end() noexcept;
  bool ended() const { return state_->ended.load(); }
  /// Keeps the channel open when its call is answered, for a command whose messages go on after its answer
  /// (a terminal's output). Whoever keeps it must `end` it.
  void outlive_call() { state_->outlives_call.store(true); }
  bool outlives_call() const { return state_->outlives_call.load(); }

 private:
  base::Status post(MessageSink::Kind kind, std::string data);

  struct State {
    std::shared_ptr<MessageSink> sink;
    std::uint32_t id = 0;
    std::atomic<std::uint64_t> next_index{0};
    std::atomic<bool> ended{false};
    std::atomic<bool> outlives_call{false};
  };
  std::shared_ptr<State> state_;
};

/// The channels of one call, bound to the page that made it. Each id is opened once: every reference to
/// it shares one channel and its numbering. `close` (the call was answered) ends every channel opened so
/// far, but those that outlive their call; a channel opened after that is ended from the start. Thread-safe.
class CallChannels {
 public:
  explicit CallChannels(std::shared_ptr<MessageSink> sink) : sink_(std::move(sink)) {}

  Channel open(std::uint32_t id);
  void close() noexcept;

 private:
  std::shared_ptr<MessageSink> sink_;
  std::mutex mutex_;
  bool closed_ = false;
  std::vector<Channel> channels_;
};

}  // namespace ipc
