/*
 * Makes the files, pipes, sockets and times that the tests need on disk, through direct system
 * calls, and supplies two kinds of reference result: a command's output and a plain, slower sort.
 * The builders throw when a system call fails, so a test does not go on with half a tree.
 * run_as_nobody reports by return value instead, as its check runs in another process.
 */
#include "fixture_tree.h"

#include <fcntl.h>
#include <grp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <numeric>
#include <stdexcept>

#include "os/text_case.h"

namespace localfs_testing {

std::string command_output(const std::string& command) {
  std::string output;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) throw std::runtime_error("cannot run " + command);
  std::array<char, 4096> buffer;
  std::size_t count;
  while ((count = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0) output.append(buffer.data(), count);
  ::pclose(pipe);
  return output;
}

void make_files(const std::string& folder, int count, const std::string& prefix) {
  for (int i = 0; i < count; ++i) {
    char name[32];
    // Five padded digits make name order equal number order up to 99999: 42 gives "f00042".
    std::snprintf(name, sizeof name, "%s%05d", prefix.c_str(), i);
    int fd = ::open((folder + "/" + name).c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
    if (fd < 0) throw std::runtime_error("cannot create a fixture file");
    ::close(fd);
  }
}

void make_fifo(const std::string& path) {
  if (::mkfifo(path.c_str(), 0644) != 0) throw std::runtime_error("cannot create a FIFO");
}

void make_socket(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof address.sun_path) throw std::runtime_error("socket path too long");
  // The size check above leaves room for the terminating zero copied here.
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error("cannot make a socket");
  int bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
  ::close(fd);
  // Tested only after the close, so the descriptor is released on failure too. The socket file
  // made by bind stays on disk.
  if (bound != 0) throw std::runtime_error("cannot bind a socket");
}

std::vector<vfs::FileMeta> former_listing_order(std::vector<vfs::FileMeta> entries) {
  std::vector<std::string> keys;
  for (const auto& entry : entries) keys.push_back(os::lower_case(entry.name));
  std::vector<std::size_t> order(entries.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    if (entries[a].is_dir != entries[b].is_dir) return entries[a].is_dir;
    if (int c = keys[a].compare(keys[b]); c != 0) return c < 0;
    return entries[a].name < entries[b].name;
  });
  std::vector<vfs::FileMeta> sorted;
  // Entries are moved out only now, because the comparison above still reads them by position.
  for (std::size_t index : order) sorted.push_back(std::move(entries[index]));
  return sorted;
}

void set_modified(const std::string& path, long long seconds, long nanoseconds) {
  // The first element is the access time, the second the modification time; both get the same
  // value.
  struct timespec times[2] = {{static_cast<time_t>(seconds), nanoseconds}, {static_cast<time_t>(seconds), nanoseconds}};
  if (::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0) {
    throw std::runtime_error("cannot set a time");
  }
}

int run_as_nobody(int (*check)(const std::string&), const std::string& argument) {
  pid_t child = ::fork();
  if (child < 0) return -1;
  if (child == 0) {
    // The user is changed last, because giving up root first would make the other two calls fail.
    if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(90);
    ::_exit(check(argument));
  }
  int status = 0;
  if (::waitpid(child, &status, 0) != child) return -1;
  // A child ended by a signal gives 100 plus its number, so signal 11 gives 111.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 100 + WTERMSIG(status);
}

}  // namespace localfs_testing
