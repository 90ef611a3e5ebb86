#include "os/temporary_names.h"

#include <signal.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>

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
  return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

}  // namespace os
