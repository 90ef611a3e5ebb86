// New files, empty or from the user's Templates folder.
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "commands/files/files.h"
#include "commands/files/frame.h"
#include "location/location.h"
#include "os/user_dirs.h"
#include "router/router.h"

namespace commands::files {

Outcome<std::vector<vfs::FileMeta>> template_list(state::Backend& backend) {
  vfs::Vfs& router = *backend.router;
  auto home = router.home();
  if (!home) return reject(std::move(home.error()));
  auto home_path = location::local_path_of(*home);
  if (!home_path) return std::vector<vfs::FileMeta>();
  const std::string home_folder(*home_path);
  // Read afresh at every call: the user may move the folder while the program runs.
  const auto dirs = os::read_user_dirs(os::config_home(home_folder), home_folder);
  auto entry = dirs.find("TEMPLATES");
  if (entry == dirs.end()) return std::vector<vfs::FileMeta>();
  auto folder = router.resolve(entry->second);
  // A disabled folder is written as the home folder itself, which is never offered as templates.
  if (!folder || *folder == *home) return std::vector<vfs::FileMeta>();
  auto resolved_home = router.resolve(*home);
  if (resolved_home && *folder == *resolved_home) return std::vector<vfs::FileMeta>();
  auto listing = router.list_dir(*folder);
  if (!listing) return std::vector<vfs::FileMeta>();
  std::vector<vfs::FileMeta> visible;
  for (vfs::FileMeta& item : *listing) {
    if (!item.hidden) visible.push_back(std::move(item));
  }
  return visible;
}

Outcome<OperationOutcome> create_file(state::Backend& backend, runtime::ElasticPool& pool,
                                      operations::OperationHistory& history, state::PaneSide side,
                                      const std::string& tab_id, const std::string& file_name,
                                      const std::optional<std::string>& template_path) {
  const std::string label = "Creating " + curly_quoted(file_name);
  NewItemStep step(backend, pool, side, tab_id, file_name, label, "Create " + curly_quoted(file_name),
                   NewItemStep::ItemKind::file, template_path);
  auto errors = change_errors(run_recorded_change(backend, pool, history, label, step), step);
  if (!errors) return tl::unexpected(std::move(errors.error()));
  return refresh_after_change({step.path()}, false, false, {file_name}, {}, backend, pool);
}

}  // namespace commands::files
