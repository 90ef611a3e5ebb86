/*
 * Starts ssh children that each evaluate one shell line, and uses one such line to learn whether
 * the host's find, grep and xargs take the options in the probe. probe_tools lets one caller at a
 * time run the probe for a location; run_probe sends the line through remote_shell and gathers its
 * output, and tools_from_probe_output turns that into flags. The answer, failed or not, is stored
 * in the location's cell before the waiting callers are woken.
 */
#include "sshfs/remote_shell.h"

#include "base/unicode.h"
#include "os/full_io.h"
#include "os/item_changes.h"
#include "os/system_error.h"
#include "os/wakeup.h"

namespace sshfs {

base::Result<RemoteShell> remote_shell(const SftpFs& location, std::string_view line) {
  // The far side's `read` takes a single line, so text after a line feed would become the
  // command's input instead of part of the command.
  if (line.find('\n') != std::string_view::npos) {
    return base::fail(base::ErrorKind::invalid_input, "the search cannot be written as one shell line");
  }
  os::ChildSpawn spawn;
  spawn.argv = ssh_command();
  spawn.argv.emplace_back("--");
  spawn.argv.push_back(location.destination());
  spawn.argv.emplace_back(kEvalLine);
  auto started = os::ChildProcess::spawn(spawn);
  if (!started) return base::fail(started.error().kind, "cannot start ssh: " + started.error().message);
  RemoteShell shell{*started, (*started)->take_input(), (*started)->take_output(), (*started)->take_error()};
  std::string bytes(line);
  bytes += '\n';
  if (int error = os::write_all(shell.input.get(), bytes.data(), bytes.size()); error != 0) {
    return base::fail(os::error_kind(error), location.host() + ": " + os::error_text(error));
  }
  return shell;
}

HostTools tools_from_probe_output(std::string_view output) {
  const std::string text = base::to_display_utf8(output);
  HostTools tools;
  bool grep_line = false;
  bool xargs_line = false;
  std::string_view rest = text;
  for (;;) {
    const std::size_t end = rest.find('\n');
    const std::string_view piece = base::trim_white_space(rest.substr(0, end));
    if (piece == "find:ok") tools.find = true;
    // grep's -Z ends the file name with a NUL, which the probe's `tr` turns into "@"; line number
    // 1 and the matched x follow.
    if (piece == "(standard input)@1:x") grep_line = true;
    if (piece == "xargs:a") xargs_line = true;
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  tools.grep = grep_line && xargs_line;
  return tools;
}

namespace {

// Runs the probe line: its output read to the end within the limit, or none.
std::optional<std::string> run_probe(const SftpFs& location, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  auto shell = remote_shell(location, kProbeLine);
  if (!shell) return std::nullopt;
  shell->input.reset();
  std::string output;
  std::vector<int> fds{shell->output.get(), shell->error.get()};
  std::vector<bool> open{true, true};
  char buffer[4096];
  while (open[0] || open[1]) {
    // A stream at its end stays readable, so it is left out here; otherwise the loop would spin
    // until the other one ends.
    std::vector<int> waiting;
    for (std::size_t i = 0; i < fds.size(); ++i) {
      if (open[i]) waiting.push_back(fds[i]);
    }
    std::vector<bool> readable;
    auto waited = os::wait_any_readable(waiting, nullptr, deadline, readable);
    if (!waited || *waited != os::WaitOutcome::ready) return std::nullopt;
    for (std::size_t w = 0; w < waiting.size(); ++w) {
      if (!readable[w]) continue;
      const std::size_t index = waiting[w] == fds[0] ? 0 : 1;
      auto got = os::read_some(fds[index], buffer, sizeof buffer);
      if (!got) return std::nullopt;
      if (*got == 0) {
        open[index] = false;
      } else if (index == 0) {
        output.append(buffer, *got);
      }
    }
  }
  shell->child->wait_for_exit();
  return output;
}

}  // namespace

HostTools probe_tools(SftpFs& location, std::chrono::milliseconds limit) {
  ToolsCell& cell = location.tools();
  {
    std::unique_lock lock(cell.mutex);
    cell.changed.wait(lock, [&] { return cell.tools.has_value() || !cell.probing; });
    if (cell.tools) return *cell.tools;
    // Set under the lock, which is then dropped: later callers wait on the cell while ssh runs
    // without the mutex held.
    cell.probing = true;
  }
  std::optional<std::string> output = run_probe(location, limit);
  HostTools tools = output ? tools_from_probe_output(*output) : HostTools{};
  {
    std::lock_guard lock(cell.mutex);
    cell.tools = tools;
    cell.probing = false;
  }
  cell.changed.notify_all();
  return tools;
}

}  // namespace sshfs
