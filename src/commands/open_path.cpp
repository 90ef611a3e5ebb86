/*
 * Opens an item with the system's shell after checking that its shown name is sound and that it
 * exists. `open_item` runs the work on the blocking pool and returns its outcome, while
 * `start_open_item` returns a future that the caller later hands to `wait_opened`. Both go through
 * `open_named`, so failures name the item in the same way.
 */
#include "commands/open_path.h"

#include "commands/helpers.h"
#include "os/desktop_shortcut.h"
#include "os/file_errors.h"
#include "os/files.h"
#include "os/shell_open.h"
#include "os/system_path.h"

namespace commands {

base::Status open_existing_path(const std::string& path) {
  // Before the metadata read: a shown name that stands for another item must not be read either.
  if (auto checked = os::check_shown_names(path); !checked) return checked;
  // Links are followed, so a link whose target is gone fails here with a file error instead of
  // reaching the shell.
  auto status = os::stat_at(os::kCurrentFolder, path, os::LinkMode::follow);
  if (!status) return base::fail(os::error_kind(status.error()), os::file_error_text(status.error()));
  if (os::has_shortcut_extension(path)) {
    // When no target can be read, control falls through and the shortcut file itself is opened.
    if (auto target = os::read_link_target(path)) return os::shell_open(*target);
  }
  return os::shell_open(path);
}

namespace {

/// `open_existing_path` with the item's name in its failure.
base::Status open_named(const std::string& name, const std::string& path) {
  auto opened = open_existing_path(path);
  if (!opened) return base::fail(opened.error().kind, "cannot open " + name + ": " + opened.error().message);
  return {};
}

}  // namespace

Outcome<void> open_item(const TaskRunner& blocking_pool, std::string_view name, const std::string& path) {
  return run_blocking<void>(blocking_pool, [name = std::string(name), path] { return open_named(name, path); });
}

std::future<Outcome<void>> start_open_item(const TaskRunner& blocking_pool, std::string_view name,
                                           const std::string& path) {
  // Shared, because a lambda owning the promise directly could not be copied. The name is copied
  // too, as the caller's view may be gone when the step runs.
  auto promise = std::make_shared<std::promise<Outcome<void>>>();
  auto future = promise->get_future();
  // A pool that refuses the step drops the promise: `wait_opened` then gives the generic failure.
  try {
    blocking_pool([promise, name = std::string(name), path] {
      try {
        auto opened = open_named(name, path);
        if (opened) {
          promise->set_value(Outcome<void>());
        } else {
          promise->set_value(failure::reject(std::move(opened.error())));
        }
      } catch (const std::exception& error) {
        log_unexpected("blocking step", error.what());
        promise->set_value(tl::unexpected(generic_failure()));
      }
    });
  } catch (const std::exception& error) {
    log_unexpected("blocking step", error.what());
  }
  return future;
}

Outcome<void> wait_opened(std::future<Outcome<void>>& started) {
  try {
    // `get` uses up the future, so each one can be waited on only once.
    return started.get();
  } catch (const std::future_error&) {
    log_unexpected("blocking step", "dropped before it ran");
    return tl::unexpected(generic_failure());
  }
}

}  // namespace commands
