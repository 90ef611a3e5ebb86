#include "os/pseudo_terminal.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include "os/file_errors.h"
#include "os/full_io.h"
#include "os/unique_fd.h"
#include "os/user_shell.h"
#include "os/wakeup.h"

namespace os {
namespace {

base::Error terminal_error(int code) { return base::Error{error_kind(code), file_error_text(code)}; }

int apply_size(int fd, TerminalSize size) {
  const TerminalSize cells = at_least_one_cell(size);
  winsize window{};
  window.ws_row = cells.rows;
  window.ws_col = cells.cols;
  return ::ioctl(fd, TIOCSWINSZ, &window) == 0 ? 0 : errno;
}

class SystemTerminal final : public PseudoTerminal {
 public:
  SystemTerminal(UniqueFd master, Wakeup hangup) : master_(std::move(master)), hangup_(std::move(hangup)) {}

  base::Result<std::size_t> read(char* buffer, std::size_t size) override {
    for (;;) {
      pollfd entries[2] = {{master_.get(), POLLIN, 0}, {hangup_.fd(), POLLIN, 0}};
      if (retry_interrupted([&] { return ::poll(entries, 2, -1); }) < 0) return base::fail(terminal_error(errno));
      // What is readable is drained before a hang-up is honoured, so the last output is never lost.
      if (entries[0].revents != 0) {
        const ssize_t got = retry_interrupted([&] { return ::read(master_.get(), buffer, size); });
        if (got > 0) return static_cast<std::size_t>(got) + read_more(buffer + got, size - static_cast<std::size_t>(got));
        if (got == 0) return std::size_t{0};
        // The kernel hangs the terminal up once its session leader and every holder of the other side
        // have gone: that is the end of the output, not a failure.
        if (errno == EIO) return std::size_t{0};
        if (errno == EAGAIN) continue;
        return base::fail(terminal_error(errno));
      }
      if (entries[1].revents != 0) return std::size_t{0};
    }
  }

  base::Result<std::size_t> read_until(char* buffer, std::size_t size,
                                       std::chrono::steady_clock::time_point deadline) override {
    std::size_t total = 0;
    while (total < size) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      const int timeout = static_cast<int>(std::max<std::chrono::milliseconds::rep>(left.count(), 0));
      pollfd entries[2] = {{master_.get(), POLLIN, 0}, {hangup_.fd(), POLLIN, 0}};
      const int ready = ::poll(entries, 2, timeout);
      if (ready < 0) {
        // Not the shared retry: an interrupted wait goes round to shorten its timeout to the deadline left.
        if (errno == EINTR) continue;
        if (total > 0) break;
        return base::fail(terminal_error(errno));
      }
      if (ready == 0 || entries[0].revents == 0) break;
      const ssize_t got = retry_interrupted([&] { return ::read(master_.get(), buffer + total, size - total); });
      // The end of the output and a failure show at the next `read`; what came so far is answered.
      if (got <= 0) break;
      total += static_cast<std::size_t>(got);
    }
    return total;
  }

  base::Status write(std::string_view bytes) override {
    if (int error = write_all(master_.get(), bytes.data(), bytes.size()); error != 0) {
      return base::fail(terminal_error(error));
    }
    return {};
  }

  base::Status resize(TerminalSize size) override {
    if (int error = apply_size(master_.get(), size); error != 0) return base::fail(terminal_error(error));
    return {};
  }

  bool runs_foreground_job(int leader) override {
    const pid_t group = ::tcgetpgrp(master_.get());
    return group > 0 && group != leader;
  }

  void hang_up() override { hangup_.signal(); }

 private:
  // A terminal hands out at most a few KiB per read: what more is readable at once joins the same answer, so
  // a program that prints without pause fills whole buffers. A failure ends the gathering; the next read
  // reports it.
  std::size_t read_more(char* buffer, std::size_t size) {
    std::size_t total = 0;
    while (total < size) {
      pollfd entry{master_.get(), POLLIN, 0};
      if (retry_interrupted([&] { return ::poll(&entry, 1, 0); }) <= 0 || (entry.revents & POLLIN) == 0) break;
      const ssize_t got = retry_interrupted([&] { return ::read(master_.get(), buffer + total, size - total); });
      if (got <= 0) break;
      total += static_cast<std::size_t>(got);
    }
    return total;
  }


  UniqueFd master_;
  Wakeup hangup_;
};

/// The session of process `pid` from /proc/<pid>/stat, or 0 when it cannot be read (the process is gone).
pid_t session_of(pid_t pid) {
  UniqueFd file(::open(("/proc/" + std::to_string(pid) + "/stat").c_str(), O_RDONLY | O_CLOEXEC));
  if (!file.is_open()) return 0;
  char text[1024];
  const ssize_t got = retry_interrupted([&] { return ::read(file.get(), text, sizeof text - 1); });
  if (got <= 0) return 0;
  text[got] = '\0';
  // The name in parentheses may hold spaces and parentheses: the fields follow the last ')'. After it
  // come the state, the parent, the process group and the session.
  const char* rest = std::strrchr(text, ')');
  char state = 0;
  long parent = 0;
  long group = 0;
  long session = 0;
  if (!rest || std::sscanf(rest + 1, " %c %ld %ld %ld", &state, &parent, &group, &session) != 4) return 0;
  return static_cast<pid_t>(session);
}

/// Sends SIGHUP and then SIGCONT to every process of session `session` except its leader. The session id
/// stays taken while any process of the session lives, so the processes found are the session's own.
void hang_up_session(pid_t session) {
  DIR* folder = ::opendir("/proc");
  if (!folder) return;
  while (const dirent* entry = ::readdir(folder)) {
    char* end = nullptr;
    const long pid = std::strtol(entry->d_name, &end, 10);
    if (pid <= 0 || *end != '\0' || pid == session) continue;
    if (session_of(static_cast<pid_t>(pid)) != session) continue;
    ::kill(static_cast<pid_t>(pid), SIGHUP);
    ::kill(static_cast<pid_t>(pid), SIGCONT);
  }
  ::closedir(folder);
}

class SystemChild final : public TerminalChild {
 public:
  explicit SystemChild(pid_t pid) : pid_(pid) {}
  ~SystemChild() override {
    kill();
    wait_for_exit();
  }

  int pid() const override { return pid_; }

  void wait_for_exit() override {
    {
      std::lock_guard lock(mutex_);
      if (reaped_) return;
    }
    // Waits without reaping, so that a kill racing with the exit still signals a zombie, never a reused pid.
    siginfo_t info{};
    retry_interrupted([&] { return ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT); });
    std::lock_guard lock(mutex_);
    if (reaped_) return;
    int status = 0;
    retry_interrupted([&] { return ::waitpid(pid_, &status, 0); });
    reaped_ = true;
  }

  void kill() override {
    std::lock_guard lock(mutex_);
    if (reaped_) return;
    // The shell goes first, so that it starts nothing more; a fork it was making fails or has already
    // listed its child. Then every program of its session is hung up, as at a terminal's hang-up: the
    // foreground job, background jobs in groups of their own (a killed shell cannot pass its SIGHUP on to
    // them) and a child caught between fork and joining the foreground. SIGCONT wakes stopped jobs so
    // that they take the SIGHUP. Programs that left the session (setsid) or ignore SIGHUP (nohup) stay.
    ::kill(pid_, SIGKILL);
    hang_up_session(pid_);
  }

 private:
  const pid_t pid_;
  std::mutex mutex_;
  bool reaped_ = false;
};

/// The program's path: as given when it holds "/", else the first executable file of that name on PATH.
base::Result<std::string> find_program(const TerminalLaunch& launch) {
  if (launch.program.empty()) return base::fail(terminal_error(ENOENT));
  if (launch.program.find('/') != std::string::npos) return launch.program;
  std::optional<std::string> search;
  for (const auto& [name, value] : launch.environment) {
    if (name == "PATH") search = value;
  }
  if (!search) {
    const char* own = std::getenv("PATH");
    search = own ? own : "/usr/local/bin:/usr/bin:/bin";
  }
  std::string_view rest = *search;
  while (true) {
    const std::size_t colon = rest.find(':');
    std::string folder(rest.substr(0, colon));
    if (folder.empty()) folder = ".";
    std::string candidate = folder + "/" + launch.program;
    if (is_executable_file(candidate)) return candidate;
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return base::fail(terminal_error(ENOENT));
}

std::vector<std::string> environment_lines(const TerminalLaunch& launch) {
  std::vector<std::string> lines;
  lines.reserve(launch.environment.size());
  for (const auto& [name, value] : launch.environment) {
    auto earlier = std::find_if(lines.begin(), lines.end(), [&name](const std::string& line) {
      return line.size() > name.size() && line.compare(0, name.size(), name) == 0 && line[name.size()] == '=';
    });
    std::string line = name + "=" + value;
    if (earlier != lines.end()) {
      *earlier = std::move(line);
    } else {
      lines.push_back(std::move(line));
    }
  }
  return lines;
}

std::vector<char*> pointers_to(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  pointers.reserve(texts.size() + 1);
  for (std::string& text : texts) pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers;
}

/// Runs in the forked child: async-signal-safe calls only. Reports a failure's errno on `report` and exits.
[[noreturn]] void become_program(int slave, int report, const char* path, char* const* argv, char* const* envp,
                                 const char* folder) {
  // Handlers do not survive exec but ignored signals and the mask do; the program gets the defaults.
  struct sigaction defaults {};
  defaults.sa_handler = SIG_DFL;
  for (int signal = 1; signal < NSIG; ++signal) ::sigaction(signal, &defaults, nullptr);
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);

  int failure = 0;
  if (::setsid() < 0 || ::ioctl(slave, TIOCSCTTY, 0) != 0) {
    failure = errno;
  } else {
    // dup2 clears close-on-exec on 0, 1 and 2; everything else, whoever opened it, closes at the exec.
    for (int stream = 0; stream < 3 && failure == 0; ++stream) {
      if (::dup2(slave, stream) < 0) failure = errno;
    }
    if (failure == 0 && ::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) != 0) failure = errno;
    if (failure == 0 && folder != nullptr && ::chdir(folder) != 0) failure = errno;
    if (failure == 0) {
      ::execve(path, argv, envp);
      failure = errno;
    }
  }
  [[maybe_unused]] ssize_t wrote = ::write(report, &failure, sizeof failure);
  ::_exit(127);
}

class SystemOpening final : public PseudoTerminalOpening {
 public:
  SystemOpening(std::shared_ptr<PseudoTerminal> terminal, UniqueFd slave)
      : PseudoTerminalOpening(std::move(terminal)), slave_(std::move(slave)) {}

  base::Result<std::shared_ptr<TerminalChild>> start(const TerminalLaunch& launch) override {
    auto path = find_program(launch);
    if (!path) return base::fail(path.error());
    std::vector<std::string> arguments;
    arguments.reserve(launch.arguments.size() + 1);
    arguments.push_back(path->substr(path->rfind('/') + 1));
    arguments.insert(arguments.end(), launch.arguments.begin(), launch.arguments.end());
    std::vector<std::string> environment = environment_lines(launch);
    std::vector<char*> argv = pointers_to(arguments);
    std::vector<char*> envp = pointers_to(environment);
    const char* folder = launch.folder ? launch.folder->c_str() : nullptr;

    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) return base::fail(terminal_error(errno));
    UniqueFd report_read(report[0]);
    UniqueFd report_write(report[1]);

    const pid_t pid = ::fork();
    if (pid < 0) return base::fail(terminal_error(errno));
    if (pid == 0) become_program(slave_.get(), report_write.get(), path->c_str(), argv.data(), envp.data(), folder);

    report_write.reset();
    auto child = std::make_shared<SystemChild>(pid);
    // The exec closes the report pipe: no bytes means the program runs.
    int failure = 0;
    const ssize_t got = retry_interrupted([&] { return ::read(report_read.get(), &failure, sizeof failure); });
    if (got == static_cast<ssize_t>(sizeof failure)) {
      child->wait_for_exit();
      return base::fail(terminal_error(failure));
    }
    return std::shared_ptr<TerminalChild>(std::move(child));
  }

 private:
  UniqueFd slave_;
};

class SystemPseudoTerminals final : public PseudoTerminals {
 public:
  base::Result<std::unique_ptr<PseudoTerminalOpening>> open(TerminalSize size) override {
    UniqueFd master(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
    if (!master.is_open()) return base::fail(terminal_error(errno));
    if (::grantpt(master.get()) != 0 || ::unlockpt(master.get()) != 0) return base::fail(terminal_error(errno));
    // ptsname keeps its answer in a static buffer that another thread's call may overwrite.
    char name[128];
    if (int error = ::ptsname_r(master.get(), name, sizeof name); error != 0) {
      return base::fail(terminal_error(error));
    }
    UniqueFd slave(::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC));
    if (!slave.is_open()) return base::fail(terminal_error(errno));
    if (int error = apply_size(master.get(), size); error != 0) return base::fail(terminal_error(error));
    auto hangup = Wakeup::create();
    if (!hangup) return base::fail(hangup.error());
    auto terminal = std::make_shared<SystemTerminal>(std::move(master), std::move(*hangup));
    return std::unique_ptr<PseudoTerminalOpening>(new SystemOpening(std::move(terminal), std::move(slave)));
  }
};

}  // namespace

TerminalSize at_least_one_cell(TerminalSize size) {
  return TerminalSize{std::max<std::uint16_t>(size.rows, 1), std::max<std::uint16_t>(size.cols, 1)};
}

std::shared_ptr<PseudoTerminals> system_pseudo_terminals() { return std::make_shared<SystemPseudoTerminals>(); }

}  // namespace os
