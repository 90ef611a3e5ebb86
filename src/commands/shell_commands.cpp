/*
 * Opens a system terminal in a folder and runs desktop integration actions for the interface. A
 * terminal request goes from a tab id and an optional entry name to a location, then to a local
 * path, then to the real path on disk, and only that last form reaches the child process.
 * Arguments, selections and locations that do not fit are refused before a job is handed to the
 * blocking pool. The starting of programs and the integration work run in that pool.
 */
#include "commands/shell_commands.h"

#include <algorithm>
#include <filesystem>
#include <thread>
#include <utility>

#include "commands/arguments.h"
#include "commands/helpers.h"
#include "commands/tab_helpers.h"
#include "failure/failure.h"
#include "location/location.h"
#include "os/child_process.h"
#include "os/system_path.h"
#include "windows_integration/integration.h"
#include "windows_integration/plan.h"

namespace commands {
namespace {

using state::Backend;
using state::PaneSide;

// The target's local path: the tab's folder, or the named entry of its listing.
Outcome<std::string> terminal_folder(Backend& backend, PaneSide side, const std::string& tab_id,
                                     const std::optional<std::string>& file_name) {
  std::string target;
  if (!file_name) {
    auto location = tab_location(backend, side, tab_id);
    if (!location) return tl::unexpected(std::move(location.error()));
    target = std::move(*location);
  } else {
    auto selection = resolve_selection(backend, side, tab_id, {*file_name});
    if (!selection) return tl::unexpected(std::move(selection.error()));
    // One name gives exactly one entry or a failure, so `front()` exists here.
    target = selection->entries.front().path;
  }
  auto local = location::require_local_path(target, "Opening a terminal");
  if (!local) return failure::reject(std::move(local.error()));
  // The folder reaches the disk as the child's working folder: it names exactly the item shown.
  auto real = os::system_path(*local);
  if (!real) return failure::reject(std::move(real.error()));
  return std::move(*real);
}

Outcome<Null> open_terminal(const TaskRunner& blocking_pool, Backend& backend, PaneSide side,
                            const std::string& tab_id, const nlohmann::json& file_name) {
  // The argument arrives as raw JSON so that null, which stands for the tab's own folder, can be
  // told from a text. A number, list or object is refused before the tab is looked up; an empty
  // text is still an entry name.
  if (!file_name.is_null() && !file_name.is_string()) {
    return failure::reject(base::ErrorKind::invalid_input, invalid_args_message("open_terminal", "fileName", "expected a text or null"));
  }
  std::optional<std::string> name;
  if (file_name.is_string()) name = file_name.get<std::string>();
  auto folder = terminal_folder(backend, side, tab_id, name);
  if (!folder) return tl::unexpected(std::move(folder.error()));
  // The job owns its copy of the folder, so it does not depend on the locals of this call.
  return run_blocking<Null>(blocking_pool, [folder = std::move(*folder)]() -> Outcome<Null> {
    if (auto started = open_console_window(folder); !started) return failure::reject(std::move(started.error()));
    return Null{};
  });
}

Outcome<JsonText> run_integration(const TaskRunner& blocking_pool, std::string action) {
  // The comparison is exact, so "Status" is refused although "status" is admitted, and a refused
  // action takes no pool thread.
  const bool admitted = std::find(std::begin(kIntegrationActions), std::end(kIntegrationActions), action) !=
                        std::end(kIntegrationActions);
  if (!admitted) return failure::reject(base::ErrorKind::invalid_input, std::string(windows_integration::kUnknownAction));
  return run_blocking<JsonText>(blocking_pool, [action = std::move(action)]() -> base::Result<JsonText> {
    auto status = windows_integration::run(action);
    if (!status) return base::fail(std::move(status.error()));
    return JsonText{windows_integration::status_json(*status)};
  });
}

}  // namespace

base::Status open_console_window(const std::string& folder) {
  std::vector<std::vector<std::string>> commands;
  commands.push_back(windows_integration::host_command("x-terminal-emulator"));
  commands.push_back({"gnome-terminal", "--working-directory=" + folder});
  commands.push_back({"xterm"});
  base::Error last;
  // Each candidate is tried at most once, which is why its arguments can be moved out of the list.
  for (std::vector<std::string>& argv : commands) {
    os::ChildSpawn spawn{std::move(argv), os::ChildStream::null, os::ChildStream::null, os::ChildStream::null};
    spawn.working_folder = folder;
    auto child = os::ChildProcess::spawn(spawn);
    // Only a failed start moves on to the next candidate. A terminal that starts and then ends
    // with an error still counts as started, because its exit is not looked at here.
    if (!child) {
      last = std::move(child.error());
      continue;
    }
    // The child is killed when its last owner lets go, so the waiter owns it until it has ended.
    std::thread([terminal = std::move(*child)] { terminal->wait_for_exit(); }).detach();
    return {};
  }
  std::string message = "cannot start a terminal: " + last.message;
  // Every start failed in a folder that exists: no terminal program is installed. Say so first, and which
  // were looked for, so the user knows what to install.
  std::error_code ignored;
  // The folder is tested too because a missing working folder can also give `not_found`. The
  // overload with an error code answers false instead of throwing, and then the plain message
  // stays.
  if (last.kind == base::ErrorKind::not_found && std::filesystem::is_directory(folder, ignored)) {
    message = std::string(kNoTerminalInstalled) + " (" + message + ")";
  }
  return base::fail(last.kind, std::move(message));
}

std::vector<CommandRow> shell_commands(TaskRunner blocking_pool) {
  std::vector<CommandRow> rows;
  // The binders after the lambda match its parameters in order, so a change to one needs the same
  // change to the other. The lambda holds its own copy of the pool runner, since it runs after
  // this function has returned.
  rows.push_back({"open_terminal", RunKind::task,
                  bind_command([blocking_pool](Backend& backend, PaneSide side, std::string tab_id,
                                               nlohmann::json file_name) {
                    return open_terminal(blocking_pool, backend, side, tab_id, file_name);
                  }, state<Backend>(), pane("paneId"), text("tabId"), any_value("fileName"))});
  rows.push_back({"windows_integration", RunKind::task,
                  bind_command([blocking_pool](std::string action) {
                    return run_integration(blocking_pool, std::move(action));
                  }, text("action"))});
  return rows;
}

}  // namespace commands
