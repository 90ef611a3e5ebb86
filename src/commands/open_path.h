#pragma once
/// Opening local items with their default application: the check that the item exists, and the per-item
/// opener that runs it off the task threads.

#include <future>
#include <string>
#include <string_view>

#include "base/result.h"
#include "commands/binding.h"
#include "commands/dispatcher.h"

namespace commands {

/// Refuses a name shown with U+FFFD that cannot be told apart from another (`os::check_shown_names`, its
/// message and kind `invalid_input`). Reads the metadata of `path` (links followed); when that fails, gives
/// the file-system error (its kind, and the text "No such file or directory (os error 2)" alone, without
/// the path) and starts nothing. A shortcut (a Link entry file, `os::read_link_target`) opens its target;
/// any other item is opened itself: the result of `os::shell_open`. Blocks: run it on the blocking pool.
base::Status open_existing_path(const std::string& path);

/// Opens one item: runs `open_existing_path` on `path` through `run_blocking` on `blocking_pool` and waits.
/// A failure gives the record of "cannot open " + `name` + ": " + the error's text; a step that did not
/// complete gives the generic failure.
Outcome<void> open_item(const TaskRunner& blocking_pool, std::string_view name, const std::string& path);

/// Starts `open_item`'s step on the blocking pool without waiting for it; `wait_opened` gives its outcome. A
/// future that is dropped leaves the opening running and its outcome unread.
std::future<Outcome<void>> start_open_item(const TaskRunner& blocking_pool, std::string_view name,
                                           const std::string& path);

/// The outcome of an opening `start_open_item` started; one the pool dropped without running it gives the
/// generic failure.
Outcome<void> wait_opened(std::future<Outcome<void>>& started);

}  // namespace commands
