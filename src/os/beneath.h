#pragma once
/// Resolving items below a folder the user chose. The chosen folder is opened once, by its path, links
/// followed (the user picked that path, links and all); everything below it is reached from that descriptor
/// without following any link, so a folder swapped for a link while an operation runs is refused (ELOOP)
/// instead of leading the operation out of the folder it acts in.

#include <string>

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

/// True when the running kernel resolves below a folder itself (the probe runs once per process).
bool kernel_resolves_beneath();

/// True when two statuses name one item of one kind: device, inode and the type bits.
bool same_item(const FileStatus& a, const FileStatus& b);

}  // namespace os
