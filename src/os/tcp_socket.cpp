/*
 * Connects, waits on and moves bytes through stream sockets, mostly handing failures back as errno
 * values. A client passes one address from resolve_host to start_tcp_connect, waits with
 * wait_socket until the descriptor is writable, then asks finish_tcp_connect for the outcome.
 * After that, receive_some and send_some each make one transfer, and EAGAIN from either sends the
 * caller back to wait_socket. Nothing is remembered between calls except what the kernel holds for
 * the descriptor.
 */
#include "os/tcp_socket.h"

#include <cerrno>
#include <algorithm>
#include <cstring>

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "os/full_io.h"
#include "os/system_error.h"

namespace os {
namespace {

// Any family other than AF_INET6 is read as IPv4, so callers must filter out other families first.
SocketAddress from_sockaddr(const sockaddr_storage& storage) {
  SocketAddress address;
  if (storage.ss_family == AF_INET6) {
    const auto& ipv6 = reinterpret_cast<const sockaddr_in6&>(storage);
    address.is_ipv6 = true;
    std::memcpy(address.address.data(), &ipv6.sin6_addr, 16);
    address.port = ntohs(ipv6.sin6_port);
  } else {
    const auto& ipv4 = reinterpret_cast<const sockaddr_in&>(storage);
    std::memcpy(address.address.data(), &ipv4.sin_addr, 4);
    address.port = ntohs(ipv4.sin_port);
  }
  return address;
}

socklen_t to_sockaddr(const SocketAddress& address, sockaddr_storage& storage) {
  // Clearing the whole storage leaves the fields not set below, such as the IPv6 flow label and
  // scope id, at zero.
  std::memset(&storage, 0, sizeof storage);
  if (address.is_ipv6) {
    auto& ipv6 = reinterpret_cast<sockaddr_in6&>(storage);
    ipv6.sin6_family = AF_INET6;
    std::memcpy(&ipv6.sin6_addr, address.address.data(), 16);
    ipv6.sin6_port = htons(address.port);
    return sizeof ipv6;
  }
  auto& ipv4 = reinterpret_cast<sockaddr_in&>(storage);
  ipv4.sin_family = AF_INET;
  std::memcpy(&ipv4.sin_addr, address.address.data(), 4);
  ipv4.sin_port = htons(address.port);
  return sizeof ipv4;
}

template <class Call>
SysResult<SocketAddress> socket_name(int fd, Call call) {
  sockaddr_storage storage{};
  socklen_t length = sizeof storage;
  if (call(fd, reinterpret_cast<sockaddr*>(&storage), &length) != 0) return tl::unexpected(errno);
  // A Unix-domain socket, such as one from stream_socket_pair, ends here with EAFNOSUPPORT instead
  // of having its bytes read as an IPv4 address.
  if (storage.ss_family != AF_INET && storage.ss_family != AF_INET6) return tl::unexpected(EAFNOSUPPORT);
  return from_sockaddr(storage);
}

}  // namespace

std::string SocketAddress::host_text() const {
  char text[INET6_ADDRSTRLEN] = {};
  inet_ntop(is_ipv6 ? AF_INET6 : AF_INET, address.data(), text, sizeof text);
  return text;
}

bool SocketAddress::same_host(const SocketAddress& other) const {
  // The whole array is compared, so two equal IPv4 hosts match only while the 12 unused bytes
  // agree; from_sockaddr leaves them zero.
  return is_ipv6 == other.is_ipv6 && address == other.address;
}

bool is_ip_literal(const std::string& text) {
  unsigned char bytes[16];
  return inet_pton(AF_INET, text.c_str(), bytes) == 1 || inet_pton(AF_INET6, text.c_str(), bytes) == 1;
}

base::Result<std::vector<SocketAddress>> resolve_host(const std::string& host, std::uint16_t port) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  // Without a socket type the resolver would list the same address once for each type.
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_ADDRCONFIG;
  addrinfo* found = nullptr;
  const std::string service = std::to_string(port);
  const int status = getaddrinfo(host.c_str(), service.c_str(), &hints, &found);
  std::vector<SocketAddress> addresses;
  if (status == EAI_NONAME || status == EAI_NODATA) return addresses;
  if (status == EAI_SYSTEM) return base::fail(error_kind(errno), error_text(errno));
  if (status != 0) return base::fail(base::ErrorKind::unreachable, gai_strerror(status));
  for (const addrinfo* entry = found; entry != nullptr; entry = entry->ai_next) {
    if (entry->ai_family != AF_INET && entry->ai_family != AF_INET6) continue;
    sockaddr_storage storage{};
    std::memcpy(&storage, entry->ai_addr, entry->ai_addrlen);
    addresses.push_back(from_sockaddr(storage));
  }
  freeaddrinfo(found);
  return addresses;
}

SysResult<UniqueFd> start_tcp_connect(const SocketAddress& address) {
  UniqueFd fd(::socket(address.is_ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!fd.is_open()) return tl::unexpected(errno);
  sockaddr_storage storage{};
  const socklen_t length = to_sockaddr(address, storage);
  // EINPROGRESS still returns the descriptor, because the connect goes on in the background and
  // its result is collected later by finish_tcp_connect.
  if (retry_interrupted([&] { return ::connect(fd.get(), reinterpret_cast<sockaddr*>(&storage), length); }) != 0 &&
      errno != EINPROGRESS) {
    return tl::unexpected(errno);
  }
  return fd;
}

int finish_tcp_connect(int fd) {
  int error = 0;
  socklen_t length = sizeof error;
  // Reading SO_ERROR also clears it, so a failed connect's errno is reported once and must be kept
  // by the caller.
  if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0) return errno;
  return error;
}

SysResult<SocketAddress> peer_address(int fd) { return socket_name(fd, ::getpeername); }

SysResult<SocketAddress> local_address(int fd) { return socket_name(fd, ::getsockname); }

WaitOutcome wait_socket(int fd, SocketWaitKind kind, std::chrono::steady_clock::time_point deadline,
                        const std::atomic<bool>* stop) {
  using namespace std::chrono;
  // The stop flag is a plain atomic (no descriptor to poll), so the wait is sliced to see it within 100 ms.
  constexpr milliseconds kSlice{100};
  while (true) {
    // The stop flag is checked before the deadline, so stopped wins when both apply. A deadline
    // already past gives timed_out without polling, even if the socket is ready.
    if (stop != nullptr && stop->load()) return WaitOutcome::stopped;
    const auto now = steady_clock::now();
    if (now >= deadline) return WaitOutcome::timed_out;
    // The cast drops fractions of a millisecond; the added 1 keeps the last wait from becoming a
    // zero timeout that spins. With 0.4 ms left poll gets 1, and with 250 ms left it gets the 100
    // ms slice.
    const auto left = duration_cast<milliseconds>(deadline - now) + milliseconds(1);
    pollfd entry{fd, static_cast<short>(kind == SocketWaitKind::readable ? POLLIN : POLLOUT), 0};
    const int ready = ::poll(&entry, 1, static_cast<int>(std::min(left, kSlice).count()));
    if (ready > 0) return stop != nullptr && stop->load() ? WaitOutcome::stopped : WaitOutcome::ready;
    // Not the shared retry: an interrupted wait goes round to see the stop flag and the deadline left.
    if (ready < 0 && errno != EINTR) return WaitOutcome::ready;
  }
}

SysResult<std::size_t> receive_some(int fd, char* buffer, std::size_t size) {
  const ssize_t count = retry_interrupted([&] { return ::recv(fd, buffer, size, 0); });
  if (count < 0) return tl::unexpected(errno);
  return static_cast<std::size_t>(count);
}

SysResult<std::size_t> send_some(int fd, const char* data, std::size_t size) {
  // The count may be smaller than size, so the caller must send the rest itself.
  const ssize_t count = retry_interrupted([&] { return ::send(fd, data, size, MSG_NOSIGNAL); });
  if (count < 0) return tl::unexpected(errno);
  return static_cast<std::size_t>(count);
}

int shutdown_sending(int fd) { return ::shutdown(fd, SHUT_WR) == 0 ? 0 : errno; }

SysResult<std::array<UniqueFd, 2>> stream_socket_pair() {
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, fds) != 0) return tl::unexpected(errno);
  return std::array<UniqueFd, 2>{UniqueFd(fds[0]), UniqueFd(fds[1])};
}

namespace {

// The port stays zero from the initialisation, which makes bind choose a free one. The flags
// decide only whether the listener itself blocks.
SysResult<UniqueFd> listen_loopback(int flags) {
  UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | flags, 0));
  if (!fd.is_open()) return tl::unexpected(errno);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return tl::unexpected(errno);
  if (::listen(fd.get(), 16) != 0) return tl::unexpected(errno);
  return fd;
}

}  // namespace

// With no extra flag the listener blocks, so accept_tcp on it waits for a connection.
SysResult<UniqueFd> listen_loopback_tcp() { return listen_loopback(0); }

SysResult<UniqueFd> listen_loopback_tcp_non_blocking() { return listen_loopback(SOCK_NONBLOCK); }

SysResult<UniqueFd> accept_tcp(int listener) {
  // On Linux an accepted socket does not inherit the listener's non-blocking mode, so both flags
  // are requested here.
  UniqueFd fd(retry_interrupted([&] { return ::accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC); }));
  if (!fd.is_open()) return tl::unexpected(errno);
  return fd;
}

}  // namespace os
