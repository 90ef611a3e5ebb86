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
  using Clock = std::chrono::steady_clock;
  pollfd entries[2] = {{fd, POLLIN, 0}, {stop ? stop->fd() : -1, POLLIN, 0}};
  for (;;) {
    int timeout = -1;
    if (deadline != Clock::time_point::max()) {
      auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
      timeout = left <= 0 ? 0 : static_cast<int>(std::min<long long>(left, 1'000'000));
    }
    int count = ::poll(entries, stop ? 2 : 1, timeout);
    if (count < 0) {
      if (errno == EINTR) continue;
      return base::fail(system_error(errno, "cannot wait for input"));
    }
    if (stop && entries[1].revents != 0) return WaitOutcome::stopped;
    if (entries[0].revents != 0) return WaitOutcome::ready;
    if (timeout == 0 || (deadline != Clock::time_point::max() && Clock::now() >= deadline)) {
      return WaitOutcome::timed_out;
    }
  }
}

}  // namespace os
