#pragma once
/// Test commands of the bridge, known only to the test program: a handful of commands that exercise every
/// path of the bridge (JSON, binary, failures, channels, events from worker threads).

#include <functional>
#include <mutex>
#include <string_view>
#include <thread>
#include <vector>

#include "ipc/call.h"
#include "webview/application.h"

namespace e2e {

class StubCommands : public ipc::CallHandler {
 public:
  explicit StubCommands(const webview::Application& application) : application_(application) {}
  /// Waits for the worker threads still running.
  ~StubCommands() override;

  /// stub_echo: answers {"command", "args"} with the arguments as sent (null when none).
  /// stub_bytes: answers the bytes 0, 1, 2, 255 from a worker thread.
  /// stub_channel {onMessage, count}: sends {"n": 0} ... {"n": count - 1}, then answers null, which ends it.
  /// stub_emit {payload}: sends the event "stub-event" with the payload to every page, then answers null.
  /// stub_fail: rejects with a failure record.
  void handle(ipc::Call call) override;

  /// Whether `command` is one of the commands above.
  static bool knows(std::string_view command);

 private:
  void spawn(std::function<void()> work);

  const webview::Application& application_;
  std::mutex mutex_;
  std::vector<std::jthread> workers_;
};

}  // namespace e2e
