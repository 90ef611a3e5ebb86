/*
 * Finds the running executable and starts programs without waiting for them to end. A start
 * collects the child's descriptor changes in an owner that frees them on every return, builds
 * argv, spawns, then leaves the pid to a detached reaping thread.
 */
#include "os/self_spawn.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <thread>

#include "base/retry.h"

extern char** environ;

namespace os {
namespace {

// Owns the file actions of one start.
class FileActions {
 public:
  FileActions() { ok_ = ::posix_spawn_file_actions_init(&actions_) == 0; }
  // A copy would destroy the same actions twice.
  FileActions(const FileActions&) = delete;
  FileActions& operator=(const FileActions&) = delete;
  ~FileActions() {
    if (ok_) ::posix_spawn_file_actions_destroy(&actions_);
  }
  bool ok() const { return ok_; }
  posix_spawn_file_actions_t* get() { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_{};
  bool ok_ = false;
};

}  // namespace

SysResult<std::string> running_program_path() {
  std::string path(PATH_MAX, '\0');
  const ssize_t length = ::readlink("/proc/self/exe", path.data(), path.size());
  if (length < 0) return tl::unexpected(errno);
  // readlink cuts silently, so a full buffer may hold a cut path: with PATH_MAX 4096, length 4095
  // passes and 4096 fails.
  if (static_cast<std::size_t>(length) >= path.size()) return tl::unexpected(ENAMETOOLONG);
  path.resize(static_cast<std::size_t>(length));
  return path;
}

SysResult<int> spawn_detached(const std::string& program, const std::vector<std::string>& arguments) {
  FileActions actions;
  if (!actions.ok()) return tl::unexpected(ENOMEM);
  if (int error = ::posix_spawn_file_actions_addopen(actions.get(), 0, "/dev/null", O_RDONLY, 0); error != 0) {
    return tl::unexpected(error);
  }
  if (int error = ::posix_spawn_file_actions_addclosefrom_np(actions.get(), 3); error != 0) {
    return tl::unexpected(error);
  }
  std::vector<std::string> owned;
  owned.reserve(arguments.size() + 1);
  owned.push_back(program);
  owned.insert(owned.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  // These pointers lead into `owned`, which must not change until the spawn returns; growing it
  // could move the texts.
  for (std::string& argument : owned) argv.push_back(argument.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  // posix_spawn returns the error number itself, so errno is not read.
  if (int error = ::posix_spawn(&pid, program.c_str(), actions.get(), nullptr, argv.data(), environ); error != 0) {
    return tl::unexpected(error);
  }
  // `pid` is captured by value because this function may return before the child ends.
  std::thread([pid] {
    int status = 0;
    base::retry_interrupted([&] { return ::waitpid(pid, &status, 0); });
  }).detach();
  return static_cast<int>(pid);
}

}  // namespace os
