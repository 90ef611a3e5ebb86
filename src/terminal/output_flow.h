#pragma once
/// How a terminal's output reaches the window without flooding it: a pacing clock that lets a few chunks
/// pass at once and then holds sustained output to one chunk per step, and an acknowledgement window that
/// stops reading while too much is unacknowledged. A reader that stops reading lets the kernel's terminal
/// buffer fill, which blocks the writing program: that is the back-pressure the window relies on.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>

namespace terminal {

using PacingClock = std::chrono::steady_clock;

/// The pacing step and how far the pacing clock may run ahead of real time.
inline constexpr std::chrono::milliseconds kPacingStep{8};
inline constexpr std::chrono::milliseconds kPacingSlack{24};

/// Bytes that may be sent and not yet acknowledged before the reader waits.
inline constexpr std::uint64_t kAcknowledgementWindow = 1'048'576;

/// The pacing clock of one reader. Back to back, the first four chunks pass at once (the clock ends 32 ms
/// ahead), the fifth waits 8 ms, and from then on one chunk leaves every 8 ms.
class OutputPacing {
 public:
  explicit OutputPacing(PacingClock::time_point start) : clock_(start) {}

  /// Advances the clock for a chunk read at `now`; answers how long to wait before sending it.
  PacingClock::duration next_chunk(PacingClock::time_point now);

 private:
  PacingClock::time_point clock_;
};

/// What the output reader has sent and the window has not acknowledged, and whether the session was
/// closed. Thread-safe; the reader waits in `admit`, every acknowledgement and the close wake it.
class OutputFlow {
 public:
  /// Waits while `kAcknowledgementWindow` or more bytes are unacknowledged, then counts `bytes` (also when
  /// that passes the window, so at most the window plus one chunk is ever outstanding). Answers false,
  /// without counting, once the session is closed: the chunk must not be sent.
  bool admit(std::size_t bytes);

  /// Lowers the count by `bytes`, stopping at 0, and wakes the reader.
  void acknowledge(std::uint64_t bytes);

  /// Marks the flow closed for good and wakes the reader.
  void close();

  std::uint64_t unacknowledged() const;

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::uint64_t unacknowledged_ = 0;
  bool closed_ = false;
};

}  // namespace terminal
