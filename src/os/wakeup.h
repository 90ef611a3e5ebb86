#pragma once
/// A stop signal that a thread blocked in the kernel sees at once, and the wait for a readable descriptor
/// that honours it.

#include <chrono>
#include <span>
#include <vector>

#include "base/result.h"
#include "os/unique_fd.h"

namespace os {

/// An eventfd used as a one-way flag: once signalled it stays signalled. Any thread may signal it.
class Wakeup {
 public:
  /// Fails with the system's error when no eventfd can be made (descriptor limits).
  [[nodiscard]] static base::Result<Wakeup> create();

  /// Sets the flag and wakes every wait on it. Idempotent; never fails.
  void signal() const;
  int fd() const { return fd_.get(); }

 private:
  explicit Wakeup(UniqueFd fd) : fd_(std::move(fd)) {}
  UniqueFd fd_;
};

enum class WaitOutcome {
  ready,      ///< the descriptor can be read (or has reached its end or an error state)
  stopped,    ///< the stop signal was set
  timed_out,  ///< the deadline passed
};

/// Waits until `fd` is readable, `stop` (when given) is signalled or `deadline` passes, whichever comes
/// first; a signalled `stop` wins over a readable descriptor. A deadline of `time_point::max()` waits without
/// limit. Fails only when poll itself fails.
[[nodiscard]] base::Result<WaitOutcome> wait_readable(int fd, const Wakeup* stop,
                                                      std::chrono::steady_clock::time_point deadline);

/// Like `wait_readable` for several descriptors at once: on `ready`, `readable[i]` tells whether `fds[i]` can
/// be read (or has reached its end or an error state); at least one of them can.
[[nodiscard]] base::Result<WaitOutcome> wait_any_readable(std::span<const int> fds, const Wakeup* stop,
                                                          std::chrono::steady_clock::time_point deadline,
                                                          std::vector<bool>& readable);

}  // namespace os
