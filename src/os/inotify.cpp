/*
 * Turns the kernel's inotify byte stream into batches of `FolderEvent`. `open_inotify` makes the
 * stop signal and the descriptor and hands both to an `InotifySource`. Its `next_events` waits on
 * the two together, reads a buffer, cuts it into records and lets `translate` map or drop each
 * one. Adding and removing watches goes straight to the kernel and changes no member, which is how
 * it can run while another thread waits.
 */
#include "os/inotify.h"

#include <cerrno>
#include <chrono>
#include <cstring>

#include <sys/inotify.h>
#include <unistd.h>

#include "base/retry.h"
#include "os/system_error.h"
#include "os/unique_fd.h"
#include "os/wakeup.h"

namespace os {
namespace {

// IN_ONLYDIR makes a watch on anything but a folder fail, and IN_EXCL_UNLINK ends the events of a
// child that was deleted but is still held open.
constexpr std::uint32_t kWatchMask = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_CLOSE_WRITE |
                                     IN_MODIFY | IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR |
                                     IN_EXCL_UNLINK;

class InotifySource final : public FolderEventSource {
 public:
  InotifySource(UniqueFd fd, Wakeup stop) : fd_(std::move(fd)), stop_(std::move(stop)) {}

  base::Result<int> add_watch(const std::string& folder) override {
    int watch = ::inotify_add_watch(fd_.get(), folder.c_str(), kWatchMask);
    if (watch < 0) return base::fail(system_error(errno, folder));
    return watch;
  }

  void remove_watch(int watch) override { ::inotify_rm_watch(fd_.get(), watch); }

  base::Result<std::optional<std::vector<FolderEvent>>> next_events() override {
    for (;;) {
      // The largest time point means no deadline: only data, `interrupt` or a failure ends the
      // wait.
      auto waited = wait_readable(fd_.get(), &stop_, std::chrono::steady_clock::time_point::max());
      if (!waited) return base::fail(std::move(waited.error()));
      if (*waited == WaitOutcome::stopped) return std::optional<std::vector<FolderEvent>>();
      // Large enough for many events at once; one event with the longest name needs
      // sizeof(inotify_event) + NAME_MAX + 1 bytes.
      alignas(inotify_event) char buffer[64 * 1024];
      ssize_t length = base::retry_interrupted([&] { return ::read(fd_.get(), buffer, sizeof buffer); });
      if (length < 0) {
        // The descriptor is non-blocking, so a wakeup without data ends here and goes back to the
        // wait, where a stop is still noticed.
        if (errno == EAGAIN) continue;
        return base::fail(system_error(errno, "cannot read change notifications"));
      }
      std::vector<FolderEvent> events;
      for (ssize_t offset = 0; offset < length;) {
        inotify_event raw;
        std::memcpy(&raw, buffer + offset, sizeof raw);
        const char* name = buffer + offset + sizeof raw;
        // `raw.len` counts the name with its zero padding: a 16-byte header with a `len` of 16
        // moves the offset by 32.
        offset += static_cast<ssize_t>(sizeof raw + raw.len);
        if (auto event = translate(raw, name)) events.push_back(std::move(*event));
      }
      // A read may hold nothing but dropped records, such as a lone IN_IGNORED; the loop then
      // waits again, so a returned batch is never empty.
      if (!events.empty()) return std::optional(std::move(events));
    }
  }

  void interrupt() override { stop_.signal(); }

 private:
  static std::optional<FolderEvent> translate(const inotify_event& raw, const char* name) {
    // An overflow and the end of a folder carry no name, so both must be tested before the check
    // that drops records of length 0.
    if ((raw.mask & IN_Q_OVERFLOW) != 0) return FolderEvent{FolderEventKind::overflow, -1, {}, 0};
    if ((raw.mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT)) != 0) {
      return FolderEvent{FolderEventKind::folder_gone, raw.wd, {}, 0};
    }
    // IN_IGNORED follows the end of a watch that was removed or whose folder went away: nothing changed.
    if (raw.len == 0) return std::nullopt;
    // The name is padded with zero bytes up to `raw.len`; the string must end at the first of
    // them.
    std::string child(name, ::strnlen(name, raw.len));
    if ((raw.mask & IN_MOVED_FROM) != 0) return FolderEvent{FolderEventKind::child_moved_from, raw.wd, child, raw.cookie};
    if ((raw.mask & IN_MOVED_TO) != 0) return FolderEvent{FolderEventKind::child_moved_to, raw.wd, child, raw.cookie};
    return FolderEvent{FolderEventKind::child_changed, raw.wd, std::move(child), 0};
  }

  UniqueFd fd_;
  Wakeup stop_;
};

}  // namespace

base::Result<std::unique_ptr<FolderEventSource>> open_inotify() {
  auto stop = Wakeup::create();
  if (!stop) return base::fail(std::move(stop.error()));
  int fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (fd < 0) return base::fail(system_error(errno));
  return std::unique_ptr<FolderEventSource>(std::make_unique<InotifySource>(UniqueFd(fd), std::move(*stop)));
}

}  // namespace os
