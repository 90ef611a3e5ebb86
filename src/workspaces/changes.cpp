/*
 * Runs the commands that alter workspaces, each as a lambda that `with_state` calls with the
 * store's state. Edits to one definition go through `change_workspace`, which works on a copy and
 * writes that workspace's file. Commands on the list as a whole go through `change_list`, which
 * writes the index and answers the overview. Creating and saving the view call `with_state`
 * directly, as their answers differ. A failure returned by a lambda comes out as the command's own
 * failure, and a captured `answer` is used only on success.
 */
#include "workspaces/changes.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <functional>
#include <set>
#include <utility>

#include "base/clock.h"
#include "os/system_error.h"
#include "workspaces/classes.h"

namespace workspaces {
namespace {

// The id and the two time stamps are left out, so a patch naming "id" fails with "id cannot be
// changed"; "updated" is set by `change_workspace` itself.
constexpr std::array<std::string_view, 7> kChangeableKeys = {"name",     "icon",   "color",  "theme",
                                                             "settings", "layout", "startup"};

bool is_changeable(std::string_view key) {
  return std::find(kChangeableKeys.begin(), kChangeableKeys.end(), key) != kChangeableKeys.end();
}

// Answers the overview after `change` succeeded and the index is written.
base::Result<std::string> change_list(Store& store, const std::function<base::Status(StoreState&)>& change) {
  std::string answer;
  auto done = with_state(store, Refresh::yes, [&](StoreState& state) -> base::Status {
    // A failed change returns before the index is written. The overview is built last, still
    // inside the guard, so it describes the state just saved.
    if (auto changed = change(state); !changed) return changed;
    if (auto written = write_index(store.workspaces_folder(), state.index, state.writable); !written) return written;
    answer = overview(store, state);
    return {};
  });
  if (!done) return base::fail(std::move(done.error()));
  return answer;
}

// Removes a file; a missing one is a failure too.
base::Status remove_file(const std::string& path) {
  if (::unlink(path.c_str()) != 0) return base::fail(os::error_text(errno));
  return {};
}

}  // namespace

base::Result<Definition> change_workspace(Store& store, std::string_view id,
                                          const std::function<base::Status(Definition&)>& change) {
  Definition answer;
  auto done = with_state(store, Refresh::yes, [&](StoreState& state) -> base::Status {
    auto found = find_workspace(state.workspaces, id);
    if (!found) return base::fail(std::move(found.error()));
    // A copy, so that a failure in any step below leaves the record in `state` as it was.
    Definition changed = **found;
    if (auto applied = change(changed); !applied) return applied;
    // Runs after `change` and even when the name was not touched; the form it returns is stored
    // before validation, so what is validated is exactly what is written.
    auto name = check_name(changed.name);
    if (!name) return base::fail(std::move(name.error()));
    changed.name = std::move(*name);
    changed.updated = base::unix_seconds_now();
    if (auto valid = validate_workspace(changed); !valid) return valid;
    if (auto written = write_workspace(store.workspaces_folder(), changed); !written) return written;
    // The record is replaced only after the file is written; the other way round, a failed write
    // would leave memory ahead of the disk.
    auto record = find_workspace(state.workspaces, id);
    if (!record) return base::fail(std::move(record.error()));
    **record = changed;
    // Moved only after the record has taken its copy; moving first would store an emptied
    // definition.
    answer = std::move(changed);
    return {};
  });
  if (!done) return base::fail(std::move(done.error()));
  return answer;
}

base::Result<Definition> apply_patch(Store& store, std::string_view id, const JsonMap& patch) {
  return change_workspace(store, id, [&patch](Definition& definition) -> base::Status {
    // Every key is checked before any value is read; the values are read by the definition's own member
    // readers in ascending key order, so the first wrong one is the one a read of the whole file with the
    // patched members in place would name.
    for (const auto& [key, value] : patch) {
      if (!is_changeable(key)) return base::fail(key + " cannot be changed");
    }
    // A value that fails here may follow others already applied, for instance a wrong "icon" after
    // a good "color". They were applied to the copy, which is then dropped.
    for (const auto& [key, value] : patch) {
      if (auto read = read_workspace_member(definition, key, value); !read) return read;
    }
    return {};
  });
}

base::Result<Definition> create(Store& store, const Draft& draft, std::optional<Workspace> panes) {
  Definition answer;
  auto done = with_state(store, Refresh::yes, [&](StoreState& state) -> base::Status {
    // Checked before anything is built or written: with one fewer than the limit a workspace may
    // be added, at the limit it is refused.
    if (state.workspaces.size() >= kMaxWorkspaces) {
      return base::fail("You can have at most " + std::to_string(kMaxWorkspaces) + " workspaces");
    }
    Definition workspace;
    workspace.layout = draft.layout;
    // Only the panes are replaced; the rest of the draft's layout stays.
    if (panes) workspace.layout.panes = std::move(panes);
    workspace.id = new_workspace_id();
    auto name = check_name(draft.name);
    if (!name) return base::fail(std::move(name.error()));
    workspace.name = std::move(*name);
    workspace.icon = draft.icon;
    workspace.color = draft.color;
    workspace.theme = draft.theme;
    workspace.settings = draft.settings;
    workspace.startup = draft.startup;
    workspace.created = base::unix_seconds_now();
    workspace.updated = base::unix_seconds_now();
    if (auto valid = validate_workspace(workspace); !valid) return valid;
    // The definition's file comes before the index, so the index never names a workspace whose
    // file was not written. A failure here leaves the list and the order untouched.
    if (auto written = write_workspace(store.workspaces_folder(), workspace); !written) return written;
    state.workspaces.push_back(workspace);
    state.index.order.push_back(workspace.id);
    answer = workspace;
    return write_index(store.workspaces_folder(), state.index, state.writable);
  });
  if (!done) return base::fail(std::move(done.error()));
  return answer;
}

base::Result<std::string> set_default_workspace(Store& store, const std::optional<std::string>& id) {
  return change_list(store, [&](StoreState& state) -> base::Status {
    if (!id) {
      // Entries are kept per machine, so other machines keep theirs. Clearing a default that is
      // not set does nothing and succeeds.
      state.index.defaults.erase(store.machine());
      return {};
    }
    auto found = find_workspace(state.workspaces, *id);
    if (!found) return base::fail(std::move(found.error()));
    state.index.defaults[store.machine()] = *id;
    return {};
  });
}

base::Result<std::string> reorder_workspaces(Store& store, const std::vector<std::string>& order) {
  return change_list(store, [&](StoreState& state) -> base::Status {
    // Distinct ids, the right count and every id known together leave only a full reordering. With
    // workspaces A, B and C, the order A, A, B fails on the repeat, A, B on the count, and A, B, D
    // on the unknown id.
    const std::set<std::string> distinct(order.begin(), order.end());
    bool valid = distinct.size() == order.size() && order.size() == state.workspaces.size();
    for (const std::string& id : order) valid = valid && find_workspace(state.workspaces, id).has_value();
    if (!valid) return base::fail("The new order must list every workspace once");
    auto position = [&order](const Definition& workspace) {
      return std::find(order.begin(), order.end(), workspace.id) - order.begin();
    };
    // Sorted by place in `order`, so the list in memory agrees with the index set below. After the
    // check above, every workspace has a place.
    std::stable_sort(state.workspaces.begin(), state.workspaces.end(),
                     [&position](const Definition& a, const Definition& b) { return position(a) < position(b); });
    state.index.order = order;
    return {};
  });
}

base::Result<std::string> delete_workspace(Store& store, std::string_view id) {
  return change_list(store, [&](StoreState& state) -> base::Status {
    if (auto available = check_available(store, state, id); !available) return available;
    if (state.current && *state.current == id) {
      return base::fail("Switch to another workspace before deleting this one");
    }
    const std::string name = (*find_workspace(state.workspaces, id))->name;
    // Held until the three files are gone: a window starting meanwhile cannot take the workspace.
    std::optional<os::UniqueFd> held = workspaces::try_lock(store.workspaces_folder(), id);
    if (!held) return base::fail(open_elsewhere_message(name));
    // The definition's file goes first, and if it cannot be removed the command stops with the
    // list unchanged. Once it is gone the other two removals may fail without stopping the
    // command, which also covers a session file that does not exist.
    if (auto removed = remove_file(workspace_path(store.workspaces_folder(), id)); !removed) {
      return base::fail("cannot delete the workspace: " + removed.error().message);
    }
    (void)remove_file(session_path(store.workspaces_folder(), id));
    (void)remove_file(lock_path(store.workspaces_folder(), id));
    held.reset();
    std::erase_if(state.workspaces, [id](const Definition& workspace) { return workspace.id == id; });
    std::erase(state.index.order, std::string(id));
    // Matches on the value, not the machine, so each machine that had this workspace as its
    // default loses that entry. `change_list` then writes the index.
    std::erase_if(state.index.defaults, [id](const auto& entry) { return entry.second == id; });
    return {};
  });
}

base::Status save_workspace_view(Store& store, const JsonMap& patch) {
  return with_state(store, Refresh::no, [&](StoreState& state) -> base::Status {
    // Merges into a copy: keys missing from `patch` keep their values, so a view of a=1, b=2
    // patched with b=3 becomes a=1, b=3. The session takes the copy only after both checks pass.
    JsonMap view = state.session.view;
    for (const auto& [key, value] : patch) view[key] = value;
    // Comes before the test for a workspace, so a wrong key is reported even in a window without
    // one.
    if (auto checked = check_setting_keys(view, setting_classes().layout, "layout"); !checked) return checked;
    if (!state.current) return base::fail("Without a workspace, layout settings are global settings");
    state.session.view = std::move(view);
    return save_session_file(store, state);
  });
}

}  // namespace workspaces
