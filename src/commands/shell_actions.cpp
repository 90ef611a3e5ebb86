/*
 * Carries out one shell action on the selected items of a tab, or on the tab's own folder when
 * nothing is selected. windows_shell turns the selection into shell paths, then splits by action:
 * the non-changing ones go through shell_action to the desktop, the changing ones become a
 * ShellChangeStep that runs as a recorded change. Items come in two forms, shell paths (an
 * absolute local path or a "::" parsing name) and router locations; shell_path and router_location
 * convert between them. Both branches end by listing the tabs again.
 */
#include "commands/shell_actions.h"

#include <algorithm>
#include <memory>
#include <set>
#include <utility>

#include "commands/arguments.h"
#include "commands/desktop_commands.h"
#include "commands/open_path.h"
#include "commands/outcome.h"
#include "commands/tab_helpers.h"
#include "location/location.h"
#include "navigation/refresh.h"
#include "operations/shell_step.h"
#include "operations/writing_run.h"
#include "operations_support/snapshot.h"
#include "os/cloud_files.h"
#include "os/device_gio.h"
#include "os/files.h"
#include "os/shell_open.h"
#include "router/router.h"
#include "state/backend.h"

namespace commands {
namespace {

/// The last component of a local path.
std::string_view last_name(std::string_view path) { return path.substr(path.find_last_of('/') + 1); }

/// Whether `item` is a portable device item's parsing name rather than a local path.
bool is_device_item(std::string_view item) { return item.starts_with("::"); }

/// The location by which the router reaches the item at shell path `item`: a local path as it is, a device
/// item's parsing name as its "device://" location. A relative path is refused.
base::Result<std::string> router_location(const std::string& item) {
  // A local path is tested first, then the "::" prefix. A value such as "docs/a.txt" passes
  // neither test and falls through to the refusal at the end.
  if (location::is_absolute_local_path(item)) return item;
  if (is_device_item(item)) {
    const std::string location = location::device_location_of(item);
    // The parsing name must be one of This PC's: the router reaches nothing else through "device://".
    if (!shell_path(location)) return base::fail(base::ErrorKind::invalid_input, std::string(kShellActionNeedsLocal));
    return location;
  }
  return base::fail(base::ErrorKind::invalid_input, location::not_absolute_message(item));
}

// The result keeps the order of items, so position i belongs to item i. The first item that cannot
// be reached fails the whole list.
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
    // One list is asked for per kind, not per item: if three items share a key and a fourth has
    // another, two lists are combined.
    if (!kinds.insert(kind_key(item.name, item.folder)).second) continue;
    if (!association_key(item.name, item.folder)) {
      // A kind without an association still adds an empty list, so that combine_app_lists is told
      // of a kind with no applications instead of seeing only the others.
      lists.emplace_back();
      continue;
    }
    lists.push_back(applications.choices_for(os::content_type_of(item.name, item.folder)));
  }
  return combine_app_lists(std::move(lists));
}

// Items are opened in order and the first failure ends the loop; those opened before it stay open.
// The error keeps its kind and gains the name of the item that failed.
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
      // The name is what follows the last slash, so "/srv/docs" is listed as "docs", and the file
      // system says whether it is a folder.
      items.push_back({std::string(last_name(path)), path, os::is_existing_folder(path)});
      continue;
    }
    auto location = router_location(path);
    if (!location) return base::fail(std::move(location.error()));
    // A parsing name does not show the item's display name or whether it is a folder, so the
    // router has to ask. If it cannot answer, no menu is shown at all.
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

// The choice is decoded purely by position, so the order of the labels and the index tests below
// must change together. With two applications the entries are 0 open, 1 and 2 the applications, 3
// show in file manager, 4 properties.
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
  // A closed menu counts as success with nothing done, and so does an index beyond the labels.
  // This bound also lets the last return stand for properties without a test of its own.
  if (!*chosen || **chosen >= labels.size()) return {};
  const std::size_t index = **chosen;
  if (index == 0) return open_each(items);
  if (index <= apps.size()) {
    // front() below needs at least one item.
    if (items.empty()) return {};
    const MenuItem& first = items.front();
    // The applications start at label 1, hence index - 1. The content type is that of the first
    // item, while the paths of all the items go to the chosen application.
    return parts.applications.launch(os::content_type_of(first.name, first.folder), apps[index - 1].id, paths_of(items));
  }
  if (index == apps.size() + 1) return parts.desktop.show_items(paths_of(items));
  return parts.desktop.show_item_properties(paths_of(items));
}

// Borrowed references for one command. The pin and pick callbacks of windows_shell hold a
// reference to this struct, so it must outlive the step that calls them.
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
  // The last return takes whatever is not listed, so this may be called only after
  // is_changing_shell_action has accepted the action.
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
  // No entries means no checks and success, which is the case when the action works on the tab's
  // own folder.
  for (const vfs::FileMeta& entry : entries) {
    const operations_support::EntrySnapshot listed{entry, std::nullopt};
    if (auto same = operations_support::verify_unchanged(listed, backend.router, entry.path, pool); !same) return same;
  }
  return {};
}

/// The kind of a changing action (`is_changing_shell_action`).
operations::ShellChangeKind change_kind(std::string_view action) {
  // Like changing_verb, this treats an unlisted action as an unpin and relies on
  // is_changing_shell_action having been asked first.
  if (action == "copy") return operations::ShellChangeKind::copy;
  if (action == "move") return operations::ShellChangeKind::move;
  if (action == "trash") return operations::ShellChangeKind::trash;
  if (action == "delete") return operations::ShellChangeKind::remove;
  if (action == "pin") return operations::ShellChangeKind::pin;
  return operations::ShellChangeKind::unpin;
}

// Everything that can be refused from the arguments alone is refused before the desktop is called
// or a change is run: the action, the selection, the shell paths, then the destination.
Outcome<JsonText> windows_shell(const ShellCommandParts& parts, state::PaneSide side, const std::string& tab_id,
                                const std::vector<std::string>& names, const std::string& action,
                                const std::optional<std::string>& destination) {
  // An unknown action is turned down before the tab is even looked up.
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
    // A tab whose location is neither local nor a device item has no shell path, so its folder
    // cannot be a target.
    if (!folder) return failure::reject(base::ErrorKind::unsupported, std::string(kShellActionNeedsLocal));
    targets.push_back(std::move(*folder));
  } else {
    auto paths = windows_action_paths_each(selection->entries);
    // One selected item without a shell path refuses the action for the whole selection.
    if (!paths) return tl::unexpected(std::move(paths.error()));
    targets = std::move(*paths);
  }
  std::optional<std::string> destination_path;
  if (destination) {
    // A given destination is checked for every action, including those that make no use of it.
    destination_path = shell_path(*destination);
    if (!destination_path) return failure::reject(base::ErrorKind::unsupported, std::string(kShellActionNeedsLocal));
  }

  if (!is_changing_shell_action(action)) {
    // An item that no longer matches its listing stops the action before any desktop call.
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
    // The label needs a name even when nothing is selected. If the router has no file name for the
    // folder, its full location is used.
    item_names.push_back(backend.router->file_name(selection->location).value_or(selection->location));
  }
  for (const vfs::FileMeta& entry : selection->entries) item_names.push_back(entry.name);
  const std::string label = operations::operation_label(changing_verb(action), item_names, "items");
  const operations::ShellChangeKind kind = change_kind(action);
  // A pin walks the local paths; every other change reaches its items and folder through their locations,
  // each checked before the run.
  std::vector<std::string> change_targets = targets;
  std::optional<std::string> change_destination;
  if (kind != operations::ShellChangeKind::pin && kind != operations::ShellChangeKind::unpin) {
    auto reached = router_locations(targets);
    if (!reached) return failure::reject(std::move(reached.error()));
    change_targets = std::move(*reached);
    // Without a destination change_destination stays empty; the user has not been asked for a
    // folder at this point.
    if (destination_path) {
      auto folder = router_location(*destination_path);
      if (!folder) return failure::reject(std::move(folder.error()));
      change_destination = std::move(*folder);
    }
  }
  // The callback is handed to the step and runs when the step calls it, not here.
  operations::PinItems pin = [&parts](const std::vector<std::string>& pinned, std::string_view verb) {
    // Two results are nested. The outer one says whether the task ran, the inner one is the status
    // of apply_cloud_pin; wrapping that status in a successful Outcome keeps a failed pin apart
    // from a task that could not run. The task refers to pinned and verb, so it must finish before
    // this callback returns.
    auto walked = run_blocking<base::Status>(parts.blocking_pool, [&parts, &pinned, verb] {
      return Outcome<base::Status>(tl::in_place, os::apply_cloud_pin(parts.cloud, pinned, verb));
    });
    // The step expects a base::Status, so a failure of the task itself is translated back to an
    // error kind with its message kept.
    if (!walked) return base::Status(base::fail(failure::error_kind_of(walked.error().kind), walked.error().message));
    return std::move(*walked);
  };
  // Three answers are possible: an error, an empty optional when no folder was chosen, or the
  // router location of the chosen folder.
  operations::PickFolder pick = [&parts]() -> base::Result<std::optional<std::string>> {
    auto picked = parts.desktop.pick_folder();
    if (!picked) return base::fail(std::move(picked.error()));
    // Choosing nothing is passed on as a success without a value, so that the step can tell it
    // from a dialog that failed.
    if (!*picked) return std::optional<std::string>();
    // The dialog gives a shell path, and the step works with locations. A path that cannot be
    // converted keeps its error kind and gets the operation's own opening words in front of the
    // message.
    auto folder = router_location(**picked);
    if (!folder) {
      return base::fail(folder.error().kind,
                        std::string(operations::kOperationDidNotComplete) + folder.error().message);
    }
    return std::optional<std::string>(std::move(*folder));
  };
  // The step takes over change_targets and change_destination here, so the description below uses
  // destination and the selection instead.
  operations::ShellChangeStep step(change_services(backend, parts.listing_pool, parts.history),
                                   selection->entries, kind, std::move(change_targets),
                                   std::move(change_destination), std::move(pin), std::move(pick));
  // Nothing selected: the tab's own folder is what the action changes.
  step.describe(label, destination.value_or(""),
                selection->entries.empty() ? std::vector{selection->location}
                                           : operations::parents_of(*backend.router, selection->entries));
  auto changed = change_errors(
      run_recorded_change(backend, parts.listing_pool, parts.history, label, step, operations::ItemCounting::step));
  // A failed change is answered with its error and skips the listing below.
  if (!changed) return tl::unexpected(std::move(changed.error()));
  return refreshed_state(backend, parts.listing_pool);
}

}  // namespace

// Each row copies blocking_pool but keeps only a reference to listing_pool, which therefore has to
// live as long as the rows.
std::vector<CommandRow> windows_shell_commands(TaskRunner blocking_pool, runtime::ElasticPool& listing_pool) {
  std::vector<CommandRow> rows;
  rows.push_back({"windows_shell", RunKind::task,
                  bind_command([blocking_pool, &listing_pool](
                                   state::Backend& backend, operations::OperationHistory& history,
                                   os::ShellDesktop& desktop, os::Applications& applications,
                                   os::CloudProvider& cloud, state::PaneSide side, std::string tab_id,
                                   std::vector<std::string> names, std::string action,
                                   std::optional<std::string> destination) {
                    // This lives on the lambda's own stack; that is enough because windows_shell
                    // builds its step, runs it and returns before the lambda does.
                    const ShellCommandParts parts{backend, history, desktop, applications, cloud, blocking_pool,
                                                  listing_pool};
                    return windows_shell(parts, side, tab_id, names, action, destination);
                  }, state<state::Backend>(), state<operations::OperationHistory>(), state<os::ShellDesktop>(),
                  state<os::Applications>(), state<os::CloudProvider>(), pane("paneId"), text("tabId"),
                  text_list("fileNames"), text("action"), optional(text("destination")))});
  return rows;
}

// This decides which branch windows_shell takes. An action added here also needs its own line in
// changing_verb and change_kind, or it would be labelled and run as an unpin; an action left out
// ends up in shell_action.
bool is_changing_shell_action(std::string_view action) {
  return action == "copy" || action == "move" || action == "trash" || action == "delete" || action == "pin" ||
         action == "unpin";
}

// The counterpart of router_location: a local location gives its path, a device location its
// parsing name. A location that does not parse, or is of another type, gives no value, which
// callers report as unsupported.
std::optional<std::string> shell_path(std::string_view location) {
  auto parsed = location::parse_location(location);
  if (!parsed) return std::nullopt;
  if (auto local = location::local_path_of(location)) return std::string(*local);
  if (const auto* device = parsed->get<location::ParsedLocation::Device>()) {
    // Being of the device type is not enough; the part after the scheme must also parse as a
    // parsing name.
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
  // Opening the settings involves no item, so it comes before the checks and works whatever the
  // items are.
  if (action == "defaults") return parts.desktop.open_default_apps_settings();
  // Every item is checked before anything is shown or changed.
  if (auto reached = router_locations(items); !reached) return base::fail(std::move(reached.error()));
  if (destination) {
    // The destination is checked as well, although none of the actions below uses it.
    if (auto reached = router_location(*destination); !reached) return base::fail(std::move(reached.error()));
  }
  if (action == "context") return context_menu(parts, items);
  if (action == "properties") return parts.desktop.show_item_properties(items);
  if (action == "show") return parts.desktop.show_items(items);
  // A changing action such as "copy" also ends here, since windows_shell runs those through a step
  // instead.
  return base::fail(base::ErrorKind::invalid_input, std::string(kUnknownShellAction));
}

}  // namespace commands
