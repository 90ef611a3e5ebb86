#pragma once
/// Changes to the workspace store that commands make: patching, creating, the machine's default, the order,
/// deleting, and the window's layout view. Each runs on a blocking worker inside `with_state` (the store
/// lock and the cross-window guard held from the refresh until the write) and answers a message on failure.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "workspaces/definition.h"
#include "workspaces/store.h"

namespace workspaces {

/// What the interface sends to create a workspace.
struct Draft {
  std::string name;
  std::string icon;
  std::string color;
  Theme theme;
  JsonMap settings;
  Layout layout;
  Startup startup = Startup::resume;
};

/// The draft's JSON form: an object (other keys ignored) or an array of the seven values in member order;
/// "settings" and "layout" may be left out, every other member is required; a repeated key is refused when
/// the draft is read from its text.
constexpr auto json_shape(const Draft*) {
  using base::json_member;
  using base::JsonMissing;
  return base::json_record<Draft>(
      "Draft", base::JsonForms::object_or_array, json_member<&Draft::name>("name"), json_member<&Draft::icon>("icon"),
      json_member<&Draft::color>("color"), json_member<&Draft::theme>("theme"),
      json_member<&Draft::settings>("settings", JsonMissing::absent_in_object),
      json_member<&Draft::layout>("layout", JsonMissing::absent_in_object), json_member<&Draft::startup>("startup"));
}

/// Changes workspace `id` by `change` on a copy of its definition, then trims the name, stamps "updated",
/// validates, writes the file and replaces the store's record. The first failure, `change`'s included,
/// changes nothing.
[[nodiscard]] base::Result<Definition> change_workspace(Store& store, std::string_view id,
                                                        const std::function<base::Status(Definition&)>& change);

/// `change_workspace` replacing whole top-level members with the members of `patch`. Every key is tested
/// first, in ascending order: only "name", "icon", "color", "theme", "settings", "layout" and "startup" may
/// change, another key fails with "<key> cannot be changed". Then each value is read by the definition's
/// reader of that member (`read_workspace_member`), in the same order; the first that fails gives its error.
[[nodiscard]] base::Result<Definition> apply_patch(Store& store, std::string_view id, const JsonMap& patch);

/// A new workspace from `draft` (its panes replaced by `panes` when given), written and appended to the
/// order; "You can have at most 100 workspaces" once there are 100.
[[nodiscard]] base::Result<Definition> create(Store& store, const Draft& draft, std::optional<Workspace> panes);

/// Sets (or, with none, clears) this machine's default workspace; answers the overview.
[[nodiscard]] base::Result<std::string> set_default_workspace(Store& store, const std::optional<std::string>& id);

/// Puts the workspaces in `order`, which must list every workspace exactly once; answers the overview.
[[nodiscard]] base::Result<std::string> reorder_workspaces(Store& store, const std::vector<std::string>& order);

/// Deletes workspace `id` (its file, session file and lock file) and every mention of it in the order and
/// the defaults. The workspace's lock is held from the check until the files are gone, so no window can
/// start on it in between. Answers the overview.
[[nodiscard]] base::Result<std::string> delete_workspace(Store& store, std::string_view id);

/// Merges `patch` into the window's layout view, checks the whole view against the layout class, and
/// writes the window's session file; "Without a workspace, layout settings are global settings" in a window
/// without one.
[[nodiscard]] base::Status save_workspace_view(Store& store, const JsonMap& patch);

}  // namespace workspaces
