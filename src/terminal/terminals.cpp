#include "terminal/terminals.h"

#include <condition_variable>
#include <deque>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "terminal/command_lines.h"
#include "terminal/output_flow.h"

namespace terminal {

/// The unbounded queue of byte strings from `terminal_write` to the input writer.
class InputQueue {
 public:
  /// False when the writer has ended: the bytes are dropped.
  void push(std::string bytes) {
    {
      std::lock_guard lock(mutex_);
      if (ended_ || closed_) return;
      queued_.push_back(std::move(bytes));
    }
    changed_.notify_one();
  }

  /// No more input comes: the writer ends once it has written what is queued.
  void close() {
    {
      std::lock_guard lock(mutex_);
      closed_ = true;
    }
    changed_.notify_one();
  }

  /// The writer stops at once: its terminal has gone or a write failed; later input is dropped.
  void end() {
    {
      std::lock_guard lock(mutex_);
      ended_ = true;
      queued_.clear();
    }
    changed_.notify_one();
  }

  /// The next byte string, or none when the writer must stop.
  std::optional<std::string> next() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return ended_ || closed_ || !queued_.empty(); });
    if (ended_ || queued_.empty()) return std::nullopt;
    std::string bytes = std::move(queued_.front());
    queued_.pop_front();
    return bytes;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::string> queued_;
  bool closed_ = false;
  bool ended_ = false;
};

/// The terminal while the shell runs; empty once the exit watcher has released it.
struct MasterSlot {
  std::mutex mutex;
  std::shared_ptr<os::PseudoTerminal> terminal;
};

/// The one-shot signal from the output reader to the exit watcher.
struct ReaderEnd {
  std::mutex mutex;
  std::condition_variable changed;
  bool ended = false;

  void signal() {
    {
      std::lock_guard lock(mutex);
      ended = true;
    }
    changed.notify_all();
  }
  void wait_at_most(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex);
    changed.wait_for(lock, limit, [this] { return ended; });
  }
};

struct SessionThreads {
  std::mutex mutex;
  std::condition_variable changed;
  int running = 0;
};

struct SessionParts {
  std::shared_ptr<InputQueue> input;
  std::shared_ptr<MasterSlot> master;
  std::shared_ptr<os::TerminalChild> killer;
  std::shared_ptr<OutputFlow> flow;
  int leader = 0;  ///< the shell's pid, which is its process group
};

namespace {

/// Starts `body` on a thread of its own that the table counts until it ends.
template <class Body>
void start_thread(const std::shared_ptr<SessionThreads>& threads, Body body) {
  {
    std::lock_guard lock(threads->mutex);
    ++threads->running;
  }
  try {
    std::thread([threads, body = std::make_unique<Body>(std::move(body))]() mutable {
      (*body)();
      // The body's references go before the count does, so a table that waits for the count outlives them.
      body.reset();
      std::lock_guard lock(threads->mutex);
      --threads->running;
      threads->changed.notify_all();
    }).detach();
  } catch (...) {
    std::lock_guard lock(threads->mutex);
    --threads->running;
    throw;
  }
}

void write_input(std::shared_ptr<InputQueue> input, std::shared_ptr<os::PseudoTerminal> terminal) {
  while (std::optional<std::string> bytes = input->next()) {
    if (!terminal->write(*bytes)) {
      input->end();
      return;
    }
  }
}

void read_output(std::shared_ptr<os::PseudoTerminal> terminal, std::shared_ptr<OutputFlow> flow,
                 ipc::Channel output, std::shared_ptr<ReaderEnd> end) {
  std::vector<char> buffer(kReadChunk);
  OutputPacing pacing(PacingClock::now());
  while (true) {
    auto got = terminal->read(buffer.data(), buffer.size());
    if (!got || *got == 0) break;
    std::size_t filled = *got;
    const PacingClock::time_point now = PacingClock::now();
    const PacingClock::duration wait = pacing.next_chunk(now);
    if (wait > PacingClock::duration::zero()) {
      // The pause before the chunk leaves gathers what the programs print meanwhile, up to a whole chunk: a
      // terminal hands out a few KiB per read and holds little more, so a program that prints without
      // pause would otherwise be held to a few KiB per step instead of a chunk.
      const PacingClock::time_point until = now + wait;
      while (filled < buffer.size()) {
        auto more = terminal->read_until(buffer.data() + filled, buffer.size() - filled, until);
        if (!more || *more == 0) break;
        filled += *more;
      }
      std::this_thread::sleep_until(until);
    }
    if (!flow->admit(filled)) break;
    // A window that dropped the channel only misses the output; the terminal runs on.
    (void)output.send_bytes(std::string(buffer.data(), filled));
  }
  terminal.reset();
  end->signal();
}

void watch_exit(std::shared_ptr<os::TerminalChild> child, std::shared_ptr<MasterSlot> master,
                std::shared_ptr<InputQueue> input, ipc::Channel output, std::shared_ptr<ReaderEnd> end) {
  child->wait_for_exit();
  {
    std::lock_guard lock(master->mutex);
    // The reader drains what is readable and stops; the descriptor closes when the reader and the writer
    // have let go, never under a thread blocked on it.
    if (master->terminal) master->terminal->hang_up();
    master->terminal.reset();
  }
  input->end();
  end->wait_at_most(kExitGrace);
  (void)output.send_json("null");
  output.end();
}

}  // namespace

TerminalSession::~TerminalSession() { close(); }

void TerminalSession::write(std::string bytes) {
  if (parts_) parts_->input->push(std::move(bytes));
}

void TerminalSession::resize(os::TerminalSize size) {
  if (!parts_) return;
  std::lock_guard lock(parts_->master->mutex);
  if (parts_->master->terminal) (void)parts_->master->terminal->resize(size);
}

void TerminalSession::acknowledge(std::uint64_t bytes) {
  if (parts_) parts_->flow->acknowledge(bytes);
}

bool TerminalSession::is_busy() {
  if (!parts_) return false;
  std::lock_guard lock(parts_->master->mutex);
  return parts_->master->terminal && parts_->master->terminal->runs_foreground_job(parts_->leader);
}

void TerminalSession::close() {
  std::shared_ptr<SessionParts> parts = std::move(parts_);
  if (!parts) return;
  parts->flow->close();
  parts->killer->kill();
  parts->input->close();
}

Terminals::Terminals(std::shared_ptr<os::PseudoTerminals> pseudo_terminals,
                     std::function<os::Environment()> environment)
    : pseudo_terminals_(std::move(pseudo_terminals)),
      environment_(std::move(environment)),
      threads_(std::make_shared<SessionThreads>()) {}

Terminals::~Terminals() {
  {
    std::lock_guard lock(mutex_);
    sessions_.clear();
  }
  std::unique_lock lock(threads_->mutex);
  threads_->changed.wait(lock, [this] { return threads_->running == 0; });
}

base::Status Terminals::open(std::uint32_t id, std::string_view location, os::TerminalSize size,
                             ipc::Channel output) {
  // A bad location is reported before the table is locked, even for an id that is in use.
  auto candidates = shell_commands(location, environment_());
  if (!candidates) return base::fail(candidates.error());

  std::lock_guard lock(mutex_);
  if (sessions_.contains(id)) return base::fail("terminal " + std::to_string(id) + " is already open");
  auto opening = pseudo_terminals_->open(os::at_least_one_cell(size));
  if (!opening) return base::fail(opening.error().kind, "cannot open a terminal: " + opening.error().message);

  std::shared_ptr<os::TerminalChild> child;
  base::Error failure{base::ErrorKind::other, "no command to run"};
  for (const Candidate& candidate : *candidates) {
    auto started = (*opening)->start(candidate);
    if (started) {
      child = std::move(*started);
      break;
    }
    failure = base::Error{started.error().kind, "cannot start the shell: " + started.error().message};
  }
  std::shared_ptr<os::PseudoTerminal> terminal = (*opening)->terminal();
  // The shell holds the program side now; this program must not, or the terminal never hangs up.
  opening->reset();
  if (!child) return base::fail(std::move(failure));

  auto parts = std::make_shared<SessionParts>();
  parts->input = std::make_shared<InputQueue>();
  parts->master = std::make_shared<MasterSlot>();
  parts->master->terminal = terminal;
  parts->killer = child;
  parts->flow = std::make_shared<OutputFlow>();
  parts->leader = child->pid();
  TerminalSession session(parts);
  auto end = std::make_shared<ReaderEnd>();
  start_thread(threads_, [input = parts->input, terminal] { write_input(input, terminal); });
  start_thread(threads_, [terminal, flow = parts->flow, output, end] { read_output(terminal, flow, output, end); });
  start_thread(threads_, [child, master = parts->master, input = parts->input, output, end] {
    watch_exit(child, master, input, output, end);
  });
  sessions_.emplace(id, std::move(session));
  return {};
}

void Terminals::write(std::uint32_t id, std::string bytes) {
  std::lock_guard lock(mutex_);
  if (auto found = sessions_.find(id); found != sessions_.end()) found->second.write(std::move(bytes));
}

void Terminals::resize(std::uint32_t id, os::TerminalSize size) {
  std::lock_guard lock(mutex_);
  if (auto found = sessions_.find(id); found != sessions_.end()) found->second.resize(size);
}

void Terminals::acknowledge(std::uint32_t id, std::uint64_t bytes) {
  std::lock_guard lock(mutex_);
  if (auto found = sessions_.find(id); found != sessions_.end()) found->second.acknowledge(bytes);
}

bool Terminals::is_busy(std::uint32_t id) {
  std::lock_guard lock(mutex_);
  auto found = sessions_.find(id);
  return found != sessions_.end() && found->second.is_busy();
}

void Terminals::close(std::uint32_t id) {
  std::lock_guard lock(mutex_);
  auto found = sessions_.find(id);
  if (found == sessions_.end()) return;
  TerminalSession session = std::move(found->second);
  sessions_.erase(found);
  session.close();
}

}  // namespace terminal
