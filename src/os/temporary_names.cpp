#include "os/temporary_names.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <string>
#include <string_view>

#include "os/unix_socket.h"

namespace os {

std::string temporary_name(std::string_view prefix) {
  static std::atomic<std::uint64_t> counter{1};
  const auto nanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(
                               std::chrono::system_clock::now().time_since_epoch())
                               .count();
  return std::string(prefix) + std::to_string(process_id()) + "-" +
         std::to_string(nanoseconds < 0 ? 0 : nanoseconds) + "-" + std::to_string(counter.fetch_add(1));
}

namespace {

// A run of decimal digits at the front of `text`, and what follows it; none when there is no digit.
std::optional<std::pair<std::uint64_t, std::string_view>> take_number(std::string_view text) {
  std::uint64_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end == text.data()) return std::nullopt;
  return std::pair{value, text.substr(static_cast<std::size_t>(end - text.data()))};
}

// Whether the process `pid` has ended and only waits for its parent to collect it: a killed process stays
// a zombie until then, and what it left is already nobody's. Its state is the field after the name in
// /proc/{pid}/stat, which ends at the last ")".
bool has_ended(std::uint32_t pid) {
  const std::string path = "/proc/" + std::to_string(pid) + "/stat";
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char buffer[512];
  const ssize_t got = ::read(fd, buffer, sizeof buffer);
  ::close(fd);
  if (got <= 0) return false;
  const std::string_view stat(buffer, static_cast<std::size_t>(got));
  const std::size_t name_end = stat.rfind(')');
  if (name_end == std::string_view::npos || name_end + 2 >= stat.size()) return false;
  const char state = stat[name_end + 2];
  return state == 'Z' || state == 'X';
}

}  // namespace

std::optional<std::uint32_t> temporary_name_owner(std::string_view name, std::string_view prefix) {
  if (!name.starts_with(prefix)) return std::nullopt;
  auto pid = take_number(name.substr(prefix.size()));
  if (!pid || pid->first == 0 || pid->first > 0xFFFFFFFFu || !pid->second.starts_with('-')) return std::nullopt;
  auto time = take_number(pid->second.substr(1));
  if (!time || !time->second.starts_with('-')) return std::nullopt;
  auto counter = take_number(time->second.substr(1));
  if (!counter) return std::nullopt;
  return static_cast<std::uint32_t>(pid->first);
}

bool process_is_running(std::uint32_t pid) {
  if (pid == 0 || pid > 0x7FFFFFFFu) return false;
  // Signal 0 checks existence only; EPERM means the process exists but belongs to someone else.
  if (::kill(static_cast<pid_t>(pid), 0) != 0 && errno != EPERM) return false;
  return !has_ended(pid);
}

}  // namespace os
