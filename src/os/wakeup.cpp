/*
 * Turns an eventfd into a stop flag and waits for input with poll while watching that flag. The
 * wait for one descriptor hands its work to the wait for several, which repeats poll until input,
 * stop, deadline or an error ends it. Waits look at the flag but do not read it, so one signal
 * also ends waits that begin later.
 */
#include "os/wakeup.h"

#include <cerrno>
#include <cstdint>

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include "os/system_error.h"

namespace os {

base::Result<Wakeup> Wakeup::create() {
  int fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (fd < 0) return base::fail(system_error(errno, "cannot create an event descriptor"));
  return Wakeup(UniqueFd(fd));
}

void Wakeup::signal() const {
  std::uint64_t one = 1;
  // Only a counter overflow could fail this write, and the counter is never read down, so the flag stays set.
  [[maybe_unused]] ssize_t written = ::write(fd_.get(), &one, sizeof one);
}

base::Result<WaitOutcome> wait_readable(int fd, const Wakeup* stop, std::chrono::steady_clock::time_point deadline) {
  std::vector<bool> readable;
  return wait_any_readable(std::span<const int>(&fd, 1), stop, deadline, readable);
}

base::Result<WaitOutcome> wait_any_readable(std::span<const int> fds, const Wakeup* stop,
                                            std::chrono::steady_clock::time_point deadline,
                                            std::vector<bool>& readable) {
  using Clock = std::chrono::steady_clock;
  std::vector<pollfd> entries;
  entries.reserve(fds.size() + 1);
  for (int fd : fds) entries.push_back({fd, POLLIN, 0});
  // Pushed last, so that entries[i] matches fds[i] and entries.back() is the flag.
  if (stop) entries.push_back({stop->fd(), POLLIN, 0});
  readable.assign(fds.size(), false);
  for (;;) {
    int timeout = -1;
    if (deadline != Clock::time_point::max()) {
      // Rounded up, so 0.3 ms left waits 1 ms instead of giving 0, which would report the deadline
      // too early. The cap keeps the value within an int; a longer wait goes round again.
      auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
      timeout = left <= 0 ? 0 : static_cast<int>(std::min<long long>(left, 1'000'000));
    }
    int count = ::poll(entries.data(), entries.size(), timeout);
    if (count < 0) {
      // Not the shared retry: an interrupted wait goes round to shorten its timeout to what is left.
      if (errno == EINTR) continue;
      return base::fail(system_error(errno, "cannot wait for input"));
    }
    if (stop && entries.back().revents != 0) return WaitOutcome::stopped;
    bool any = false;
    for (std::size_t i = 0; i < fds.size(); ++i) {
      // Not only POLLIN counts: poll reports hang-ups and errors unasked, and ignoring them would
      // make this loop spin.
      readable[i] = entries[i].revents != 0;
      any = any || readable[i];
    }
    if (any) return WaitOutcome::ready;
    if (timeout == 0 || (deadline != Clock::time_point::max() && Clock::now() >= deadline)) {
      return WaitOutcome::timed_out;
    }
  }
}

}  // namespace os
