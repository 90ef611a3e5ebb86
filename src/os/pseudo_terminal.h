#pragma once
/// Programs run inside a pseudo-terminal: a shell in the window's terminal view, or an interactive ssh.
///
/// Descriptor hygiene is the point of this layer. Any thread of the program may start a child at any time
/// (ssh, Ghostscript, another terminal); a terminal descriptor that such a child inherited would keep that
/// terminal from ever seeing its shell's end, and a shell that inherited a lock descriptor would hold the
/// lock for its whole life. So both ends are opened close-on-exec, and the started child marks every
/// descriptor from 3 up close-on-exec before it executes its program. After the fork the child makes only
/// async-signal-safe calls: the program is found on PATH and the environment is built before the fork.
///
/// The child is reaped by its own pid only, never by a wait for any child, so the children other parts of
/// the program start stay with their own waiters.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"

namespace os {

/// Character cells; 0 is raised to 1 wherever a size is applied (a 0 x 0 terminal would tell its programs
/// "0 0", and many of them divide by it).
struct TerminalSize {
  std::uint16_t rows = 1;
  std::uint16_t cols = 1;
};

/// What starts inside a pseudo-terminal.
struct TerminalLaunch {
  /// The program: found on PATH (the `environment`'s own PATH, else the program's) when it holds no "/".
  std::string program;
  /// The arguments after argv[0], which is the program's file name ("bash" for "/bin/bash").
  std::vector<std::string> arguments;
  /// The child's whole environment, in order; a name given twice keeps its later value.
  std::vector<std::pair<std::string, std::string>> environment;
  /// The folder the child starts in; none keeps the program's own.
  std::optional<std::string> folder;
};

/// A started child. Safe from several threads: one waits for the exit while another kills.
class TerminalChild {
 public:
  virtual ~TerminalChild() = default;
  virtual int pid() const = 0;
  /// Blocks until the child has exited, and reaps it. Later calls answer at once.
  virtual void wait_for_exit() = 0;
  /// Ends the child (SIGKILL; it leads its own session) and hangs up every other program of its session
  /// (SIGHUP, then SIGCONT). Does nothing once the child has been reaped, so it never signals a reused
  /// pid. Never fails.
  virtual void kill() = 0;
};

/// The terminal side of a pseudo-terminal (its master). Shared by the threads that read, write and resize
/// it; its descriptor closes when the last holder lets go, never under a thread that is blocked on it.
class PseudoTerminal {
 public:
  virtual ~PseudoTerminal() = default;

  /// Waits for output and reads at most `size` bytes of it: all that is readable at once, up to `size`, in
  /// one answer (a terminal gives a few KiB per system read). Answers 0 at the end of the output: when the
  /// terminal has hung up (every program on its other side has gone, which reads as EIO), or, after
  /// `hang_up`, once nothing more is readable at once. Fails with the system's text.
  [[nodiscard]] virtual base::Result<std::size_t> read(char* buffer, std::size_t size) = 0;

  /// Reads what arrives until `deadline`, at most `size` bytes, and never waits past the deadline. Answers
  /// the count: 0 when nothing arrived in time, at the end of the output or after `hang_up` (a later `read`
  /// tells which). Fails with the system's text.
  [[nodiscard]] virtual base::Result<std::size_t> read_until(char* buffer, std::size_t size,
                                                             std::chrono::steady_clock::time_point deadline) = 0;

  /// Writes all of `bytes` as the terminal's input; blocks while the input buffer is full.
  [[nodiscard]] virtual base::Status write(std::string_view bytes) = 0;

  /// Applies a new size; the foreground programs get SIGWINCH.
  [[nodiscard]] virtual base::Status resize(TerminalSize size) = 0;

  /// True when the terminal's foreground process group is not `leader`'s own, that is when the shell led
  /// by `leader` runs a program in the foreground. False when it cannot be told.
  virtual bool runs_foreground_job(int leader) = 0;

  /// Makes a waiting or later `read` drain what is readable and then answer 0. Idempotent; any thread.
  virtual void hang_up() = 0;
};

/// A newly opened pseudo-terminal: the terminal side, and the side programs are started on. Dropping the
/// `PseudoTerminalOpening` closes the program side, which a started child keeps as its own.
class PseudoTerminalOpening {
 public:
  virtual ~PseudoTerminalOpening() = default;

  std::shared_ptr<PseudoTerminal> terminal() const { return terminal_; }

  /// Starts `launch` as the leader of a new session whose controlling terminal is this one, with the
  /// terminal as its standard input, output and error. Fails with the system's text ("No such file or
  /// directory (os error 2)") when the program is not found, cannot be executed, or its folder cannot be
  /// entered.
  [[nodiscard]] virtual base::Result<std::shared_ptr<TerminalChild>> start(const TerminalLaunch& launch) = 0;

 protected:
  explicit PseudoTerminalOpening(std::shared_ptr<PseudoTerminal> terminal) : terminal_(std::move(terminal)) {}

 private:
  std::shared_ptr<PseudoTerminal> terminal_;
};

/// Opens pseudo-terminals. The program uses `system_pseudo_terminals`; tests of the layers above may use
/// `FakePseudoTerminals`.
class PseudoTerminals {
 public:
  virtual ~PseudoTerminals() = default;
  /// Opens a pseudo-terminal of `size`. Fails with the system's text.
  [[nodiscard]] virtual base::Result<std::unique_ptr<PseudoTerminalOpening>> open(TerminalSize size) = 0;
};

/// The kernel's pseudo-terminals.
std::shared_ptr<PseudoTerminals> system_pseudo_terminals();

/// `size` with 0 raised to 1 in each direction.
TerminalSize at_least_one_cell(TerminalSize size);

/// Pseudo-terminals in memory, for tests of the layers above. A program named in `missing` fails to start
/// with ENOENT's text; any other starts a `FakeChild`, which the test drives through `children()`.
class FakePseudoTerminals : public PseudoTerminals {
 public:
  /// The state of one started child, seen from the test: what was written to its terminal, and ways to
  /// make it print and exit.
  class FakeChild;

  explicit FakePseudoTerminals(std::vector<std::string> missing = {}) : missing_(std::move(missing)) {}

  base::Result<std::unique_ptr<PseudoTerminalOpening>> open(TerminalSize size) override;

  /// Every child started so far, in order.
  std::vector<std::shared_ptr<FakeChild>> children() const;

 private:
  friend class FakeOpening;
  std::vector<std::string> missing_;
  mutable std::mutex mutex_;
  std::vector<std::shared_ptr<FakeChild>> children_;
};

class FakePseudoTerminals::FakeChild {
 public:
  virtual ~FakeChild() = default;
  virtual const TerminalLaunch& launch() const = 0;
  /// Makes `bytes` readable as the terminal's output.
  virtual void print(std::string bytes) = 0;
  /// Ends the child as if its program exited; the output reads its end once drained.
  virtual void exit() = 0;
  /// Everything written to the terminal so far.
  virtual std::string input() const = 0;
  virtual TerminalSize size() const = 0;
  virtual bool killed() const = 0;
};

}  // namespace os
