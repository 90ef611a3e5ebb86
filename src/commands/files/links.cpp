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
namespace {

/// Makes a link beside each selected entry, an item each, once the tab's folder allows writing; pushes the
/// undo record of the links made while the change holds the slot.
class LinkStep final : public ChangeStep {
 public:
  LinkStep(state::Backend& backend, runtime::ElasticPool& pool, state::PaneSide side, const std::string& tab_id,
           const std::vector<std::string>& file_names, const std::string& label)
      : backend_(backend), pool_(pool), side_(side), tab_id_(tab_id), file_names_(file_names), label_(label) {}

  base::Result<std::vector<vfs::FileMeta>> plan(operations::RunningOperation&, operations::OperationOutputs&,
                                                const std::vector<vfs::FileMeta>&) override {
    auto selection = resolve_selection(backend_, side_, tab_id_, file_names_);
    if (!selection) return base::fail(refuse(std::move(selection.error())));
    describe(label_, selection->location, parents_of(backend_, selection->entries));
    if (auto writable = require_write(backend_, selection->location); !writable) {
      return base::fail(refuse(std::move(writable.error())));
    }
    return std::move(selection->entries);
  }

  operations::ItemOutcome run_item(operations::RunningOperation&, std::size_t, const vfs::FileMeta& entry) override {
    vfs::Vfs& router = *backend_.router;
    // The folder of the entry's own trail: a link entry is not resolved, so the link lands beside it (a
    // dangling one too), and an entry of a search result gets its link in its own folder.
    auto folder = router.breadcrumb_parent(entry.path);
    if (!folder) return refused(base::Error{base::ErrorKind::invalid_input, std::string(kCannotLinkRoot)});
    const bool local = location::local_path_of(entry.path).has_value();
    const std::string wanted =
        local ? entry.name + " - Shortcut" + std::string(os::kShortcutSuffix) : "Link to " + entry.name;
    auto name = router.free_name(*folder, wanted);
    if (!name) return refused(failure::failure_from_error(std::move(name.error())));
    auto link = join_name(backend_, *folder, *name);
    if (!link) return refused(std::move(link.error()));
    base::Status made;
    if (local) {
      auto target = location::require_local_path(entry.path, kCreatingShortcuts);
      if (!target) return refused(failure::failure_from_error(std::move(target.error())));
      auto shortcut = location::require_local_path(*link, kCreatingShortcuts);
      if (!shortcut) return refused(failure::failure_from_error(std::move(shortcut.error())));
      made = os::write_link_shortcut(*target, *shortcut);
    } else {
      made = router.create_symlink(entry.path, *link);
    }
    if (!made) return operations::ItemFailed{std::move(made.error()), std::nullopt};
    names.push_back(std::move(*name));
    links.push_back(std::move(*link));
    return operations::ItemDone{};
  }

  std::vector<operations::UndoGroup> undo_groups(operations::OperationOutputs& outputs) override {
    if (!outputs.refusal && !links.empty()) record_created(backend_, pool_, std::string(kCreateLinksLabel), links);
    return {};
  }

  std::vector<std::string> names;  ///< the names of the links made, in their order
  std::vector<std::string> links;

 private:
  state::Backend& backend_;
  runtime::ElasticPool& pool_;
  state::PaneSide side_;
  const std::string& tab_id_;
  const std::vector<std::string>& file_names_;
  const std::string& label_;
};

}  // namespace

Outcome<OperationOutcome> make_links(state::Backend& backend, runtime::ElasticPool& pool,
                                     operations::OperationHistory& history, state::PaneSide side,
                                     const std::string& tab_id, const std::vector<std::string>& file_names) {
  const std::string label = operations::operation_label("Linking", file_names, "items");
  LinkStep step(backend, pool, side, tab_id, file_names, label);
  auto errors = change_errors(run_recorded_change(backend, pool, history, label, step), step);
  if (!errors) return tl::unexpected(std::move(errors.error()));
  return refresh_after_items(step.links, false, false, std::move(step.names), std::move(*errors), backend, pool);
}

}  // namespace commands::files
