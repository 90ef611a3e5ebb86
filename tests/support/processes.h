#pragma once
// This machine's processes as /proc shows them, read so that a process ending meanwhile is no failure.
// For tests that link the os module.

#include <dirent.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "os/whole_file.h"

namespace testing_support {

/// The ids of the running processes whose command line (the arguments each ended by a NUL) `matches`. A
/// process that ends before or while its command line is read is left out: the read then fails, which a
/// standard stream would have thrown from.
inline std::vector<pid_t> processes_whose_command_line(const std::function<bool(const std::string&)>& matches) {
  std::vector<pid_t> found;
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) return found;
  while (const dirent* entry = ::readdir(proc)) {
    const std::string name = entry->d_name;
    if (name.empty() || !std::all_of(name.begin(), name.end(), [](unsigned char c) { return std::isdigit(c); })) {
      continue;
    }
    auto line = os::read_file("/proc/" + name + "/cmdline", os::kAnySize);
    if (line && !line->empty() && matches(*line)) found.push_back(static_cast<pid_t>(std::strtol(name.c_str(), nullptr, 10)));
  }
  ::closedir(proc);
  return found;
}

/// The ids of every running process below `ancestor` (its children, theirs, and so on), each found by the
/// parent its /proc/<id>/stat names; a process that ends while the table is read is left out.
inline std::vector<pid_t> descendants_of(pid_t ancestor) {
  std::vector<std::pair<pid_t, pid_t>> parents;  // (process, parent)
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) return {};
  while (const dirent* entry = ::readdir(proc)) {
    const std::string name = entry->d_name;
    if (name.empty() || !std::all_of(name.begin(), name.end(), [](unsigned char c) { return std::isdigit(c); })) {
      continue;
    }
    auto stat = os::read_file("/proc/" + name + "/stat", os::kAnySize);
    if (!stat) continue;
    // "pid (name) state ppid ...": the name may hold spaces and parentheses, so the fields after it are
    // found from its last closing parenthesis.
    const std::size_t close = stat->rfind(')');
    if (close == std::string::npos || close + 4 >= stat->size()) continue;
    const pid_t parent = static_cast<pid_t>(std::strtol(stat->c_str() + close + 4, nullptr, 10));
    parents.emplace_back(static_cast<pid_t>(std::strtol(name.c_str(), nullptr, 10)), parent);
  }
  ::closedir(proc);
  std::vector<pid_t> found{ancestor};
  for (std::size_t at = 0; at < found.size(); ++at) {
    for (const auto& [process, parent] : parents) {
      if (parent == found[at]) found.push_back(process);
    }
  }
  found.erase(found.begin());
  return found;
}

/// The id of a process that has ended: a child that exits at once, reaped.
inline std::uint32_t ended_process() {
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  int status = 0;
  ::waitpid(child, &status, 0);
  return static_cast<std::uint32_t>(child);
}

}  // namespace testing_support
