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
  auto status = os::stat_at(os::kCurrentFolder, path, os::LinkMode::follow);
  if (!status) return base::fail(os::error_kind(status.error()), os::file_error_text(status.error()));
  if (os::has_shortcut_extension(path)) {
    if (auto target = os::read_link_target(path)) return os::shell_open(*target);
  }
  return os::shell_open(path);
}

Outcome<void> open_item(const TaskRunner& blocking_pool, std::string_view name, const std::string& path) {
  auto started = start_open_item(blocking_pool, name, path);
  return wait_blocking(started);
}

std::future<Outcome<void>> start_open_item(const TaskRunner& blocking_pool, std::string_view name,
                                           const std::string& path) {
  return start_blocking<void>(blocking_pool, [name = std::string(name), path]() -> base::Status {
    auto opened = open_existing_path(path);
    if (!opened) return base::fail(opened.error().kind, "cannot open " + name + ": " + opened.error().message);
    return {};
  });
}

}  // namespace commands
