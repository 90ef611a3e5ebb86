#pragma once
/// An in-process harness for command tests: a dispatcher without a window, whose tasks run on threads of
/// their own, and calls that wait for their one answer.

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "commands/dispatcher.h"
#include "runtime/pool.h"
#include "state/backend.h"
#include "vfs/records.h"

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

/// Makes "tab-1", the only tab of the left pane, show `location` with its listing (empty when it cannot be
/// listed), or with `files` when given; creates the navigation state when there is none.
void show_in_left_tab(state::Backend& backend, const std::string& location,
                      std::optional<std::vector<vfs::FileMeta>> files = std::nullopt);

/// The program's state over this computer's folders and a Recycle Bin whose only trash is the private
/// `trash_folder` (none of the machine's trash is touched), listing on `pool`, which must outlive it.
std::shared_ptr<state::Backend> local_backend(runtime::ElasticPool& pool, const std::string& trash_folder);

/// A JSON rejection string as it is sent: the message between quotes.
std::string json_string(std::string_view message);

}  // namespace commands_testing
