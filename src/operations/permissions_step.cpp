/*
 * Sets the mode of one selected entry. `plan` checks the location's capability and stores the
 * entry's path, and `run_item` works on that stored path, so it must come after `plan`.
 */
#include "operations/permissions_step.h"

#include <utility>

namespace operations {

PermissionsStep::PermissionsStep(ChangeServices services, base::Result<SelectedEntries> selection, std::uint32_t mode,
                                 std::string label)
    : services_(std::move(services)), selection_(std::move(selection)), mode_(mode), label_(std::move(label)) {}

base::Result<std::vector<vfs::FileMeta>> PermissionsStep::plan(RunningOperation&, OperationOutputs&,
                                                               const std::vector<vfs::FileMeta>&) {
  if (!selection_) return base::fail(selection_.error());
  describe(label_, selection_->location, parents_of(*services_.locations, selection_->entries));
  // The path is copied before the entries are moved out below. `front()` requires a selection with
  // at least one entry.
  path_ = selection_->entries.front().path;
  if (!services_.locations->capabilities(path_).permissions) {
    return base::fail(base::ErrorKind::unsupported, std::string(kPermissionsNotSupported));
  }
  return std::move(selection_->entries);
}

ItemOutcome PermissionsStep::run_item(RunningOperation&, std::size_t, const vfs::FileMeta&) {
  // The item handed in is not used, and a failure to set the mode becomes a refusal.
  if (auto set = services_.locations->set_permissions(path_, mode_); !set) return refused(std::move(set.error()));
  return ItemDone{};
}

}  // namespace operations
