/*
 * Carries one file from its location to a smaller copy placed in the same folder. The location
 * checks come first; then the caller's transform answers either that nothing smaller came out or a
 * staged copy, and only the latter waits for a write turn and is published. Once something has
 * been staged, whatever could not be removed of it travels with the outcome.
 */
#include "operations/reduced_copy.h"

#include <cerrno>
#include <utility>

#include "location/location.h"
#include "os/beneath.h"
#include "os/system_error.h"

namespace operations {

tl::expected<PlacedCopy, operations_support::StagedFailure> publish_reduced(ReducedCopy& copy) {
  auto name = copy.staging.publish(copy.inner, copy.wanted_name, operations_support::Staging::Naming::first_free);
  // Discarding comes after publishing because the copy still lies in the staging until it has its
  // name. It runs on a failed publish too, so both answers can report leftovers.
  std::optional<operations_support::StagingLeft> left = copy.staging.discard();
  if (!name) return tl::unexpected(operations_support::StagedFailure{std::move(name.error()), std::move(left)});
  return PlacedCopy{std::move(*name), std::move(left)};
}

SizedOutcome reduce_beside(RunningOperation& running, const vfs::Vfs& locations, const vfs::FileMeta& item,
                           ReductionTexts texts, const StageReduction& stage) {
  // For refusals before the transform has run: nothing is staged yet, so there are no leftovers to
  // name.
  const auto failed = [](base::Error error) { return SizedOutcome{ItemFailed{std::move(error), std::nullopt}}; };
  if (auto local = location::require_local_path(item.path, texts.action); !local) {
    return failed(std::move(local.error()));
  }
  const std::optional<std::string> folder = locations.breadcrumb_parent(item.path);
  if (!folder) return failed({base::ErrorKind::invalid_input, std::string(texts.invalid_location)});
  if (!locations.capabilities(*folder).write) {
    return failed(location_read_only());
  }
  auto folder_path = location::require_local_path(*folder, texts.action);
  if (!folder_path) return failed(std::move(folder_path.error()));
  // The folder is opened once: the item is read from it and the copy staged and placed in it.
  auto opened = os::open_folder_from_root(*folder_path);
  // ELOOP tells of a link in the folder's path, which gets its own message instead of the general
  // system error.
  if (!opened && opened.error() == ELOOP) return failed(os::replaced_by_link(*folder_path));
  if (!opened) return failed(os::system_error(opened.error()));
  auto staged = stage(opened->get(), *folder_path);
  if (!staged) return {failed_item(std::move(staged.error()))};
  if (auto* same = std::get_if<NotSmaller>(&*staged)) {
    ItemUnchanged unchanged;
    if (same->left) unchanged.notes.push_back(ItemNote::left(*same->left));
    return {std::move(unchanged), same->before, std::nullopt};
  }
  auto& copy = std::get<ReducedCopy>(*staged);
  // The turn is taken only now, so the transform runs without holding this slot. Getting none
  // counts as a cancel, and the unpublished copy is discarded.
  std::optional<WriteSlot> slot = running.take_turn();
  if (!slot) return {ItemFailed{base::cancelled().value(), copy.staging.discard()}};
  auto placed = publish_reduced(copy);
  if (!placed) return {failed_item(std::move(placed.error()))};
  ItemDone done{{}, {}, std::move(slot)};
  // The copy is already in place here, so a location that cannot be joined only leaves the outputs
  // empty; the item still counts as done.
  if (auto target = locations.join(*folder, placed->name)) done.outputs.push_back(std::move(*target));
  if (placed->left) done.notes.push_back(ItemNote::left(*placed->left));
  return {std::move(done), copy.before, copy.after};
}

}  // namespace operations
