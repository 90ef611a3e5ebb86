// Links beside the selected entries: Link Desktop Entries for local items, symbolic links elsewhere.
#include <string>
#include <utility>
#include <vector>

#include "commands/files/files.h"
#include "commands/files/frame.h"
#include "commands/tab_helpers.h"
#include "location/location.h"
#include "os/desktop_shortcut.h"
#include "router/router.h"

namespace commands::files {

Outcome<OperationOutcome> make_links(state::Backend& backend, runtime::ElasticPool& pool,
                                     operations::OperationHistory& history, state::PaneSide side,
                                     const std::string& tab_id, const std::vector<std::string>& file_names) {
  const std::string label = operations::operation_label("Linking", file_names, "items");
  return run_change(backend, history, label,
                    [&](operations::RecordedChange& change) -> Outcome<OperationOutcome> {
    auto selection = resolve_selection(backend, side, tab_id, file_names);
    if (!selection) return tl::unexpected(std::move(selection.error()));
    change.describe(label, selection->location, parents_of(backend, selection->entries));
    if (auto writable = require_write(backend, selection->location); !writable) return tl::unexpected(writable.error());

    vfs::Vfs& router = *backend.router;
    std::vector<std::string> names;
    operations::ItemErrors errors;
    std::vector<std::string> links;
    for (const vfs::FileMeta& entry : selection->entries) {
      // The folder of the entry's own trail: a link entry is not resolved, so the link lands beside it (a
      // dangling one too), and an entry of a search result gets its link in its own folder.
      auto folder = router.breadcrumb_parent(entry.path);
      if (!folder) return reject(std::string(kCannotLinkRoot));
      const bool local = location::local_path_of(entry.path).has_value();
      const std::string wanted =
          local ? entry.name + " - Shortcut" + std::string(os::kShortcutSuffix) : "Link to " + entry.name;
      auto name = router.free_name(*folder, wanted);
      if (!name) return reject(std::move(name.error()));
      auto link = join_name(backend, *folder, *name);
      if (!link) return tl::unexpected(std::move(link.error()));
      base::Status made;
      if (local) {
        auto target = location::require_local_path(entry.path, kCreatingShortcuts);
        if (!target) return failure::reject(std::move(target.error()));
        auto shortcut = location::require_local_path(*link, kCreatingShortcuts);
        if (!shortcut) return failure::reject(std::move(shortcut.error()));
        made = os::write_link_shortcut(*target, *shortcut);
      } else {
        made = router.create_symlink(entry.path, *link);
      }
      if (made) {
        names.push_back(std::move(*name));
        links.push_back(std::move(*link));
      } else {
        errors.push(std::move(made.error()));
      }
    }
    if (!links.empty()) record_created(backend, pool, std::string(kCreateLinksLabel), links);
    change.finish(links.size(), errors);
    change.release();
    return refresh_after_items(links, false, false, std::move(names), std::move(errors), backend, pool);
  });
}

}  // namespace commands::files
