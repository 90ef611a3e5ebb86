/*
 * Carries out one changing action on a whole selection and reports a single outcome for it. The
 * step compares the listed entries with the storage first, then branches: a pin or unpin goes to
 * the injected callback, the other kinds go through the dispatcher to a helper for their kind. The
 * helpers start with the same read of the items. After it, copies, moves and deletions run item by
 * item and stop at the first error, with no rollback of the items already done, while a trash
 * hands the whole list over in one call.
 */
#include "operations/shell_step.h"

#include <utility>

#include "operations_support/snapshot.h"
#include "vfs/operation_control.h"

namespace operations {

namespace {

/// Each item's entry, read before anything changes: an item that cannot be read ends the action untouched.
base::Result<std::vector<vfs::FileMeta>> stat_items(vfs::Vfs& locations, const std::vector<std::string>& items) {
  std::vector<vfs::FileMeta> entries;
  entries.reserve(items.size());
  for (const std::string& item : items) {
    auto entry = locations.stat(item);
    if (!entry) return base::fail(std::move(entry.error()));
    entries.push_back(std::move(*entry));
  }
  return entries;
}

base::Status transfer_items(vfs::Vfs& locations, ShellChangeKind kind, const std::vector<std::string>& items,
                            const std::string& destination) {
  // The entries serve only as a check here; the transfer itself works from the paths.
  auto entries = stat_items(locations, items);
  if (!entries) return base::fail(std::move(entries.error()));
  // Two different refusals: the first when the question itself failed, the second when it was
  // answered with no.
  if (auto folder = locations.is_folder(destination); !folder) {
    return base::fail(std::move(folder.error()));
  } else if (!*folder) {
    return base::fail(base::ErrorKind::invalid_input, destination + " is not a folder");
  }
  // Every target is chosen before the first item moves, so a name that is taken stops the action untouched.
  std::vector<std::string> targets;
  targets.reserve(items.size());
  // Targets are pushed in item order, so targets[i] belongs to items[i] in the loop below. Two
  // items with the same file name both pass this check, as neither has arrived yet; the second is
  // then refused by its own copy or move.
  for (const std::string& item : items) {
    auto name = locations.file_name(item);
    if (!name) return base::fail(std::move(name.error()));
    auto target = locations.join(destination, *name);
    if (!target) return base::fail(std::move(target.error()));
    if (locations.exists(*target)) return base::fail(base::ErrorKind::already_exists, *target + " already exists");
    targets.push_back(std::move(*target));
  }
  for (std::size_t index = 0; index < items.size(); ++index) {
    // A fresh control for each item, so no state carries over from one transfer to the next.
    vfs::OperationControl control;
    // The copy and the move refuse a target that appeared meanwhile: nothing is ever replaced.
    const base::Status done =
        kind == ShellChangeKind::copy
            ? locations.copy_entries(items[index], targets[index], control, vfs::LossPolicy::refuse)
            : locations.move_within(items[index], targets[index], control);
    if (!done) return done;
  }
  return {};
}

base::Status delete_items(vfs::Vfs& locations, const std::vector<std::string>& items) {
  auto entries = stat_items(locations, items);
  if (!entries) return base::fail(std::move(entries.error()));
  // Deletion works from the entry just read rather than from the bare path, because its type
  // decides how a folder may go.
  for (const vfs::FileMeta& entry : *entries) {
    // A link to a folder goes as a link: its target is never emptied.
    const auto folders =
        entry.is_dir && !entry.is_symlink ? vfs::FolderDelete::with_contents : vfs::FolderDelete::only_if_empty;
    if (auto deleted = locations.delete_listed(entry, folders); !deleted) return deleted;
  }
  return {};
}

base::Status trash_items(vfs::Vfs& locations, const std::vector<std::string>& items) {
  auto entries = stat_items(locations, items);
  if (!entries) return base::fail(std::move(entries.error()));
  return locations.trash(items);
}

}  // namespace

base::Status change_shell_items(vfs::Vfs& locations, ShellChangeKind kind, const std::vector<std::string>& items,
                                const std::optional<std::string>& destination) {
  switch (kind) {
    case ShellChangeKind::trash: return trash_items(locations, items);
    case ShellChangeKind::remove: return delete_items(locations, items);
    case ShellChangeKind::copy:
    case ShellChangeKind::move:
      if (!destination) return base::fail(base::ErrorKind::invalid_input, "no destination folder");
      return transfer_items(locations, kind, items, *destination);
    // Pin kinds leave the switch for the shared refusal. With no default label, a compiler that
    // checks switches can point out a kind added later.
    case ShellChangeKind::pin:
    case ShellChangeKind::unpin: break;
  }
  return base::fail(base::ErrorKind::invalid_input, "a pin does not go through the locations");
}

ShellChangeStep::ShellChangeStep(ChangeServices services, std::vector<vfs::FileMeta> listed, ShellChangeKind kind,
                                 std::vector<std::string> targets, std::optional<std::string> destination,
                                 PinItems pin, PickFolder pick)
    : services_(std::move(services)), listed_(std::move(listed)), kind_(kind),
      targets_(std::move(targets)), destination_(std::move(destination)), pin_(std::move(pin)),
      pick_(std::move(pick)) {}

// The index and the item are unnamed because one call handles the full selection held in the
// members.
ItemOutcome ShellChangeStep::run_item(RunningOperation& running, std::size_t, const vfs::FileMeta&) {
  for (const vfs::FileMeta& entry : listed_) {
    const operations_support::EntrySnapshot snapshot{entry, std::nullopt};
    if (auto same = operations_support::verify_unchanged(snapshot, services_.locations, entry.path, *services_.pool); !same) {
      return refused(std::move(same.error()));
    }
  }
  if (kind_ == ShellChangeKind::pin || kind_ == ShellChangeKind::unpin) {
    if (auto pinned = pin_(targets_, kind_ == ShellChangeKind::pin ? "pin" : "unpin"); !pinned) {
      return refused(std::move(pinned.error()));
    }
  } else {
    // A local copy: a folder picked below serves this run only and leaves the member as
    // constructed.
    std::optional<std::string> destination = destination_;
    if ((kind_ == ShellChangeKind::copy || kind_ == ShellChangeKind::move) && !destination) {
      // The result has two layers: a failed outer result is an error, while a successful one
      // holding an empty optional means that no folder was chosen.
      auto picked = pick_();
      if (!picked) return refused(std::move(picked.error()));
      // A closed picker ends the action with nothing changed, and nothing counted.
      if (!*picked) return ItemDone{};
      destination = std::move(*picked);
    }
    if (auto done = change_shell_items(*services_.locations, kind_, targets_, destination); !done) {
      // The kind is kept so callers can still branch on it, and only the text gains the prefix, as
      // in "The operation did not complete: no destination folder".
      return refused(base::Error{done.error().kind, std::string(kOperationDidNotComplete) + done.error().message});
    }
  }
  // Reached only on full success, so a refusal leaves the count as it was. It counts the targets,
  // not the listed entries.
  running.control().processed.store(targets_.size());
  return ItemDone{};
}

}  // namespace operations
