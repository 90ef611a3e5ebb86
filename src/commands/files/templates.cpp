// New files, empty or from the user's Templates folder.
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "commands/files/files.h"
#include "commands/files/frame.h"
#include "commands/tab_helpers.h"
#include "location/location.h"
#include "operations/creation_steps.h"
#include "os/user_dirs.h"
#include "router/router.h"

namespace commands::files {

Outcome<std::vector<vfs::FileMeta>> template_list(state::Backend& backend) {
  vfs::Vfs& router = *backend.router;
  // The one failure this function reports. From here on, whatever is missing or unreadable gives
  // an empty list, so a user without templates sees no error.
  auto home = router.home();
  if (!home) return reject(std::move(home.error()));
  auto home_path = location::local_path_of(*home);
  if (!home_path) return std::vector<vfs::FileMeta>();
  const std::string home_folder(*home_path);
  // Read afresh at every call: the user may move the folder while the program runs.
  const auto dirs = os::read_user_dirs(os::config_home(home_folder), home_folder);
  // The map's key is the middle part of `XDG_TEMPLATES_DIR`.
  auto entry = dirs.find("TEMPLATES");
  if (entry == dirs.end()) return std::vector<vfs::FileMeta>();
  auto folder = router.resolve(entry->second);
  // A disabled folder is written as the home folder itself, which is never offered as templates.
  if (!folder || *folder == *home) return std::vector<vfs::FileMeta>();
  // `*folder` is resolved but `*home` above was not, so the home folder is compared in its
  // resolved form as well. If /home/user resolved to /data/user, a disabled entry would give
  // /data/user, pass the first test and be caught here. A home that cannot be resolved skips this
  // second test.
  auto resolved_home = router.resolve(*home);
  if (resolved_home && *folder == *resolved_home) return std::vector<vfs::FileMeta>();
  auto listing = router.list_dir(*folder);
  if (!listing) return std::vector<vfs::FileMeta>();
  std::vector<vfs::FileMeta> visible;
  // Items are moved out of the listing, which is not used again; the order is kept.
  for (vfs::FileMeta& item : *listing) {
    if (!item.hidden) visible.push_back(std::move(item));
  }
  return visible;
}

namespace {

/// `template_path` once the user's template list holds it, or why it is none.
base::Result<std::string> listed_template(state::Backend& backend, const std::string& template_path) {
  // The list is read again for each new file, so a path offered earlier counts only while it is
  // still a visible entry. This keeps `create_file` from copying a file outside the Templates
  // folder's listing.
  auto templates = template_list(backend);
  // The command failure is turned back into a `base` error, the form in which the step takes its
  // inputs.
  if (!templates) return base::fail(failure::error_kind_of(templates.error().kind), std::move(templates.error().message));
  for (const vfs::FileMeta& item : *templates) {
    // The texts must match exactly; another spelling of the same file is not found.
    if (item.path == template_path) return template_path;
  }
  return base::fail(base::ErrorKind::not_found, template_path + std::string(kNotATemplate));
}

}  // namespace

Outcome<OperationOutcome> create_file(state::Backend& backend, runtime::ElasticPool& pool,
                                      operations::OperationHistory& history, state::PaneSide side,
                                      const std::string& tab_id, const std::string& file_name,
                                      const std::optional<std::string>& template_path) {
  const std::string label = "Creating " + curly_quoted(file_name);
  // The template has three states: none makes an empty file, a path makes a copy, and an error
  // makes the step refuse. Like the tab's folder, it is not checked here, so either failure ends
  // up in the recorded change.
  operations::NewItem item{tab_folder(backend, side, tab_id),
                           file_name,
                           operations::NewItem::Kind::file,
                           template_path ? std::optional(listed_template(backend, *template_path)) : std::nullopt,
                           label,
                           "Create " + curly_quoted(file_name)};
  const operations::ChangeServices services = change_services(backend, pool, history);
  operations::NewItemStep step(services, std::move(item));
  auto errors = change_errors(operations::run_change(services, label, step));
  if (!errors) return tl::unexpected(std::move(errors.error()));
  // Reached after a successful run, so `step.path()` is the new file's path and `file_name` the
  // entry to point out in the refreshed folder.
  return refresh_after_change({step.path()}, false, false, {file_name}, {}, backend, pool);
}

}  // namespace commands::files
