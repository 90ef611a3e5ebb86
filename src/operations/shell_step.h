#pragma once
/// The changing shell actions as a step of a recorded change (`operations::run`): copying, moving, trashing
/// and deleting items through the locations, and pinning or unpinning cloud files, once every selected entry
/// is still as the tab listed it.

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "operations/change_step.h"
#include "operations/writing_run.h"
#include "vfs/vfs.h"

namespace operations {

inline constexpr std::string_view kOperationDidNotComplete = "The operation did not complete: ";

/// What a changing shell action does.
enum class ShellChangeKind { copy, move, trash, remove, pin, unpin };

/// Copies or moves `items` into the folder `destination`, trashes them or deletes them (a folder with its
/// contents, a link as a link), every one a location `locations` reaches. Each item is read before anything
/// changes, and for a copy or a move the destination must be a folder ("{destination} is not a folder") and
/// every target is chosen first ("{target} already exists" when one is taken), so such a refusal changes
/// nothing; a copy or a move never replaces a target that appears meanwhile. Without a destination a copy
/// or a move is refused with "no destination folder". A pin or an unpin is refused (`invalid_input`): it
/// does not go through the locations.
[[nodiscard]] base::Status change_shell_items(vfs::Vfs& locations, ShellChangeKind kind,
                                              const std::vector<std::string>& items,
                                              const std::optional<std::string>& destination);

/// Pins ("pin") or unpins ("unpin") `targets`, absolute local paths, through the desktop's cloud provider.
using PinItems = std::function<base::Status(const std::vector<std::string>& targets, std::string_view action)>;

/// Asks the person for a folder: its location, or none when the picker was closed.
using PickFolder = std::function<base::Result<std::optional<std::string>>()>;

/// One changing shell action, a change of one thing that counts its targets: checked under the write slot
/// first, so no other writer changes `listed` between the check and the action, every listed entry must be
/// as the tab listed it (refused with the check's error). Then for a pin or an unpin, `pin` of `targets`
/// (local paths), refused with its error as it is; for the others `change_shell_items` of `targets`
/// (locations) into `destination` (a location), refused with "The operation did not complete: " and its
/// error. A copy or a move without a destination asks `pick` for one first, under the slot: its error
/// refuses the action as it is, and a closed picker ends it with nothing done. Checks list on the services'
/// pool.
class ShellChangeStep final : public ChangeStep {
 public:
  ShellChangeStep(ChangeServices services, std::vector<vfs::FileMeta> listed, ShellChangeKind kind,
                  std::vector<std::string> targets, std::optional<std::string> destination, PinItems pin,
                  PickFolder pick);

  ItemOutcome run_item(RunningOperation& running, std::size_t index, const vfs::FileMeta& item) override;

 private:
  ChangeServices services_;
  std::vector<vfs::FileMeta> listed_;
  ShellChangeKind kind_;
  std::vector<std::string> targets_;
  std::optional<std::string> destination_;
  PinItems pin_;
  PickFolder pick_;
};

}  // namespace operations
