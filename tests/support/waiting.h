#pragma once
/// Bounded waits for tests: a test that waits for something to happen fails after a limit instead of
/// holding the whole run.

#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <thread>

namespace testing_support {

/// Far longer than anything a test waits for takes, even on a loaded machine under the sanitizers.
inline constexpr std::chrono::milliseconds kWaitLimit{30'000};

/// Tests `condition` until it holds or `limit` passes; true when it held. The first millisecond only
/// yields between tests, so a wait for another thread's next step stays short; after that it sleeps a
/// millisecond between tests.
template <class Condition>
bool eventually(Condition condition, std::chrono::milliseconds limit = kWaitLimit) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point start = Clock::now();
  while (!condition()) {
    const Clock::duration waited = Clock::now() - start;
    if (waited > limit) return false;
    if (waited < std::chrono::milliseconds(1)) {
      std::this_thread::yield();
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  return true;
}

/// The kernel's id of the calling thread, for `eventually_asleep`.
inline pid_t this_thread_id() { return ::gettid(); }

/// While the thread `id` of this process sleeps in the kernel (its state reads "S"), the number of times it
/// went to sleep so far; none while it runs or once it has ended. Two equal marks read apart mean the thread
/// slept all the time between them: waking and sleeping again would have counted.
inline std::optional<long> sleep_mark(pid_t id) {
  std::ifstream status("/proc/self/task/" + std::to_string(id) + "/status");
  bool sleeping = false;
  std::optional<long> sleeps;
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("State:")) sleeping = line.find("S (sleeping)") != std::string::npos;
    if (line.starts_with("voluntary_ctxt_switches:")) sleeps = std::stol(line.substr(line.find(':') + 1));
  }
  if (!sleeping) return std::nullopt;
  return sleeps;
}

/// True while the thread `id` sleeps in the kernel: a thread that reached a blocking wait and waits there.
inline bool sleeps_in_kernel(pid_t id) { return sleep_mark(id).has_value(); }

/// Waits until the thread `id` sleeps in the kernel and stays asleep between two looks; false after
/// `limit`. A test that set a flag right before a blocking call knows by this that the call waits, so what
/// it sends next reaches a waiter that waits already, and what the waiter has not done by then it does not
/// do until woken.
inline bool eventually_asleep(pid_t id, std::chrono::milliseconds limit = kWaitLimit) {
  return eventually(
      [id] {
        const std::optional<long> first = sleep_mark(id);
        return first && sleep_mark(id) == first;
      },
      limit);
}

/// Waits until every thread of this process but the caller sleeps in the kernel, all at once: each asleep
/// at two looks with no sleep counted between them, every first look before every second; false after
/// `limit`. No thread can run then until something outside wakes it: whatever the others do next waits for
/// the caller (a resume, a release, a cancel), and what they have not done by now they do not do before it.
inline bool eventually_quiet(std::chrono::milliseconds limit = kWaitLimit) {
  const pid_t self = this_thread_id();
  auto look = [self] {
    std::map<pid_t, long> marks;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
      const pid_t id = static_cast<pid_t>(std::stol(task.path().filename().string()));
      if (id == self) continue;
      const std::optional<long> mark = sleep_mark(id);
      if (!mark) return std::optional<std::map<pid_t, long>>();
      marks[id] = *mark;
    }
    return std::optional<std::map<pid_t, long>>(std::move(marks));
  };
  return eventually(
      [&look] {
        const auto first = look();
        return first && look() == first;
      },
      limit);
}

/// The kernel's ids of this process's threads now.
inline std::set<pid_t> thread_ids() {
  std::set<pid_t> ids;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    ids.insert(static_cast<pid_t>(std::stol(task.path().filename().string())));
  }
  return ids;
}

/// The threads of this process now that are not among `before`: the ones a step started.
inline std::set<pid_t> threads_started_since(const std::set<pid_t>& before) {
  std::set<pid_t> started;
  for (pid_t id : thread_ids()) {
    if (before.count(id) == 0) started.insert(id);
  }
  return started;
}

/// Waits until none of the threads `ids` exists any more; false after `limit`. An ended thread does
/// nothing more, so what it has not done by then it never does.
inline bool eventually_ended(const std::set<pid_t>& ids, std::chrono::milliseconds limit = kWaitLimit) {
  return eventually(
      [&ids] {
        const std::set<pid_t> now = thread_ids();
        for (pid_t id : ids) {
          if (now.count(id) != 0) return false;
        }
        return true;
      },
      limit);
}

}  // namespace testing_support
