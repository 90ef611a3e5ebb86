/*
 * Runs an "open this file or address" call in a forked child and reports what became of the
 * program it started. The constructor lays out a private set of desktop entries whose handlers
 * record their process id and argument in a marker file. The child points the XDG variables at
 * that folder, makes the call, reads the marker and cleans up its descendants, then sends eight
 * lines through a pipe. The parent collects them under a deadline and parses them back into a
 * report. Environment changes and stray processes thus stay out of the test process.
 */
#include "launch_peer.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "base/retry.h"
#include "support/waiting.h"

namespace os_testing {

namespace {

// A descriptor number the handler would hold if the launch passed on inheritable descriptors.
constexpr int kInheritableDescriptor = 57;

std::string marker_of(const testing_support::TempDir& folder) { return folder.str() + "/marker"; }

// The kernel lists children under the thread that created them, so every thread's list is read.
// Exited children that nobody has waited for are still included.
std::vector<pid_t> children_of_self() {
  std::vector<pid_t> children;
  std::error_code ignored;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", ignored)) {
    std::ifstream in(task.path() / "children");
    pid_t pid = 0;
    while (in >> pid) children.push_back(pid);
  }
  return children;
}

// Retries when a signal interrupts the wait; otherwise the child could be left as a zombie.
void reap(pid_t pid) {
  int status = 0;
  base::retry_interrupted([&] { return ::waitpid(pid, &status, 0); });
}

// The child's side: performs the opening and describes what happened, one field a line.
std::string open_in_child(const testing_support::TempDir& folder, const std::function<base::Status()>& open) {
  ::setenv("XDG_DATA_HOME", (folder.str() + "/data").c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (folder.str() + "/config").c_str(), 1);
  ::setenv("XDG_DATA_DIRS", (folder.str() + "/none").c_str(), 1);
  ::setenv("XDG_CONFIG_DIRS", (folder.str() + "/none").c_str(), 1);
  // Without these the launch cannot find the session bus or display of whoever runs the tests
  // through the environment, nor follow desktop-specific defaults.
  for (const char* name : {"DBUS_SESSION_BUS_ADDRESS", "DISPLAY", "WAYLAND_DISPLAY", "XDG_CURRENT_DESKTOP"}) {
    ::unsetenv(name);
  }
  // Orphans of the launch become this process's children, so the handler can be reaped by its id.
  ::prctl(PR_SET_CHILD_SUBREAPER, 1);
  // The original is close-on-exec, so only the copy at number 57 can reach a launched program.
  int spare = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  ::dup2(spare, kInheritableDescriptor);  // dup2 leaves the copy inheritable

  LaunchReport report;
  // An exception must not leave this function: in the forked child it would unwind into the copied
  // test runner. It is reported as a failed opening instead.
  try {
    auto status = open();
    report.ok = status.has_value();
    if (!report.ok) report.error = status.error();
  } catch (const std::exception& error) {
    report.error = base::Error{base::ErrorKind::other, std::string("threw: ") + error.what()};
  }

  std::vector<std::string> handler_lines;
  if (report.ok) {
    const std::string marker = marker_of(folder);
    (void)testing_support::eventually([&] { return std::filesystem::exists(marker); });
    std::ifstream in(marker, std::ios::binary);
    for (std::string line; std::getline(in, line);) handler_lines.push_back(line);
  }
  // Process id and argument are the minimum record. If the marker never appeared, the report keeps
  // started as false.
  if (handler_lines.size() >= 2) {
    report.started = true;
    pid_t handler = static_cast<pid_t>(std::stol(handler_lines[0]));
    report.opened = handler_lines[1];
    // The remaining lines are the names in the handler's /proc fd folder, such as "0" or "57". The
    // browser entry records none, so the flag stays false for it.
    for (std::size_t i = 2; i < handler_lines.size(); ++i) {
      if (handler_lines[i] == std::to_string(kInheritableDescriptor)) report.descriptor_inherited = true;
    }
    int status_code = 0;
    // Blocks until the handler exits. It gives the handler's id only if the handler is a child
    // still to be waited for, so false means that it was reaped elsewhere or never came to this
    // process.
    report.handler_reaped = ::waitpid(handler, &status_code, 0) == handler;
  }
  // With the handler already reaped, whatever is left was left behind by the launch. It is
  // counted, then killed and reaped so that nothing outlives the run.
  for (pid_t pid : children_of_self()) {
    ++report.other_children;
    ::kill(pid, SIGKILL);
    reap(pid);
  }

  std::ostringstream out;
  // The order and number of these lines must match parse_report, which reads them by position.
  out << report.ok << '\n'
      << static_cast<int>(report.error.kind) << '\n'
      << report.error.message << '\n'
      << report.started << '\n'
      << report.opened << '\n'
      << report.handler_reaped << '\n'
      << report.other_children << '\n'
      << report.descriptor_inherited << '\n';
  return out.str();
}

LaunchReport failed_run(std::string message) {
  LaunchReport report;
  report.error.message = std::move(message);
  return report;
}

LaunchReport parse_report(const std::string& text) {
  std::istringstream in(text);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  // Empty fields still make a line, so a full report has exactly eight. A report cut short, or a
  // message with a line break in it, is turned into a failed run.
  if (lines.size() != 8) return failed_run("the child reported nothing usable: " + text);
  LaunchReport report;
  report.ok = lines[0] == "1";
  report.error = base::Error{static_cast<base::ErrorKind>(std::stoi(lines[1])), lines[2]};
  report.started = lines[3] == "1";
  report.opened = lines[4];
  report.handler_reaped = lines[5] == "1";
  report.other_children = std::stoi(lines[6]);
  report.descriptor_inherited = lines[7] == "1";
  return report;
}

}  // namespace

LaunchPeer::LaunchPeer() {
  // The handler writes its process id, its argument and its descriptors, then renames the record into
  // place, so the record is read whole or not at all.
  const std::string marker = marker_of(folder_);
  // The word "sh" before %f becomes $0 of the inline script, which makes the file $1. $$ is the
  // shell's own id, so ls lists the shell's descriptors and not its own.
  folder_.write("data/applications/x.desktop",
                "[Desktop Entry]\nType=Application\nName=X\nMimeType=text/plain;\n"
                "Exec=/bin/sh -c 'echo $$ > " + marker + ".tmp; echo \"$1\" >> " + marker +
                    ".tmp; ls /proc/$$/fd >> " + marker + ".tmp; mv " + marker + ".tmp " + marker + "' sh %f\n");
  // The browser records the address it was given the same way.
  folder_.write("data/applications/browser.desktop",
                "[Desktop Entry]\nType=Application\nName=Browser\nMimeType=x-scheme-handler/http;\n"
                "Exec=/bin/sh -c 'echo $$ > " + marker + ".tmp; echo \"$1\" >> " + marker + ".tmp; mv " + marker +
                    ".tmp " + marker + "' sh %u\n");
  // Makes the two entries the defaults for plain text and http, so the choice of handler does not
  // depend on installed programs.
  folder_.write("config/mimeapps.list",
                "[Default Applications]\ntext/plain=x.desktop\nx-scheme-handler/http=browser.desktop\n");
  std::filesystem::create_directories(folder_.path() / "none");
  std::filesystem::create_directories(folder_.path() / "items");
}

std::string LaunchPeer::items() const { return folder_.str() + "/items"; }

LaunchReport LaunchPeer::run(const std::function<base::Status()>& open) const {
  int pipe_ends[2];
  // Close-on-exec keeps the launched handler from holding the write end, which would delay the end
  // of file the parent waits for.
  if (::pipe2(pipe_ends, O_CLOEXEC) != 0) return failed_run("no pipe");
  pid_t child = ::fork();
  if (child == 0) {
    ::close(pipe_ends[0]);
    // The child never returns to the caller: it sends its report and leaves through _exit, which
    // skips the exit handlers and destructors copied from the parent.
    std::string text = open_in_child(folder_, open);
    const char* data = text.data();
    std::size_t left = text.size();
    // A pipe may take only part of the data in one write, so the loop goes on from where the last
    // one stopped.
    while (left > 0) {
      ssize_t written = ::write(pipe_ends[1], data, left);
      if (written <= 0) break;
      data += written;
      left -= static_cast<std::size_t>(written);
    }
    ::_exit(0);
  }
  ::close(pipe_ends[1]);
  if (child < 0) {
    ::close(pipe_ends[0]);
    return failed_run("no child process");
  }
  std::string text;
  // One deadline covers the whole report; each poll gets only the time that is left, so slow
  // partial output cannot extend it.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd entry{pipe_ends[0], POLLIN, 0};
    if (left.count() <= 0 || ::poll(&entry, 1, static_cast<int>(left.count())) <= 0) {
      ::kill(child, SIGKILL);
      break;
    }
    char buffer[4096];
    ssize_t got = ::read(pipe_ends[0], buffer, sizeof buffer);
    // Zero is the end of file, reached when the child has exited and its write end is closed.
    if (got <= 0) break;
    text.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(pipe_ends[0]);
  // Needed after a normal end and after the kill alike. Text cut off by the deadline then fails
  // the line count in parse_report.
  reap(child);
  return parse_report(text);
}

}  // namespace os_testing
