/*
 * Holds reads by leaving fanotify permission events unanswered, which keeps the reading process
 * blocked in the kernel. take_events drains the queue and, depending on closed_, either parks each
 * event's descriptor in held_ or answers it at once. Only wait_for_read and open fetch events, so
 * allow can release only a read that a wait has already collected.
 */
#include "support/read_gate.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/fanotify.h>
#include <unistd.h>

#include <cerrno>

#include "base/retry.h"

namespace testing_support {

ReadGate::ReadGate(const std::string& path) {
  events_ = ::fanotify_init(FAN_CLASS_CONTENT | FAN_CLOEXEC | FAN_NONBLOCK, O_RDONLY | O_LARGEFILE);
  if (events_ < 0) return;
  if (::fanotify_mark(events_, FAN_MARK_ADD, FAN_ACCESS_PERM | FAN_ONDIR, AT_FDCWD, path.c_str()) != 0) {
    ::close(events_);
    events_ = -1;
    return;
  }
  closed_ = true;
}

ReadGate::~ReadGate() {
  open();
  // Closing the group would let any read still waiting through as well.
  if (events_ >= 0) ::close(events_);
}

void ReadGate::answer(int event) {
  // The event's descriptor identifies the waiting read in the reply, so it is closed only after
  // the write.
  const fanotify_response response{event, FAN_ALLOW};
  base::retry_interrupted([&] { return ::write(events_, &response, sizeof response); });
  ::close(event);
}

void ReadGate::take_events() {
  alignas(fanotify_event_metadata) char buffer[4096];
  for (;;) {
    const ssize_t length = base::retry_interrupted([&] { return ::read(events_, buffer, sizeof buffer); });
    if (length <= 0) return;
    auto* event = reinterpret_cast<fanotify_event_metadata*>(buffer);
    for (ssize_t left = length; FAN_EVENT_OK(event, left); event = FAN_EVENT_NEXT(event, left)) {
      if (event->fd < 0) continue;  // the queue overflowed: nothing is held for it
      if (closed_) {
        held_.push_back(event->fd);
      } else {
        answer(event->fd);
      }
    }
  }
}

bool ReadGate::wait_for_read(std::chrono::milliseconds limit) {
  if (events_ < 0) return false;
  return eventually(
      [this] {
        take_events();
        if (!held_.empty()) return true;
        // Sleeps until an event arrives, but at most 100 ms, so that eventually can check its
        // limit again.
        pollfd ready{events_, POLLIN, 0};
        (void)::poll(&ready, 1, 100);
        return false;
      },
      limit);
}

void ReadGate::allow() {
  if (held_.empty()) return;
  answer(held_.front());
  held_.pop_front();
}

void ReadGate::open() {
  if (events_ < 0 || !closed_) return;
  // Cleared before the final take_events, which would otherwise park the remaining reads instead
  // of answering them.
  closed_ = false;
  (void)::fanotify_mark(events_, FAN_MARK_FLUSH, 0, AT_FDCWD, nullptr);
  for (int event : held_) answer(event);
  held_.clear();
  // A read that arrived before the marks went is still queued: let it through too.
  take_events();
}

}  // namespace testing_support
