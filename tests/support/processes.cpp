/*
 * Finds processes by scanning the numeric entries of /proc and handing each command line to the
 * caller's predicate.
 */
#include "support/processes.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>

namespace testing_support {

std::string command_line_of(pid_t pid) {
  const std::string path = "/proc/" + std::to_string(pid) + "/cmdline";
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  std::string line;
  char buffer[4096];
  // Appends by length, so the NULs between arguments stay in the string; end of file and a read
  // error both end the loop, keeping what was read so far.
  for (ssize_t got; (got = ::read(fd, buffer, sizeof buffer)) > 0;) line.append(buffer, static_cast<std::size_t>(got));
  ::close(fd);
  return line;
}

std::vector<pid_t> processes_whose_command_line(const std::function<bool(const std::string&)>& matches) {
  std::vector<pid_t> found;
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) return found;
  while (const dirent* entry = ::readdir(proc)) {
    const std::string name = entry->d_name;
    if (name.empty() || !std::all_of(name.begin(), name.end(), [](unsigned char c) { return std::isdigit(c); })) {
      continue;
    }
    const pid_t pid = static_cast<pid_t>(std::strtol(name.c_str(), nullptr, 10));
    const std::string line = command_line_of(pid);
    // An empty line means the process is gone, is a zombie or is a kernel thread, so the predicate
    // never sees one.
    if (!line.empty() && matches(line)) found.push_back(pid);
  }
  ::closedir(proc);
  return found;
}

}  // namespace testing_support
