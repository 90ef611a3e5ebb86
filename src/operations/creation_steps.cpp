/*
 * Creates folders, files and links as steps of a recorded change. Each `plan` checks that its
 * folder or selection could be read and that the folder allows writing, and fails before anything
 * is created; `run_item` then does the work through the services' locations. The folder steps
 * dereference their folder in `run_item` without testing it again, so `plan` must have passed
 * first. They push their undo record as soon as the item exists, while the link step collects its
 * links over the items and pushes one record in `undo_groups`.
 */
#include "operations/creation_steps.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "location/location.h"
#include "os/desktop_shortcut.h"
#include "vfs/names.h"

namespace operations {
namespace {

// A slash is added only once `out` has text, so "a" and "b" give "a/b" and an empty list gives an
// empty string.
std::string joined_with_slashes(const std::vector<std::string>& components) {
  std::string out;
  for (const std::string& component : components) {
    if (!out.empty()) out += '/';
    out += component;
  }
  return out;
}

/// The folder a new item goes in, described as `step`'s destination under `label`, once it allows writing.
base::Result<std::string> writable_folder(const vfs::Vfs& locations, ChangeStep& step,
                                          const base::Result<std::string>& folder, const std::string& label) {
  // A folder that could not be read leaves the step undescribed. The description comes before the
  // write check, so a refusal for a folder that forbids writing already has its label and
  // destination.
  if (!folder) return base::fail(folder.error());
  step.describe(label, *folder, {});
  if (base::Status writable = require_write(locations, *folder); !writable) return base::fail(writable.error());
  return *folder;
}

}  // namespace

NewItemStep::NewItemStep(ChangeServices services, NewItem item)
    : services_(std::move(services)), item_(std::move(item)) {}

// The local `folder` only serves the check; `run_item` reads `item_.folder` again.
base::Result<std::vector<vfs::FileMeta>> NewItemStep::plan(RunningOperation& running, OperationOutputs& outputs,
                                                           const std::vector<vfs::FileMeta>& sources) {
  auto folder = writable_folder(*services_.locations, *this, item_.folder, item_.label);
  if (!folder) return base::fail(std::move(folder.error()));
  return ChangeStep::plan(running, outputs, sources);
}

ItemOutcome NewItemStep::run_item(RunningOperation&, std::size_t, const vfs::FileMeta&) {
  std::optional<std::string> template_path;
  if (item_.from_template) {
    // The optional and the result inside it answer different questions: no optional means no
    // template was asked for, while a result holding an error means one was asked for but cannot
    // be used. The latter refuses here, before anything is created.
    if (!*item_.from_template) return refused(item_.from_template->error());
    template_path = **item_.from_template;
  }
  vfs::Vfs& locations = *services_.locations;
  auto path = locations.join(*item_.folder, item_.name);
  if (!path) return refused(std::move(path.error()));
  base::Status created = item_.kind == NewItem::Kind::folder ? locations.create_dir(*path)
                                                             : locations.create_file(*path, template_path);
  if (!created) return refused(std::move(created.error()));
  // The path is copied into the undo record before the next line moves it into `path_`, so the two
  // lines cannot be swapped. The label is moved out of `item_`, which makes the step good for one
  // run.
  push_created(services_, std::move(item_.undo_label), {*path});
  path_ = std::move(*path);
  return ItemDone{};
}

FolderPathStep::FolderPathStep(ChangeServices services, base::Result<std::string> folder, std::string placeholder,
                               std::string folder_path, std::string label)
    : services_(std::move(services)),
      folder_(std::move(folder)),
      placeholder_(std::move(placeholder)),
      folder_path_(std::move(folder_path)),
      label_(std::move(label)) {}

base::Result<std::vector<vfs::FileMeta>> FolderPathStep::plan(RunningOperation& running, OperationOutputs& outputs,
                                                              const std::vector<vfs::FileMeta>& sources) {
  auto folder = writable_folder(*services_.locations, *this, folder_, label_);
  if (!folder) return base::fail(std::move(folder.error()));
  return ChangeStep::plan(running, outputs, sources);
}

// Works in three passes: join and look up the components, remove the placeholder, then create what
// is missing. The first pass changes nothing on disk, so its refusals leave the folder as it was.
// For "a/b/c" with only "a" present, `first_missing` becomes 1, and "a/b" and "a/b/c" are created.
ItemOutcome FolderPathStep::run_item(RunningOperation& running, std::size_t, const vfs::FileMeta&) {
  // Only "/" separates: "\" is an ordinary character of a Linux name.
  components_ = vfs::path_segments(folder_path_);
  // A text of slashes alone ends here; `paths_.front()` below needs at least one component.
  if (components_.empty()) return refused(base::Error{base::ErrorKind::invalid_input, std::string(kEnterFolderName)});
  vfs::Vfs& locations = *services_.locations;
  auto placeholder = locations.join(*folder_, placeholder_);
  if (!placeholder) return refused(std::move(placeholder.error()));
  placeholder_path_ = std::move(*placeholder);

  std::optional<std::size_t> first_missing;
  std::string current = *folder_;
  for (std::size_t index = 0; index < components_.size(); ++index) {
    auto next = locations.join(current, components_[index]);
    if (!next) return refused(std::move(next.error()));
    // Nothing can exist below a missing folder, so the components after the first missing one are
    // joined but not looked up.
    if (!first_missing) {
      // Looked up below the folder as the creation reaches it: a folder traded for a link since it was shown
      // is refused, never answered with the names of the folder the link leads to.
      auto found = locations.destination_entry(*next);
      if (!found) return refused(std::move(found.error()));
      // An empty optional inside a good result means the name is free, which differs from a lookup
      // that failed.
      if (!*found) {
        first_missing = index;
      } else if (!(*found)->is_dir) {
        return refused(base::Error{base::ErrorKind::already_exists,
                                   curly_quoted(components_[index]) + " exists and is not a folder"});
      }
    }
    paths_.push_back(*next);
    current = std::move(*next);
  }
  // Every component was found as a folder, so nothing is left to create. Past this check
  // `first_missing` holds a value, which the dereferences below rely on.
  if (!first_missing) {
    return refused(
        base::Error{base::ErrorKind::already_exists, curly_quoted(joined_with_slashes(components_)) + " already exists"});
  }

  // The placeholder goes only while it is an empty folder that the typed path does not begin with.
  if (paths_.front() != placeholder_path_) {
    auto status = locations.stat(placeholder_path_);
    // A failed stat or listing just keeps the placeholder and the creation goes on; only a failed
    // delete refuses.
    if (status && status->is_dir && !status->is_symlink) {
      auto listing = locations.list_dir(placeholder_path_);
      if (listing && listing->empty()) {
        // The listing may be out of date by now, so the delete carries the condition of emptiness
        // itself.
        base::Status removed = locations.delete_entry(placeholder_path_, vfs::FolderDelete::only_if_empty);
        if (!removed) return refused(std::move(removed.error()));
      }
    }
  }

  // `paths_` runs from parent to child, so each folder is created after the one that holds it.
  for (std::size_t index = *first_missing; index < paths_.size(); ++index) {
    if (base::Status created = locations.create_dir(paths_[index]); !created) return refused(std::move(created.error()));
  }
  // The other new folders lie inside the topmost one, so the record needs that path alone.
  push_created(services_, "Create folder " + curly_quoted(joined_with_slashes(components_)), {paths_[*first_missing]});
  // Counts folders rather than items: three paths with the first missing at index 1 store 2.
  running.control().processed.store(paths_.size() - *first_missing);
  return ItemDone{};
}

LinkStep::LinkStep(ChangeServices services, base::Result<SelectedEntries> selection, std::string label)
    : services_(std::move(services)), selection_(std::move(selection)), label_(std::move(label)) {}

base::Result<std::vector<vfs::FileMeta>> LinkStep::plan(RunningOperation&, OperationOutputs&,
                                                        const std::vector<vfs::FileMeta>&) {
  if (!selection_) return base::fail(selection_.error());
  const vfs::Vfs& locations = *services_.locations;
  describe(label_, selection_->location, parents_of(locations, selection_->entries));
  if (base::Status writable = require_write(locations, selection_->location); !writable) {
    return base::fail(writable.error());
  }
  // The entries are moved out last because `describe` above still reads them; `selection_` no
  // longer holds them once `plan` has returned.
  return std::move(selection_->entries);
}

ItemOutcome LinkStep::run_item(RunningOperation&, std::size_t, const vfs::FileMeta& entry) {
  vfs::Vfs& locations = *services_.locations;
  // The folder of the entry's own trail: a link entry is not resolved, so the link lands beside it (a
  // dangling one too), and an entry of a search result gets its link in its own folder.
  auto folder = locations.breadcrumb_parent(entry.path);
  if (!folder) return refused(base::Error{base::ErrorKind::invalid_input, std::string(kCannotLinkRoot)});
  const bool local = location::local_path_of(entry.path).has_value();
  // A local "notes.txt" asks for "notes.txt - Shortcut" plus the suffix, any other for "Link to
  // notes.txt". This is only the wanted name: the link uses what `free_name` returns.
  const std::string wanted =
      local ? entry.name + " - Shortcut" + std::string(os::kShortcutSuffix) : "Link to " + entry.name;
  auto name = locations.free_name(*folder, wanted);
  if (!name) return refused(std::move(name.error()));
  auto link = locations.join(*folder, *name);
  if (!link) return refused(std::move(link.error()));
  base::Status made;
  if (local) {
    // Both locations are converted before the shortcut is written, so a failed conversion refuses
    // with no link made for this entry.
    auto target = location::require_local_path(entry.path, kCreatingShortcuts);
    if (!target) return refused(std::move(target.error()));
    auto shortcut = location::require_local_path(*link, kCreatingShortcuts);
    if (!shortcut) return refused(std::move(shortcut.error()));
    made = os::write_link_shortcut(*target, *shortcut);
  } else {
    made = locations.create_symlink(entry.path, *link);
  }
  if (!made) return ItemFailed{std::move(made.error()), std::nullopt};
  // Both lists grow together and only after the link was made, so they keep the same order and
  // hold no failed entry.
  names_.push_back(std::move(*name));
  links_.push_back(std::move(*link));
  return ItemDone{};
}

// Pushes one record for all the links itself and returns no groups. A refused run, or one that
// made no link, pushes nothing.
std::vector<UndoGroup> LinkStep::undo_groups(OperationOutputs& outputs) {
  if (!outputs.refusal && !links_.empty()) push_created(services_, std::string(kCreateLinksLabel), links_);
  return {};
}

}  // namespace operations
