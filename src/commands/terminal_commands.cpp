/*
 * Connects the window to its terminal sessions and classifies paths found in terminal text. The
 * caller supplies a session id when it opens a session, and the later calls name the session by
 * that same id. Output does not come back as answers but flows through the channel given at
 * opening. The path check is separate from the sessions: it works from the text it is sent and the
 * local disk.
 */
#include "commands/terminal_commands.h"

#include <cstdint>
#include <utility>

#include "commands/arguments.h"
#include "commands/helpers.h"
#include "failure/failure.h"
#include "location/location.h"
#include "os/files.h"
#include "os/system_path.h"
#include "terminal/terminals.h"

namespace commands {
namespace {

using terminal::Terminals;

// Opens the session under the caller's id and answers before its output is complete. The channel
// is told to outlive the call only after the opening succeeded; on failure the function returns
// earlier and the channel stays bound to this call.
Outcome<Null> open_terminal_session(Terminals& terminals, std::uint32_t id, const std::string& path,
                                    std::uint16_t cols, std::uint16_t rows, Channel output) {
  // Columns arrive first but `TerminalSize` takes rows first: a window of 80 columns and 24 rows
  // becomes {24, 80}. Both are 16-bit numbers, so the compiler does not catch a swap.
  if (auto opened = terminals.open(id, path, os::TerminalSize{rows, cols}, output); !opened) {
    return failure::reject(std::move(opened.error()));
  }
  // The session sends its output and its end marker long after this answer, and ends the channel itself.
  output.outlive_call();
  return Null{};
}

// Gives the JSON word for one location. Whatever prevents an answer, be it a location that is not
// local, a refused path or a failed stat, becomes "null", so one bad path does not spoil the rest
// of the list.
const char* answer_for(const std::string& location) {
  const std::optional<std::string_view> path = location::local_path_of(location);
  // A location with no local path is answered here, before any file is looked up.
  if (!path) return "null";
  // The path reaches the disk, so it passes the look-alike check first.
  auto real = os::system_path(std::string(*path));
  if (!real) return "null";
  // A link, even to a folder, is an item of its own folder: the window selects it there.
  auto status = os::stat_at(os::kCurrentFolder, *real, os::LinkMode::no_follow);
  if (!status) return "null";
  // Because links are not followed, a link to a folder gives "false" here, the same as a plain
  // file.
  return status->is_dir() ? "true" : "false";
}

}  // namespace

// Answers go by position: the first word belongs to the first path. A folder, a file and a missing
// path give [true,false,null], and an empty list gives [].
std::string terminal_paths(const std::vector<std::string>& paths) {
  std::string answer = "[";
  // Paths beyond the limit get no answer at all, not "null": 70 paths give 64 words, so the caller
  // must not expect equal lengths.
  const std::size_t count = std::min(paths.size(), kTerminalPathsLimit);
  for (std::size_t index = 0; index < count; ++index) {
    if (index > 0) answer += ',';
    answer += answer_for(paths[index]);
  }
  answer += ']';
  return answer;
}

// Rows marked `at_once` run on the thread that delivers them, so their bodies should stay as short
// as a single call into `Terminals`. Opening a session and checking paths can take longer and are
// marked as tasks.
std::vector<CommandRow> terminal_commands(TaskRunner blocking_pool) {
  auto id = [] { return whole_number<std::uint32_t>("id"); };
  std::vector<CommandRow> rows;
  rows.push_back({"terminal_open", RunKind::task,
                  bind_command(open_terminal_session, state<Terminals>(), id(), text("path"),
                               whole_number<std::uint16_t>("cols"), whole_number<std::uint16_t>("rows"),
                               channel("onOutput"))});
  rows.push_back({"terminal_write", RunKind::at_once,
                  bind_command([](Terminals& terminals, std::uint32_t session, std::string data) {
                    terminals.write(session, std::move(data));
                  }, state<Terminals>(), id(), text("data"))});
  // The same change of order as when opening: columns come first in the arguments, rows first in
  // `TerminalSize`.
  rows.push_back({"terminal_resize", RunKind::at_once,
                  bind_command([](Terminals& terminals, std::uint32_t session, std::uint16_t cols,
                                  std::uint16_t rows) { terminals.resize(session, os::TerminalSize{rows, cols}); },
                               state<Terminals>(), id(), whole_number<std::uint16_t>("cols"),
                               whole_number<std::uint16_t>("rows"))});
  rows.push_back({"terminal_ack", RunKind::at_once,
                  bind_command([](Terminals& terminals, std::uint32_t session, std::uint64_t bytes) {
                    terminals.acknowledge(session, bytes);
                  }, state<Terminals>(), id(), whole_number<std::uint64_t>("bytes"))});
  rows.push_back({"terminal_busy", RunKind::at_once,
                  bind_command([](Terminals& terminals, std::uint32_t session) { return terminals.is_busy(session); },
                               state<Terminals>(), id())});
  // The window follows a shell's folder through the reports the shell writes into its own output.
  rows.push_back({"terminal_folder", RunKind::at_once,
                  bind_command([](std::uint32_t) { return Null{}; }, id())});
  rows.push_back({"terminal_close", RunKind::at_once,
                  bind_command([](Terminals& terminals, std::uint32_t session) { terminals.close(session); },
                               state<Terminals>(), id())});
  // Each path may cost a disk lookup, so the work goes to the blocking pool. The list is moved
  // into the inner lambda, which therefore owns it. The text is wrapped in a Result to fit
  // `run_blocking`; the check itself has no failure to report.
  rows.push_back({"terminal_paths", RunKind::task,
                  bind_command([blocking_pool](std::vector<std::string> paths) {
                    return run_blocking<JsonText>(blocking_pool, [paths = std::move(paths)] {
                      return base::Result<JsonText>(JsonText{terminal_paths(paths)});
                    });
                  }, text_list("paths"))});
  return rows;
}

}  // namespace commands
