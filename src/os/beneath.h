#pragma once
/// Resolving items below a folder the user chose. The folder a writing operation writes into is opened once,
/// from the root, following no link at any component: the window resolves links where the user chooses a
/// folder, so a link on that path was put there since the folder was shown. Everything below it is reached
/// from that descriptor without following any link, so a folder swapped for a link while an operation runs is
/// refused (ELOOP) instead of leading the operation out of the folder it acts in.

#include <string>

#include <string_view>

#include "base/result.h"
#include "os/files.h"

namespace os {

/// How `open_folder_beneath` resolves: the kernel's own resolution where it has one (openat2 with
/// RESOLVE_BENEATH and RESOLVE_NO_SYMLINKS, Linux 5.6 on), else one component at a time with O_NOFOLLOW.
/// Both refuse the same paths; `stepwise` is there so that tests can hold the fallback to that.
enum class BeneathResolution { best, stepwise };

/// Opens the folder `relative` below the open folder `top` for reading its entries and attributes.
/// `relative` is names joined by "/" ("" is `top` itself); a "." or ".." part, an empty part or a leading
/// "/" fails with EINVAL. A link anywhere on the way or at the end fails with ELOOP, anything but a folder
/// with ENOTDIR.
SysResult<UniqueFd> open_folder_beneath(int top, const std::string& relative,
                                        BeneathResolution resolution = BeneathResolution::best);

/// Opens the folder at the absolute system path `path` from the root, following no link at any component:
/// the folder a writing operation acts in, opened once when it starts. The window sends a destination with
/// its links already resolved (where the user chose it), so a link anywhere in `path` now means the folder
/// shown was replaced since: ELOOP, as for `open_folder_beneath`. A relative path, or one with a "." or
/// ".." part, fails with EINVAL; anything but a folder with ENOTDIR.
SysResult<UniqueFd> open_folder_from_root(const std::string& path,
                                          BeneathResolution resolution = BeneathResolution::best);

/// `open_folder_from_root`, the folder only held (O_PATH), not opened for reading: a folder the caller may
/// pass but not list is held too. For calls that name an item below it (`fstatat`, `fchmodat`, `renameat`).
SysResult<UniqueFd> hold_folder_from_root(const std::string& path,
                                          BeneathResolution resolution = BeneathResolution::best);

/// The refusal of a destination whose path leads through a link: "{shown} was replaced by a link since it
/// was shown", of the kind ELOOP has everywhere (`base::ErrorKind::invalid_input`).
base::Error replaced_by_link(std::string_view shown);

/// The folder a writing operation writes into, at the system path `system` (shown as `shown`), opened once
/// with `open_folder_from_root`: a link on the way fails with `replaced_by_link(shown)`, anything else with
/// `file_error(code, context)`.
base::Result<UniqueFd> open_destination_folder(const std::string& system, std::string_view shown,
                                               std::string_view context);

/// True when the running kernel resolves below a folder itself (the probe runs once per process).
bool kernel_resolves_beneath();

/// True when two statuses name one item of one kind: device, inode and the type bits.
bool same_item(const FileStatus& a, const FileStatus& b);

}  // namespace os
