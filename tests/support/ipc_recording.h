#pragma once
/// What a test's window received: answers and channel messages in one log, in the order they were sent.

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "ipc/call.h"

namespace ipc_testing {

/// One line per event: "answer <kind> <body>" or "<channel>/<index> <data>" ("end" for an end).
class Recording : public ipc::MessageSink {
 public:
  bool post(std::uint32_t channel, std::uint64_t index, Kind kind, std::string data) override {
    std::lock_guard lock(mutex_);
    if (gone) return false;
    log_.push_back(std::to_string(channel) + "/" + std::to_string(index) + " " +
                   (kind == Kind::end ? std::string("end") : kind == Kind::bytes ? "bytes:" + data : data));
    return true;
  }

  ipc::AnswerSink answers() {
    return [this](ipc::Answer answer) {
      static constexpr const char* kNames[] = {"json", "bytes", "rejection"};
      std::lock_guard lock(mutex_);
      log_.push_back(std::string("answer ") + kNames[static_cast<int>(answer.kind)] + " " + answer.body);
    };
  }

  std::vector<std::string> log() {
    std::lock_guard lock(mutex_);
    return log_;
  }

  std::atomic<bool> gone{false};

 private:
  std::mutex mutex_;
  std::vector<std::string> log_;
};

}  // namespace ipc_testing
