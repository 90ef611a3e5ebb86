#pragma once
/// The window's terminal sessions: one table per process, keyed by the id the window chooses. Each session
/// runs a shell (or ssh) in a pseudo-terminal and is served by three threads of its own: an input writer, an
/// output reader that sends the output as raw byte messages on the window's channel under the pacing and the
/// acknowledgement window (output_flow.h), and an exit watcher that sends the JSON null once the shell has
/// exited and its output is drained. Nothing of a session outlives the process: destroying the table closes
/// every session and waits for their threads.
///
/// Locks: the table lock may be held while a session's terminal lock or flow lock is taken, never the other
/// way round; the session threads never take the table lock.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "base/result.h"
#include "ipc/channel.h"
#include "os/pseudo_terminal.h"
#include "os/user_shell.h"

namespace terminal {

/// Bytes read from a terminal at most at once, and so the largest output message.
inline constexpr std::size_t kReadChunk = 65'536;

/// How long the exit watcher waits for the output reader to stop before it sends the end marker anyway.
inline constexpr std::chrono::milliseconds kExitGrace{500};

struct SessionParts;

/// One session. `close` releases it; the other members may be called at any time, also after the shell
/// has exited (they then do nothing, and it is not busy).
class TerminalSession {
 public:
  explicit TerminalSession(std::shared_ptr<SessionParts> parts) : parts_(std::move(parts)) {}
  TerminalSession(TerminalSession&&) = default;
  TerminalSession& operator=(TerminalSession&&) = default;
  /// Closes the session.
  ~TerminalSession();

  /// Queues `bytes` for the input writer; dropped once the writer has ended. Never waits for the terminal.
  void write(std::string bytes);
  /// Resizes the terminal while the shell runs (0 is raised to 1); failures are ignored.
  void resize(os::TerminalSize size);
  void acknowledge(std::uint64_t bytes);
  /// True while the shell runs a program in the foreground; false at its prompt and once it has exited.
  bool is_busy();
  /// Stops the reader without sending what it holds, kills the shell and lets the writer end; the exit
  /// watcher still sends the end marker. Later calls do nothing.
  void close();

 private:
  std::shared_ptr<SessionParts> parts_;
};

/// Counts the running session threads, so that the table can wait for them.
struct SessionThreads;

class Terminals {
 public:
  /// `environment` gives the program's environment each time a session opens.
  explicit Terminals(std::shared_ptr<os::PseudoTerminals> pseudo_terminals = os::system_pseudo_terminals(),
                     std::function<os::Environment()> environment = os::own_environment);
  Terminals(const Terminals&) = delete;
  Terminals& operator=(const Terminals&) = delete;
  /// Closes every session and waits until their threads have ended.
  ~Terminals();

  /// Opens a session on `location` (`shell_commands`) and stores it under `id`; its output and then the end
  /// marker go to `output`. Fails with the message of the command lines, "terminal {id} is already open",
  /// "cannot open a terminal: {}", "no command to run" or "cannot start the shell: {}" (the last candidate's
  /// reason). Holds the table lock while it starts the shell.
  [[nodiscard]] base::Status open(std::uint32_t id, std::string_view location, os::TerminalSize size,
                                  ipc::Channel output);

  /// The session commands; an id that is not open does nothing (and is not busy).
  void write(std::uint32_t id, std::string bytes);
  void resize(std::uint32_t id, os::TerminalSize size);
  void acknowledge(std::uint32_t id, std::uint64_t bytes);
  bool is_busy(std::uint32_t id);
  /// Removes the session and closes it before the table lock is released, so the id is free at once.
  void close(std::uint32_t id);

 private:
  std::shared_ptr<os::PseudoTerminals> pseudo_terminals_;
  std::function<os::Environment()> environment_;
  std::shared_ptr<SessionThreads> threads_;
  std::mutex mutex_;
  std::unordered_map<std::uint32_t, TerminalSession> sessions_;
};

}  // namespace terminal
