#pragma once
/// Local message sockets (AF_UNIX, SOCK_SEQPACKET): message boundaries are kept, a message is read whole or
/// refused, and the kernel tells the listener who connected. Every descriptor is close-on-exec.
///
/// Sockets are named by a folder and a name in it, and reached through "/proc/self/fd/<folder>/<name>", so
/// a socket deep in a long path works although a socket address holds at most 107 bytes.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "os/unique_fd.h"
#include "os/wakeup.h"

namespace os {

/// The largest message `receive_message` accepts.
inline constexpr std::size_t kMaxSocketMessage = 65536;

/// Who is at the other end of a connection, as the kernel recorded it when the connection was made.
struct PeerCredentials {
  std::int32_t pid = 0;
  std::uint32_t uid = 0;
  std::uint32_t gid = 0;
};

/// This process's id and effective user id.
std::uint32_t process_id();
std::uint32_t effective_user_id();

/// A non-blocking listening socket bound at `name` in `folder`, its file given `mode` (before anyone outside
/// the folder can reach it, since the folder is expected to be private). When a socket file of that name
/// exists and a process accepts connections on it, fails with kind `already_exists`; a socket file that
/// nobody listens on (its process died) is replaced. `name` holds no "/".
[[nodiscard]] base::Result<UniqueFd> listen_seqpacket(const std::string& folder, const std::string& name,
                                                      unsigned mode);

/// The next waiting connection, non-blocking; none when nobody waits (or the client gave up meanwhile).
[[nodiscard]] base::Result<std::optional<UniqueFd>> accept_connection(int listener);

/// The credentials of the process that made `connection` (SO_PEERCRED).
[[nodiscard]] base::Result<PeerCredentials> peer_credentials(int connection);

/// A non-blocking connection to the socket `name` in `folder`. A listener whose queue of waiting connections
/// is full is tried again until `wait` has passed; a missing socket (`not_found`), a socket nobody listens on
/// (`unreachable`) and a refused search of the folder (`permission`) fail at once.
[[nodiscard]] base::Result<UniqueFd> connect_seqpacket(const std::string& folder, const std::string& name,
                                                       std::chrono::milliseconds wait);

/// Sends `bytes` as one message. A peer that has closed gives `unreachable` (never a SIGPIPE); a message
/// larger than the socket allows gives `limit`.
[[nodiscard]] base::Status send_message(int connection, std::string_view bytes);

/// The next message, waiting until `deadline`. Fails with `cancelled` when `stop` is signalled,
/// `unreachable` "timed out" at the deadline, `unreachable` "connection closed" when the peer closed, and
/// `limit` "message too long" for a message over `kMaxSocketMessage` bytes (which is dropped whole).
[[nodiscard]] base::Result<std::string> receive_message(int connection, const Wakeup* stop,
                                                        std::chrono::steady_clock::time_point deadline);

/// Removes the socket file `name` in `folder`; anything that is not a socket is left alone. Failures are
/// ignored (the file may be gone already).
void remove_socket_file(const std::string& folder, const std::string& name);

}  // namespace os
