#pragma once
/// An in-process harness for command tests: a dispatcher without a window, whose tasks run on threads of
/// their own, and calls that wait for their one answer.

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "commands/dispatcher.h"

namespace commands_testing {

/// Runs each task on a new thread; the destructor waits for all of them.
class ThreadTasks {
 public:
  ThreadTasks() = default;
  ThreadTasks(const ThreadTasks&) = delete;
  ThreadTasks& operator=(const ThreadTasks&) = delete;
  ~ThreadTasks();

  commands::TaskRunner runner();
  /// How many tasks were started so far.
  int started() const;
  /// Waits for every task started so far, and for the tasks they start.
  void join_all();

 private:
  mutable std::mutex mutex_;
  std::vector<std::thread> threads_;
  int started_ = 0;
};

/// What one call gave: its answer and how many answers arrived for it.
struct Outcome {
  bool found = false;  ///< what `dispatch` returned
  commands::Answer answer;
  int answers = 0;
};

class Harness {
 public:
  /// `setup` registers the managed state objects before the registry is frozen.
  explicit Harness(commands::CommandTable table, const std::function<void(commands::StateRegistry&)>& setup = {});

  /// Dispatches one call from `page` (none: the call cannot open channels) and waits for its answer (and
  /// for the task that gave it).
  Outcome invoke(std::string_view name, std::string arguments = "", std::shared_ptr<ipc::MessageSink> page = nullptr);

  commands::Dispatcher& dispatcher() { return dispatcher_; }
  ThreadTasks& tasks() { return *tasks_; }

 private:
  std::unique_ptr<ThreadTasks> tasks_;
  commands::Dispatcher dispatcher_;
};

/// A JSON rejection string as it is sent: the message between quotes.
std::string json_string(std::string_view message);

}  // namespace commands_testing
