#pragma once
// A window's end of one terminal's output channel for the session tests: the bytes in order, the end marker,
// and waits for text the shell prints.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "ipc/channel.h"
#include "support/waiting.h"
#include "terminal/terminals.h"

namespace terminal_testing {

class Screen : public ipc::MessageSink {
 public:
  bool post(std::uint32_t, std::uint64_t, Kind kind, std::string data) override {
    std::lock_guard lock(mutex_);
    if (kind == Kind::bytes) {
      if (null_) bytes_after_null_ = true;
      output_ += data;
    } else if (kind == Kind::json) {
      if (data == "null") null_ = true;
      else other_json_ = true;
    } else {
      channel_ended_ = true;
    }
    return true;
  }

  std::string output() const {
    std::lock_guard lock(mutex_);
    return output_;
  }
  std::size_t received() const {
    std::lock_guard lock(mutex_);
    return output_.size();
  }
  bool ended() const {
    std::lock_guard lock(mutex_);
    return null_ && channel_ended_;
  }
  /// The channel's end arrived (with or without the end marker).
  bool channel_ended() const {
    std::lock_guard lock(mutex_);
    return channel_ended_;
  }
  /// Nothing but bytes, then one null, was sent.
  bool well_formed() const {
    std::lock_guard lock(mutex_);
    return !bytes_after_null_ && !other_json_;
  }

 private:
  mutable std::mutex mutex_;
  std::string output_;
  bool null_ = false;
  bool channel_ended_ = false;
  bool bytes_after_null_ = false;
  bool other_json_ = false;
};

/// One session of a table, with its screen.
struct Session {
  std::shared_ptr<Screen> screen = std::make_shared<Screen>();
  std::uint32_t id = 1;

  ipc::Channel channel() const { return ipc::Channel(screen, id); }

  /// Waits until the output holds `text`, acknowledging everything received on the way.
  bool shows(terminal::Terminals& terminals, std::string_view text,
             std::chrono::milliseconds limit = testing_support::kWaitLimit) const {
    std::size_t acknowledged = 0;
    return testing_support::eventually([&] {
      const std::string output = screen->output();
      terminals.acknowledge(id, output.size() - acknowledged);
      acknowledged = output.size();
      return output.find(text) != std::string::npos;
    }, limit);
  }
};

}  // namespace terminal_testing
