/*
 * Describes the items selected in a tab and changes the Unix mode of one of them. A selection is
 * first resolved to listing entries: none leads to the tab's own folder, one is filled in from its
 * listing and a further details call, and several are folded into a summary. The mode change runs
 * as a recorded change, and the refresh follows only when that did not fail. The rows at the end
 * bind both functions to their JSON arguments.
 */
#include "commands/properties_commands.h"

#include <set>
#include <utility>

#include "commands/arguments.h"
#include "commands/mime_types.h"
#include "commands/outcome.h"
#include "commands/tab_helpers.h"
#include "failure/failure.h"
#include "operations/permissions_step.h"
#include "operations/writing_run.h"
#include "router/router.h"

namespace commands {
namespace {

/// Where a person knows the item to be: a Recycle Bin item's folder is the one it was deleted from.
std::optional<std::string> folder_of(state::Backend& backend, const vfs::FileMeta& item) {
  // The deletion origin wins over the breadcrumb parent. When neither is known the result is
  // empty: a single item then falls back to the selection's location, and a summary leaves the
  // item out of its folder set.
  if (auto origin = backend.router->trash_origin(item.path)) return origin;
  return backend.router->breadcrumb_parent(item.path);
}

// The details are fetched before anything is filled in, so a failure there rejects the whole
// description. Name, size, modification time and mode come from the listing entry; access and
// creation times, owner, group and link target come from the details.
Outcome<ItemProperties> describe_one(state::Backend& backend, const vfs::FileMeta& item, std::string location) {
  auto details = backend.router->details(item.path);
  if (!details) return failure::reject(std::move(details.error()));
  ItemProperties properties;
  properties.can_edit_permissions = backend.router->capabilities(item.path).permissions;
  properties.count = 1;
  properties.name = item.name;
  // The type is derived from the name alone, without reading the file. A folder gets its fixed
  // type whatever its name, so a folder `a.png` is still `inode/directory`.
  properties.mime = item.is_dir ? "inode/directory" : std::string(mime_type_of_name(item.name));
  properties.is_dir = item.is_dir;
  properties.location = std::move(location);
  properties.size = item.size;
  properties.modified = item.modified;
  properties.mode = item.mode;
  properties.accessed = details->accessed;
  properties.created = details->created;
  properties.owner = std::move(details->owner);
  properties.group = std::move(details->group);
  properties.link_target = std::move(details->link_target);
  return properties;
}

// Only count, name, type, size and location are set. The other fields keep their defaults, so
// `is_dir` and `can_edit_permissions` stay false and the optional ones are null. Sizes are added
// as listed: entries of 100, 200 and 50 bytes give 350.
ItemProperties summarize(state::Backend& backend, const std::vector<vfs::FileMeta>& items) {
  std::set<std::string> folders;
  ItemProperties properties;
  properties.count = items.size();
  properties.name = std::to_string(items.size()) + " items";
  properties.mime = "multiple";
  for (const vfs::FileMeta& item : items) {
    if (auto folder = folder_of(backend, item)) folders.insert(std::move(*folder));
    properties.size += item.size;
  }
  // The set drops duplicates, so ten items from one folder leave one element, and that folder is
  // shown. Two or more folders, or none known, give the fixed text.
  properties.location = folders.size() == 1 ? *folders.begin() : std::string(kMultipleLocations);
  return properties;
}

}  // namespace

void serialize_item_properties(base::JsonWriter& out, const ItemProperties& properties) {
  base::write_json_value(out, properties);
}

Outcome<ItemProperties> properties(state::Backend& backend, state::PaneSide side, const std::string& tab_id,
                                         const std::vector<std::string>& names) {
  auto selection = resolve_selection(backend, side, tab_id, names);
  if (!selection) return tl::unexpected(std::move(selection.error()));
  if (selection->entries.empty()) {
    auto folder = backend.router->stat(selection->location);
    if (!folder) return failure::reject(std::move(folder.error()));
    auto parent = backend.router->parent(selection->location);
    if (!parent) return failure::reject(std::move(parent.error()));
    // A root has no parent; its own location is then given as the place where it is found.
    return describe_one(backend, *folder, parent->value_or(selection->location));
  }
  if (selection->entries.size() == 1) {
    const vfs::FileMeta& item = selection->entries.front();
    return describe_one(backend, item, folder_of(backend, item).value_or(selection->location));
  }
  return summarize(backend, selection->entries);
}

Outcome<OperationOutcome> set_permissions(state::Backend& backend, runtime::ElasticPool& pool,
                                          operations::OperationHistory& history, state::PaneSide side,
                                          const std::string& tab_id, const std::string& file_name, std::uint32_t mode) {
  const std::string label = operations::operation_label("Changing permissions of", std::vector{file_name}, "items");
  operations::PermissionsStep step(change_services(backend, pool, history),
                                   selected_entries(backend, side, tab_id, {file_name}), mode, label);
  auto errors = change_errors(run_recorded_change(backend, pool, history, label, step));
  if (!errors) return tl::unexpected(std::move(errors.error()));
  return refresh_after_change({step.path()}, /*trash_changed=*/false, /*refresh_local=*/false, {file_name}, {}, backend,
                              pool);
}

// `pool` is captured by reference in the second row, so it must outlive the returned rows. The
// argument readers follow the order of each lambda's parameters, and the two lists must change
// together.
std::vector<CommandRow> properties_commands(runtime::ElasticPool& pool) {
  using state::Backend;
  std::vector<CommandRow> rows;
  rows.push_back({"properties", RunKind::task,
                  bind_command([](Backend& backend, PaneSide side, std::string tab_id,
                                  std::vector<std::string> names) -> Outcome<JsonText> {
                    auto described = properties(backend, side, tab_id, names);
                    if (!described) return tl::unexpected(std::move(described.error()));
                    base::JsonWriter out;
                    serialize_item_properties(out, *described);
                    return JsonText{out.take()};
                  }, state<Backend>(), pane("paneId"), text("tabId"), text_list("fileNames"))});
  rows.push_back({"set_permissions", RunKind::task,
                  bind_command([&pool](Backend& backend, operations::OperationHistory& history, PaneSide side,
                                       std::string tab_id, std::string file_name,
                                       std::uint32_t mode) -> Outcome<JsonText> {
                    auto outcome = set_permissions(backend, pool, history, side, tab_id, file_name, mode);
                    if (!outcome) return tl::unexpected(std::move(outcome.error()));
                    return JsonText{operation_outcome_reply(*outcome)};
                  }, state<Backend>(), state<operations::OperationHistory>(), pane("paneId"), text("tabId"),
                  text("fileName"), whole_number<std::uint32_t>("mode"))});
  return rows;
}

}  // namespace commands
