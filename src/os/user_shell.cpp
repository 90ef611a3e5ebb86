/*
 * Reads the process's environment and the account's shell and hands both back as copies that no
 * longer depend on `environ` or on the lookup buffer.
 */
#include "os/user_shell.h"

#include <cerrno>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

extern char** environ;

namespace os {

Environment own_environment() {
  Environment environment;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    std::string line(*entry);
    // Only the first "=" splits, so "A=b=c" gives "A" and "b=c".
    const std::size_t equals = line.find('=');
    if (equals == std::string::npos || equals == 0) continue;
    environment.emplace_back(line.substr(0, equals), line.substr(equals + 1));
  }
  return environment;
}

std::optional<std::string> passwd_shell() {
  long suggested = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::string buffer(suggested > 0 ? static_cast<std::size_t>(suggested) : 16384, '\0');
  passwd entry{};
  passwd* found = nullptr;
  while (true) {
    const int error = ::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found);
    if (error != ERANGE) break;
    buffer.resize(buffer.size() * 2);
  }
  // Errors other than ERANGE leave `found` null, as does an account without an entry.
  if (found == nullptr || found->pw_shell == nullptr || found->pw_shell[0] == '\0') return std::nullopt;
  return std::string(found->pw_shell);
}

bool is_executable_file(const std::string& path) {
  struct stat info {};
  // Directories can carry the execute bit too, hence the S_ISREG test.
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

}  // namespace os
