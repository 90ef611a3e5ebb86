#include "os/unix_socket.h"

#include <cerrno>
#include <cstring>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "base/retry.h"
#include "os/system_error.h"

namespace os {
namespace {

using Clock = std::chrono::steady_clock;

/// The folder held open for the length of one bind or connect, and the socket address that reaches `name`
/// inside it through the folder's descriptor.
struct SocketAddress {
  UniqueFd folder;
  sockaddr_un address{};
  socklen_t length = 0;
};

base::Result<SocketAddress> socket_address(const std::string& folder, const std::string& name) {
  if (name.empty() || name.find('/') != std::string::npos || name.find('\0') != std::string::npos) {
    return base::fail(base::ErrorKind::invalid_input, "invalid socket name \"" + name + "\"");
  }
  int fd = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return base::fail(system_error(errno, folder));
  SocketAddress result;
  result.folder.reset(fd);
  std::string path = "/proc/self/fd/" + std::to_string(fd) + "/" + name;
  if (path.size() >= sizeof result.address.sun_path) {
    return base::fail(base::ErrorKind::limit, "socket name too long: " + name);
  }
  result.address.sun_family = AF_UNIX;
  std::memcpy(result.address.sun_path, path.c_str(), path.size() + 1);
  result.length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size() + 1);
  return result;
}

base::Result<UniqueFd> new_socket() {
  int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return base::fail(system_error(errno, "cannot create a socket"));
  return UniqueFd(fd);
}

bool is_socket_file(int folder, const std::string& name) {
  struct stat info {};
  return ::fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISSOCK(info.st_mode);
}

/// True when a process accepts (or queues) connections on the socket: a socket left by a dead process
/// refuses them at once.
bool has_listener(const SocketAddress& address) {
  auto probe = new_socket();
  if (!probe) return true;  // cannot tell: never take over a socket that may be live
  if (::connect(probe->get(), reinterpret_cast<const sockaddr*>(&address.address), address.length) == 0) return true;
  return errno != ECONNREFUSED;
}

}  // namespace

std::uint32_t process_id() { return static_cast<std::uint32_t>(::getpid()); }
std::uint32_t effective_user_id() { return static_cast<std::uint32_t>(::geteuid()); }

base::Result<UniqueFd> listen_seqpacket(const std::string& folder, const std::string& name, unsigned mode) {
  auto address = socket_address(folder, name);
  if (!address) return base::fail(std::move(address.error()));
  const std::string shown = folder + "/" + name;
  for (int attempt = 0;; ++attempt) {
    auto listener = new_socket();
    if (!listener) return listener;
    if (::bind(listener->get(), reinterpret_cast<const sockaddr*>(&address->address), address->length) == 0) {
      // The socket file is created with the umask's mode; the private folder keeps others out until this
      // narrows it.
      if (::fchmodat(address->folder.get(), name.c_str(), mode, 0) != 0 || ::listen(listener->get(), 8) != 0) {
        int error = errno;
        ::unlinkat(address->folder.get(), name.c_str(), 0);
        return base::fail(system_error(error, shown));
      }
      return listener;
    }
    int error = errno;
    if (error != EADDRINUSE || attempt > 0 || !is_socket_file(address->folder.get(), name) || has_listener(*address)) {
      return base::fail(system_error(error, shown));
    }
    ::unlinkat(address->folder.get(), name.c_str(), 0);
  }
}

base::Result<std::optional<UniqueFd>> accept_connection(int listener) {
  const int fd =
      base::retry_interrupted([&] { return ::accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC); });
  if (fd >= 0) return std::optional<UniqueFd>(UniqueFd(fd));
  switch (errno) {
    case EAGAIN:
    case ECONNABORTED: return std::optional<UniqueFd>();
    default: return base::fail(system_error(errno, "cannot accept a connection"));
  }
}

base::Result<PeerCredentials> peer_credentials(int connection) {
  ucred credentials{};
  socklen_t length = sizeof credentials;
  if (::getsockopt(connection, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0) {
    return base::fail(system_error(errno, "cannot read the peer's credentials"));
  }
  return PeerCredentials{credentials.pid, credentials.uid, credentials.gid};
}

base::Result<UniqueFd> connect_seqpacket(const std::string& folder, const std::string& name,
                                         std::chrono::milliseconds wait) {
  auto address = socket_address(folder, name);
  if (!address) return base::fail(std::move(address.error()));
  const std::string shown = folder + "/" + name;
  const auto deadline = Clock::now() + wait;
  for (;;) {
    auto connection = new_socket();
    if (!connection) return connection;
    if (::connect(connection->get(), reinterpret_cast<const sockaddr*>(&address->address), address->length) == 0) {
      return connection;
    }
    int error = errno;
    // A full queue of waiting connections gives EAGAIN at once on a non-blocking local socket; a blocking
    // connect would hang there, so the wait is ours and bounded. An interrupted connect is not the shared
    // retry either: the socket is spent, so it is tried again on a fresh one within the same deadline.
    if ((error != EAGAIN && error != EINTR) || Clock::now() >= deadline) return base::fail(system_error(error, shown));
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

base::Status send_message(int connection, std::string_view bytes) {
  const ssize_t sent =
      base::retry_interrupted([&] { return ::send(connection, bytes.data(), bytes.size(), MSG_NOSIGNAL); });
  if (sent < 0) return base::fail(system_error(errno, "cannot send"));
  if (static_cast<std::size_t>(sent) == bytes.size()) return {};
  return base::fail(base::ErrorKind::unreachable, "message cut short");
}

base::Result<std::string> receive_message(int connection, const Wakeup* stop, Clock::time_point deadline) {
  // A longer message is cut by the kernel and flagged with MSG_TRUNC; the rest of it is gone.
  std::vector<char> buffer(kMaxSocketMessage);
  for (;;) {
    auto waited = wait_readable(connection, stop, deadline);
    if (!waited) return base::fail(std::move(waited.error()));
    if (*waited == WaitOutcome::stopped) return base::cancelled();
    if (*waited == WaitOutcome::timed_out) return base::fail(base::ErrorKind::unreachable, "timed out");
    iovec part{buffer.data(), buffer.size()};
    msghdr header{};
    header.msg_iov = &part;
    header.msg_iovlen = 1;
    ssize_t received = base::retry_interrupted([&] { return ::recvmsg(connection, &header, 0); });
    if (received < 0) {
      if (errno == EAGAIN) continue;
      return base::fail(system_error(errno, "cannot receive"));
    }
    if ((header.msg_flags & MSG_TRUNC) != 0) return base::fail(base::ErrorKind::limit, "message too long");
    // No side of our protocols sends an empty message, so zero bytes is the peer's end.
    if (received == 0) return base::fail(base::ErrorKind::unreachable, "connection closed");
    return std::string(buffer.data(), static_cast<std::size_t>(received));
  }
}

void remove_socket_file(const std::string& folder, const std::string& name) {
  int fd = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  UniqueFd held(fd);
  if (is_socket_file(fd, name)) ::unlinkat(fd, name.c_str(), 0);
}

}  // namespace os
