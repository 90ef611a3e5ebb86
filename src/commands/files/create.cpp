// New folders and nested folder paths.
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/json_write.h"
#include "commands/files/files.h"
#include "commands/files/frame.h"
#include "commands/tab_helpers.h"
#include "operations/creation_steps.h"

namespace commands::files {

// The members and their order come from `json_shape` in files.h, so this text changes with that
// record. An absent `folder` is written as null.
std::string folder_path_reply_json(const FolderPathReply& reply) {
  base::JsonWriter out;
  base::write_json_value(out, reply);
  return out.take();
}

Outcome<OperationOutcome> create_directory(state::Backend& backend, runtime::ElasticPool& pool,
                                           operations::OperationHistory& history, state::PaneSide side,
                                           const std::string& tab_id, const std::string& folder_name) {
  // The same label goes into the item and to `run_change`; for a folder "Docs" it reads: Creating
  // “Docs”.
  const std::string label = "Creating " + curly_quoted(folder_name);
  // `tab_folder` may have failed; its result goes into the item unchecked, so the step reports the
  // failure as part of the recorded change.
  operations::NewItem item{tab_folder(backend, side, tab_id), folder_name, operations::NewItem::Kind::folder,
                           std::nullopt, label, "Create folder " + curly_quoted(folder_name)};
  const operations::ChangeServices services = change_services(backend, pool, history);
  operations::NewItemStep step(services, std::move(item));
  auto errors = change_errors(operations::run_change(services, label, step));
  if (!errors) return tl::unexpected(std::move(errors.error()));
  // `step.path()` is read after the run has succeeded. The two flags are off because neither the
  // Recycle Bin nor every local tab needs a refresh.
  return refresh_after_change({step.path()}, false, false, {folder_name}, {}, backend, pool);
}

Outcome<FolderPathReply> create_folder_path(state::Backend& backend, runtime::ElasticPool& pool,
                                            operations::OperationHistory& history, state::PaneSide side,
                                            const std::string& tab_id, const std::string& placeholder,
                                            const std::string& folder_path) {
  const std::string label = "Creating " + curly_quoted(folder_path);
  const operations::ChangeServices services = change_services(backend, pool, history);
  operations::FolderPathStep step(services, tab_folder(backend, side, tab_id), placeholder, folder_path, label);
  auto errors = change_errors(operations::run_change(services, label, step, operations::ItemCounting::step));
  if (!errors) return tl::unexpected(std::move(errors.error()));
  // Both lists are read after a successful run. A path without components has been refused by
  // then, which is what makes `front()` and `back()` below valid.
  const std::vector<std::string>& paths = step.paths();
  const std::vector<std::string>& components = step.components();
  FolderPathReply reply;
  // For "a/b/c" the components are a, b and c, so the second-last path, that of a/b, is the folder
  // and "c" the name. For "a" alone `folder` stays empty.
  if (components.size() >= 2) reply.folder = paths[paths.size() - 2];
  reply.name = components.back();
  // The placeholder's path is refreshed too, as the step may have removed that folder. The name
  // passed is the first component, since the tab's own folder lists "a" and not the deeper "c".
  auto outcome = refresh_after_change({step.placeholder_path(), paths.front()}, false, false, {components.front()}, {},
                                      backend, pool);
  if (!outcome) return tl::unexpected(std::move(outcome.error()));
  reply.outcome = std::move(*outcome);
  return reply;
}

}  // namespace commands::files
