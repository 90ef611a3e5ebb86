#pragma once
/// Setting the mode of one entry as a step of a recorded change (`operations::run`).

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "operations/change_step.h"
#include "operations/writing_run.h"
#include "vfs/vfs.h"

namespace operations {

inline constexpr std::string_view kPermissionsNotSupported = "permission editing is not supported here";

/// Sets the mode of the one entry of `selection` to `mode` as received, a change of one thing: refused with
/// the selection's error, with "permission editing is not supported here" (`unsupported`) before anything
/// changes when the entry's location does not grant `permissions`, and with the location's error when
/// setting fails. The record is labelled `label` in the selection's folder. No undo record.
class PermissionsStep final : public ChangeStep {
 public:
  PermissionsStep(ChangeServices services, base::Result<SelectedEntries> selection, std::uint32_t mode,
                  std::string label);

  base::Result<std::vector<vfs::FileMeta>> plan(RunningOperation& running, OperationOutputs& outputs,
                                                const std::vector<vfs::FileMeta>& sources) override;
  ItemOutcome run_item(RunningOperation& running, std::size_t index, const vfs::FileMeta& item) override;

  /// The entry's location, once planned.
  const std::string& path() const { return path_; }

 private:
  ChangeServices services_;
  base::Result<SelectedEntries> selection_;
  std::uint32_t mode_;
  std::string label_;
  std::string path_;
};

}  // namespace operations
