#include "commands/shell_actions.h"

#include <algorithm>
#include <memory>
#include <set>
#include <utility>

#include "commands/arguments.h"
#include "commands/desktop_commands.h"
#include "commands/files/frame.h"
#include "commands/open_path.h"
#include "commands/outcome.h"
#include "commands/tab_helpers.h"
#include "location/location.h"
#include "navigation/refresh.h"
#include "operations/writing_run.h"
#include "operations_support/snapshot.h"
#include "os/cloud_files.h"
#include "os/device_gio.h"
#include "os/files.h"
#include "os/shell_open.h"
#include "router/router.h"
#include "state/backend.h"
#include "vfs/operation_control.h"

namespace commands {
namespace {

/// The last component of a local path.
std::string_view last_name(std::string_view path) { return path.substr(path.find_last_of('/') + 1); }

/// Whether `item` is a portable device item's parsing name rather than a local path.
bool is_device_item(std::string_view item) { return item.starts_with("::"); }

/// The location by which the router reaches the item at shell path `item`: a local path as it is, a device
/// item's parsing name as its "device://" location. A relative path is refused.
base::Result<std::string> router_location(const std::string& item) {
  if (location::is_absolute_local_path(item)) return item;
  if (is_device_item(item)) {
    const std::string location = location::device_location_of(item);
    // The parsing name must be one of This PC's: the router reaches nothing else through "device://".
    if (!shell_path(location)) return base::fail(base::ErrorKind::invalid_input, std::string(kShellActionNeedsLocal));
    return location;
  }
  return base::fail(base::ErrorKind::invalid_input, location::not_absolute_message(item));
}

base::Result<std::vector<std::string>> router_locations(const std::vector<std::string>& items) {
  std::vector<std::string> locations;
  locations.reserve(items.size());
  for (const std::string& item : items) {
    auto location = router_location(item);
    if (!location) return base::fail(std::move(location.error()));
    locations.push_back(std::move(*location));
  }
  return locations;
}

base::Status did_not_complete(const base::Error& error) {
  return base::fail(error.kind, std::string(kOperationDidNotComplete) + error.message);
}

// --- "context"

/// One item as the application lists see it.
struct MenuItem {
  std::string name;
  std::string path;
  bool folder = false;
};

/// The applications the menu offers for the items: the lists of each kind combined, as the open-with
/// dialog shows them.
std::vector<os::AppChoice> menu_applications(const os::Applications& applications, const std::vector<MenuItem>& items) {
  std::set<std::string> kinds;
  std::vector<std::vector<os::AppChoice>> lists;
  for (const MenuItem& item : items) {
    if (!kinds.insert(kind_key(item.name, item.folder)).second) continue;
    if (!association_key(item.name, item.folder)) {
      lists.emplace_back();
      continue;
    }
    lists.push_back(applications.choices_for(os::content_type_of(item.name, item.folder)));
  }
  return combine_app_lists(std::move(lists));
}

base::Status open_each(const std::vector<MenuItem>& items) {
  for (const MenuItem& item : items) {
    // A device item has no local path: its default application gets the item's GIO address.
    base::Status opened;
    if (is_device_item(item.path)) {
      auto uri = os::shell_item_uri(item.path);
      opened = uri ? os::open_uri(*uri) : base::Status(base::fail(std::move(uri.error())));
    } else {
      opened = open_existing_path(item.path);
    }
    if (!opened) return base::fail(opened.error().kind, "cannot open " + item.name + ": " + opened.error().message);
  }
  return {};
}

/// The menu's view of each item: a local item by its path, a device item by what the device says of it.
base::Result<std::vector<MenuItem>> menu_items(vfs::Vfs& router, const std::vector<std::string>& paths) {
  std::vector<MenuItem> items;
  items.reserve(paths.size());
  for (const std::string& path : paths) {
    if (!is_device_item(path)) {
      items.push_back({std::string(last_name(path)), path, os::is_existing_folder(path)});
      continue;
    }
    auto location = router_location(path);
    if (!location) return base::fail(std::move(location.error()));
    auto entry = router.stat(*location);
    if (!entry) return base::fail(std::move(entry.error()));
    items.push_back({entry->name, path, entry->is_dir});
  }
  return items;
}

std::vector<std::string> paths_of(const std::vector<MenuItem>& items) {
  std::vector<std::string> paths;
  paths.reserve(items.size());
  for (const MenuItem& item : items) paths.push_back(item.path);
  return paths;
}

base::Status context_menu(const ShellActionParts& parts, const std::vector<std::string>& paths) {
  auto listed = menu_items(parts.router, paths);
  if (!listed) return base::fail(std::move(listed.error()));
  const std::vector<MenuItem>& items = *listed;
  const std::vector<os::AppChoice> apps = menu_applications(parts.applications, items);
  std::vector<std::string> labels{std::string(kMenuOpen)};
  for (const os::AppChoice& app : apps) labels.push_back(std::string(kMenuOpenWith) + app.name);
  labels.emplace_back(kMenuShowInFileManager);
  labels.emplace_back(kMenuProperties);

  auto chosen = parts.desktop.choose_from_menu(labels);
  if (!chosen) return base::fail(std::move(chosen.error()));
  if (!*chosen || **chosen >= labels.size()) return {};
  const std::size_t index = **chosen;
  if (index == 0) return open_each(items);
  if (index <= apps.size()) {
    if (items.empty()) return {};
    const MenuItem& first = items.front();
    return parts.applications.launch(os::content_type_of(first.name, first.folder), apps[index - 1].id, paths_of(items));
  }
  if (index == apps.size() + 1) return parts.desktop.show_items(paths_of(items));
  return parts.desktop.show_item_properties(paths_of(items));
}

// --- copy, move, trash, delete through the locations

/// Each item's entry, read before anything changes: an item that cannot be read ends the action untouched.
base::Result<std::vector<vfs::FileMeta>> stat_items(vfs::Vfs& router, const std::vector<std::string>& items) {
  std::vector<vfs::FileMeta> entries;
  entries.reserve(items.size());
  for (const std::string& item : items) {
    auto entry = router.stat(item);
    if (!entry) return base::fail(std::move(entry.error()));
    entries.push_back(std::move(*entry));
  }
  return entries;
}

base::Status transfer_items(vfs::Vfs& router, std::string_view action, const std::vector<std::string>& items,
                            const std::string& destination) {
  auto entries = stat_items(router, items);
  if (!entries) return base::fail(std::move(entries.error()));
  if (auto folder = router.is_folder(destination); !folder) {
    return base::fail(std::move(folder.error()));
  } else if (!*folder) {
    return base::fail(base::ErrorKind::invalid_input, destination + " is not a folder");
  }
  // Every target is chosen before the first item moves, so a name that is taken stops the action untouched.
  std::vector<std::string> targets;
  targets.reserve(items.size());
  for (const std::string& item : items) {
    auto name = router.file_name(item);
    if (!name) return base::fail(std::move(name.error()));
    auto target = router.join(destination, *name);
    if (!target) return base::fail(std::move(target.error()));
    if (router.exists(*target)) return base::fail(base::ErrorKind::already_exists, *target + " already exists");
    targets.push_back(std::move(*target));
  }
  for (std::size_t index = 0; index < items.size(); ++index) {
    vfs::OperationControl control;
    // The copy and the move refuse a target that appeared meanwhile: nothing is ever replaced.
    const base::Status done = action == "copy"
                                  ? router.copy_entries(items[index], targets[index], control, vfs::LossPolicy::refuse)
                                  : router.move_within(items[index], targets[index], control);
    if (!done) return done;
  }
  return {};
}

base::Status delete_items(vfs::Vfs& router, const std::vector<std::string>& items) {
  auto entries = stat_items(router, items);
  if (!entries) return base::fail(std::move(entries.error()));
  for (const vfs::FileMeta& entry : *entries) {
    // A link to a folder goes as a link: its target is never emptied.
    const auto folders =
        entry.is_dir && !entry.is_symlink ? vfs::FolderDelete::with_contents : vfs::FolderDelete::only_if_empty;
    if (auto deleted = router.delete_listed(entry, folders); !deleted) return deleted;
  }
  return {};
}

base::Status trash_items(vfs::Vfs& router, const std::vector<std::string>& items) {
  auto entries = stat_items(router, items);
  if (!entries) return base::fail(std::move(entries.error()));
  return router.trash(items);
}

/// `items` and `destination` are shell paths; the router reaches each through its location.
base::Status file_operation(const ShellActionParts& parts, std::string_view action, const std::vector<std::string>& items,
                            const std::optional<std::string>& destination) {
  if (action != "copy" && action != "move" && action != "trash" && action != "delete") {
    return base::fail(base::ErrorKind::invalid_input, "unknown operation " + std::string(action));
  }
  auto locations = router_locations(items);
  if (!locations) return base::fail(std::move(locations.error()));
  if (action == "trash") return trash_items(parts.router, *locations);
  if (action == "delete") return delete_items(parts.router, *locations);
  if (!destination) return base::fail(base::ErrorKind::invalid_input, "no destination folder");
  auto folder = router_location(*destination);
  if (!folder) return base::fail(std::move(folder.error()));
  return transfer_items(parts.router, action, *locations, *folder);
}

struct ShellCommandParts {
  state::Backend& backend;
  operations::OperationHistory& history;
  os::ShellDesktop& desktop;
  const os::Applications& applications;
  os::CloudProvider& cloud;
  const TaskRunner& blocking_pool;
  runtime::ElasticPool& listing_pool;
};

/// The history label's verb of a changing action.
std::string_view changing_verb(std::string_view action) {
  if (action == "copy") return "Copying";
  if (action == "move") return "Moving";
  if (action == "trash") return "Trashing";
  if (action == "delete") return "Deleting";
  if (action == "pin") return "Pinning";
  return "Unpinning";
}

/// The answer of every action: the state with every tab listed again.
Outcome<JsonText> refreshed_state(state::Backend& backend, runtime::ElasticPool& pool) {
  auto ui = navigation::refresh_all_tabs(backend, pool);
  if (!ui) return tl::unexpected(std::move(ui.error()));
  return JsonText{state::ui_state_reply(*ui)};
}

/// Whether every entry is still as the tab listed it.
base::Status unchanged_since_listed(state::Backend& backend, const std::vector<vfs::FileMeta>& entries,
                                    runtime::ElasticPool& pool) {
  for (const vfs::FileMeta& entry : entries) {
    const operations::EntrySnapshot listed{entry, std::nullopt};
    if (auto same = operations::verify_unchanged(listed, backend.router, entry.path, pool); !same) return same;
  }
  return {};
}

/// Applies a changing action to its targets, a change of one thing that counts them, once every selected
/// entry is still as the tab listed it: checked under the slot, so no other writer changes the entries
/// between the check and the action.
class ShellChangeStep final : public ChangeStep {
 public:
  ShellChangeStep(const ShellCommandParts& parts, const std::vector<vfs::FileMeta>& entries, const std::string& action,
                  const std::vector<std::string>& targets, const std::optional<std::string>& destination)
      : parts_(parts), entries_(entries), action_(action), targets_(targets), destination_(destination) {}

  operations::ItemOutcome run_item(operations::RunningOperation& running, std::size_t,
                                   const vfs::FileMeta&) override {
    if (auto same = unchanged_since_listed(parts_.backend, entries_, parts_.listing_pool); !same) {
      return refused(std::move(same.error()));
    }
    base::Status done;
    if (action_ == "pin" || action_ == "unpin") {
      auto pinned = run_blocking<base::Status>(parts_.blocking_pool, [this] {
        return Outcome<base::Status>(tl::in_place, os::apply_cloud_pin(parts_.cloud, targets_, action_));
      });
      if (!pinned) return refused(std::move(pinned.error()));
      done = std::move(*pinned);
    } else {
      const ShellActionParts shell{parts_.desktop, parts_.applications, *parts_.backend.router};
      done = shell_action(shell, action_, targets_, destination_);
    }
    if (!done) return refused(std::move(done.error()));
    running.control().processed.store(targets_.size());
    return operations::ItemDone{};
  }

 private:
  const ShellCommandParts& parts_;
  const std::vector<vfs::FileMeta>& entries_;
  const std::string& action_;
  const std::vector<std::string>& targets_;
  const std::optional<std::string>& destination_;
};

Outcome<JsonText> windows_shell(const ShellCommandParts& parts, state::PaneSide side, const std::string& tab_id,
                                const std::vector<std::string>& names, const std::string& action,
                                const std::optional<std::string>& destination) {
  if (std::find(kShellActions.begin(), kShellActions.end(), action) == kShellActions.end()) {
    return failure::reject(base::ErrorKind::invalid_input, std::string(kUnknownShellAction));
  }
  state::Backend& backend = parts.backend;
  auto selection = resolve_selection(backend, side, tab_id, names);
  if (!selection) return tl::unexpected(std::move(selection.error()));
  std::vector<std::string> targets;
  if (selection->entries.empty()) {
    // Nothing selected: the action works on the tab's own folder.
    auto folder = shell_path(selection->location);
    if (!folder) return failure::reject(base::ErrorKind::unsupported, std::string(kShellActionNeedsLocal));
    targets.push_back(std::move(*folder));
  } else {
    auto paths = windows_action_paths_each(selection->entries);
    if (!paths) return tl::unexpected(std::move(paths.error()));
    targets = std::move(*paths);
  }
  std::optional<std::string> destination_path;
  if (destination) {
    destination_path = shell_path(*destination);
    if (!destination_path) return failure::reject(base::ErrorKind::unsupported, std::string(kShellActionNeedsLocal));
  }

  if (!is_changing_shell_action(action)) {
    if (auto same = unchanged_since_listed(backend, selection->entries, parts.listing_pool); !same) {
      return failure::reject(std::move(same.error()));
    }
    const ShellActionParts shell{parts.desktop, parts.applications, *backend.router};
    if (auto done = shell_action(shell, action, targets, destination_path); !done) {
      return failure::reject(std::move(done.error()));
    }
    return refreshed_state(backend, parts.listing_pool);
  }

  std::vector<std::string> item_names;
  if (selection->entries.empty()) {
    item_names.push_back(backend.router->file_name(selection->location).value_or(selection->location));
  }
  for (const vfs::FileMeta& entry : selection->entries) item_names.push_back(entry.name);
  const std::string label = operations::operation_label(changing_verb(action), item_names, "items");
  ShellChangeStep step(parts, selection->entries, action, targets, destination_path);
  // Nothing selected: the tab's own folder is what the action changes.
  step.describe(label, destination.value_or(""),
                selection->entries.empty() ? std::vector{selection->location}
                                           : files::parents_of(backend, selection->entries));
  auto changed = change_errors(
      run_recorded_change(backend, parts.listing_pool, parts.history, label, step, operations::ItemCounting::step),
      step);
  if (!changed) return tl::unexpected(std::move(changed.error()));
  return refreshed_state(backend, parts.listing_pool);
}

}  // namespace

std::vector<CommandRow> windows_shell_commands(TaskRunner blocking_pool, runtime::ElasticPool& listing_pool) {
  std::vector<CommandRow> rows;
  rows.push_back({"windows_shell", RunKind::task,
                  bind_command([blocking_pool, &listing_pool](
                                   state::Backend& backend, operations::OperationHistory& history,
                                   os::ShellDesktop& desktop, os::Applications& applications,
                                   os::CloudProvider& cloud, state::PaneSide side, std::string tab_id,
                                   std::vector<std::string> names, std::string action,
                                   std::optional<std::string> destination) {
                    const ShellCommandParts parts{backend, history, desktop, applications, cloud, blocking_pool,
                                                  listing_pool};
                    return windows_shell(parts, side, tab_id, names, action, destination);
                  }, state<state::Backend>(), state<operations::OperationHistory>(), state<os::ShellDesktop>(),
                  state<os::Applications>(), state<os::CloudProvider>(), pane("paneId"), text("tabId"),
                  text_list("fileNames"), text("action"), optional(text("destination")))});
  return rows;
}

bool is_changing_shell_action(std::string_view action) {
  return action == "copy" || action == "move" || action == "trash" || action == "delete" || action == "pin" ||
         action == "unpin";
}

std::optional<std::string> shell_path(std::string_view location) {
  auto parsed = location::parse_location(location);
  if (!parsed) return std::nullopt;
  if (auto local = location::local_path_of(location)) return std::string(*local);
  if (const auto* device = parsed->get<location::ParsedLocation::Device>()) {
    auto name = location::parse_device_location(device->rest);
    if (!name) return std::nullopt;
    return std::move(*name);
  }
  return std::nullopt;
}

Outcome<std::vector<std::string>> windows_action_paths_each(const std::vector<vfs::FileMeta>& entries) {
  return map_each(entries, [](const vfs::FileMeta& entry) -> Outcome<std::string> {
    auto path = shell_path(entry.path);
    if (!path) return failure::reject(base::ErrorKind::unsupported, std::string(kShellActionNeedsLocal));
    return std::move(*path);
  });
}

base::Status shell_action(const ShellActionParts& parts, std::string_view action, const std::vector<std::string>& items,
                          const std::optional<std::string>& destination) {
  if (action == "defaults") return parts.desktop.open_default_apps_settings();
  // Every item is checked before anything is shown or changed.
  if (auto reached = router_locations(items); !reached) return base::fail(std::move(reached.error()));
  if (destination) {
    if (auto reached = router_location(*destination); !reached) return base::fail(std::move(reached.error()));
  }
  if (action == "context") return context_menu(parts, items);
  if (action == "properties") return parts.desktop.show_item_properties(items);
  if (action == "show") return parts.desktop.show_items(items);
  std::optional<std::string> folder = destination;
  if ((action == "copy" || action == "move") && !folder) {
    auto picked = parts.desktop.pick_folder();
    if (!picked) return base::fail(std::move(picked.error()));
    // A closed picker ends the action without change.
    if (!*picked) return {};
    folder = std::move(*picked);
  }
  if (auto done = file_operation(parts, action, items, folder); !done) return did_not_complete(done.error());
  return {};
}

}  // namespace commands
