#pragma once
/// TCP client sockets for the protocols the program speaks itself: name resolution, a non-blocking connect,
/// and the bounded wait that every read and write of such a socket goes through. Every descriptor is
/// non-blocking and close-on-exec; writes never raise SIGPIPE.

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "base/result.h"
#include "os/files.h"
#include "os/unique_fd.h"
#include "os/wakeup.h"

namespace os {

/// An IPv4 or IPv6 socket address.
struct SocketAddress {
  bool is_ipv6 = false;
  std::array<unsigned char, 16> address{};  ///< the first 4 bytes for IPv4
  std::uint16_t port = 0;

  /// The address as text, without brackets or port ("127.0.0.1", "::1").
  std::string host_text() const;
  /// Same family and same address bytes; the port is not compared.
  bool same_host(const SocketAddress& other) const;
};

/// The addresses of `host` (a name or an address literal) for `port`, in the resolver's order. Fails with
/// `unknown_host` and the resolver's text when the name is unknown; an empty list is a success.
[[nodiscard]] base::Result<std::vector<SocketAddress>> resolve_host(const std::string& host, std::uint16_t port);

/// True when `text` is an IPv4 or IPv6 address literal (without brackets).
bool is_ip_literal(const std::string& text);

/// A non-blocking TCP socket whose connect to `address` has started (or already finished). Answers the errno
/// of `socket` or `connect`; EINPROGRESS is the normal case and not a failure.
[[nodiscard]] SysResult<UniqueFd> start_tcp_connect(const SocketAddress& address);

/// After `fd` became writable: 0 when its connect succeeded, else the connect's errno.
int finish_tcp_connect(int fd);

/// The remote end of a connected socket.
[[nodiscard]] SysResult<SocketAddress> peer_address(int fd);

/// The local end of a bound or connected socket.
[[nodiscard]] SysResult<SocketAddress> local_address(int fd);

/// What a socket is waited for.
enum class SocketWaitKind { readable, writable };

/// Waits until `fd` is ready for `kind`, `deadline` passes or `*stop` is set, whichever comes first; `stop`
/// (when given) is looked at every 100 ms and wins over a ready socket. A socket in an error or hang-up state
/// counts as ready: the next read or write reports it.
WaitOutcome wait_socket(int fd, SocketWaitKind kind, std::chrono::steady_clock::time_point deadline,
                        const std::atomic<bool>* stop);

/// One read of at most `size` bytes: the count (0 at the end of the stream) or the errno; EAGAIN when
/// nothing is waiting.
[[nodiscard]] SysResult<std::size_t> receive_some(int fd, char* buffer, std::size_t size);

/// One write of at most `size` bytes: the count or the errno (EAGAIN when the socket takes nothing now,
/// EPIPE when the peer has gone).
[[nodiscard]] SysResult<std::size_t> send_some(int fd, const char* data, std::size_t size);

/// Ends the sending direction (the peer reads the end of the stream); 0 or the errno.
int shutdown_sending(int fd);

/// A connected pair of local stream sockets (AF_UNIX, SOCK_STREAM), non-blocking and close-on-exec: the
/// stand-in for a TCP connection where a test plays the server.
[[nodiscard]] SysResult<std::array<UniqueFd, 2>> stream_socket_pair();

/// A listening TCP socket on 127.0.0.1 with a port the kernel chose; `local_address` tells the port.
[[nodiscard]] SysResult<UniqueFd> listen_loopback_tcp();

/// `listen_loopback_tcp` whose socket never blocks: `accept_tcp` on it answers EAGAIN when nobody waits.
[[nodiscard]] SysResult<UniqueFd> listen_loopback_tcp_non_blocking();

/// The next waiting connection of a listening socket, non-blocking and close-on-exec, or the errno (EAGAIN
/// when none waits on a non-blocking listener).
[[nodiscard]] SysResult<UniqueFd> accept_tcp(int listener);

}  // namespace os
