#pragma once
/// An SFTP session over the user's own OpenSSH client: one `ssh -s <destination> sftp` child per host, the
/// SFTP client on its standard input and output, a waiter thread that owns the child and a reader thread
/// that drains its standard error into a bounded tail. Authentication is ssh's business and never asks:
/// BatchMode forbids every prompt, so the program never sees or asks for a password.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/result.h"
#include "os/child_process.h"
#include "os/wakeup.h"
#include "sshfs/sftp_client.h"
#include "sshfs/ssh_config.h"

namespace sshfs {

/// The last bytes ssh wrote to its standard error, at most `kCapacity`.
class StderrTail {
 public:
  static constexpr std::size_t kCapacity = 16'384;
  void append(std::string_view bytes);
  std::string bytes() const;

 private:
  mutable std::mutex mutex_;
  std::string bytes_;
};

/// The ssh program and the 17 base options, in order: no terminal, never a prompt, new host keys accepted
/// and changed ones refused, no shared master connection, no forwardings, a 15 s connect limit and 3
/// keep-alive probes 30 s apart. Callers append "--" before the destination, so a host never becomes an option.
std::vector<std::string> ssh_command();

/// Fails with "“{host}” is not a valid host: use a name from ~/.ssh/config or user@host[:port]" for a host
/// text that is empty, begins with "-", or holds white space, a control character, "/" or ill-formed UTF-8.
base::Status validate_host(std::string_view host);

/// The destination argument: "ssh://" + text for user@host:port (one ":"), the text unchanged otherwise (an
/// IPv6 literal holds more than one ":" and ssh takes it as it stands, on port 22).
std::string ssh_destination(std::string_view host);

/// Owns the ssh child: a waiter thread marks `alive` false when the child ends, and a reader thread keeps
/// the standard error drained for the child's whole life.
class SessionTask {
 public:
  SessionTask(std::shared_ptr<os::ChildProcess> child, os::UniqueFd error, std::shared_ptr<std::atomic<bool>> alive,
              std::shared_ptr<StderrTail> tail);
  SessionTask(const SessionTask&) = delete;
  SessionTask& operator=(const SessionTask&) = delete;
  /// `stop`.
  ~SessionTask();

  /// Kills ssh unless it has ended, waits for the waiter thread (which waits at most 5 s for the standard
  /// error reader). Idempotent.
  void stop();

 private:
  void watch();
  void drain(os::UniqueFd error);

  std::shared_ptr<os::ChildProcess> child_;
  std::shared_ptr<std::atomic<bool>> alive_;
  std::shared_ptr<StderrTail> tail_;
  os::Wakeup reader_stop_;
  std::mutex mutex_;
  std::condition_variable reader_done_changed_;
  bool reader_done_ = false;
  std::thread reader_;
  std::thread waiter_;
};

/// One open session: what the location and the remote shell lines need of it.
struct SshConnection {
  std::string host;         ///< the alias the session was opened for; named in messages
  std::string login_dir;    ///< the server's canonical ".", U+FFFD for bytes that are not UTF-8
  std::string destination;  ///< `ssh_destination(host)`
  std::shared_ptr<SftpClient> sftp;
  std::shared_ptr<std::atomic<bool>> alive;
  std::unique_ptr<SessionTask> task;
};

struct ConnectOptions {
  /// The limit on the SFTP start and the login folder.
  std::chrono::milliseconds time_limit = std::chrono::seconds(20);
};

/// Starts ssh for the host's alias and the SFTP client on its pipes, and finds the login folder, within the
/// time limit. A failure ends ssh and its threads before the message is given, worded from what ssh wrote
/// to its standard error (authentication, host key, unknown host, no answer, or the general form). Its kind
/// is `connect_error_kind` of what ssh wrote, else `unreachable` when the time limit ran out, else `other`.
base::Result<std::unique_ptr<SshConnection>> open_connection(const ssh_config::SshConfigHost& host,
                                                             const ConnectOptions& options = {});

/// Closes the SFTP client and ends the session; never fails.
void close_connection(SshConnection& connection);

/// The kind of the error that ended ssh's connection attempt, from the error number its system call gave:
/// ssh reports a failed connect as "connect to host <host> port <port>: <the C library's text of the
/// number>" and a failed name lookup as "Could not resolve hostname <host>: <the resolver's text of its
/// code>", both in the C library's own English. The reported text is matched against the C library's text
/// of each number, and the number gives the kind (`os::error_kind`: ECONNREFUSED `refused`, ETIMEDOUT and
/// EHOSTUNREACH `unreachable`, ...); a name the resolver does not know is `unknown_host`, a resolver that
/// could not be asked `unreachable`. The last such report decides; none when ssh made none.
std::optional<base::ErrorKind> connect_error_kind(std::string_view stderr_bytes);

/// The message of a failed opening, from ssh's trimmed standard error or, when that is empty, `fallback`.
std::string connect_failure_message(const ssh_config::SshConfigHost& host, std::string_view stderr_bytes,
                                    const std::string& fallback);

}  // namespace sshfs
