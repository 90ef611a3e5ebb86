#pragma once
/// What the local location's trash operations and the Recycle Bin location share: reading the trashes,
/// the item record the location interface carries, and the same-path rule of recovery records.

#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "localfs/local_fs.h"
#include "os/trash.h"
#include "vfs/interface_records.h"
#include "vfs/vfs.h"

namespace localfs::detail {

/// Every item of the trashes of `places`, or the trash library's failure.
base::Result<std::vector<os::TrashedItem>> read_trash(const TrashPlaces& places);

/// The item as the location interface carries it.
vfs::RecycleItem recycle_item(const os::TrashedItem& item);

/// The former path of an item: its origin folder, "/" and its name.
std::string former_path(std::string_view origin_folder, std::string_view name);

/// The form two paths share exactly when they are the same path: "/" and the components, empty and "."
/// components left out, every name compared byte for byte.
std::string same_path_key(std::string_view path);

/// Puts `items` back into their origin folders, all checked before the first moves: every item
/// restorable (`os::check_restorable`), no two with one target ("{target}: two items would be restored to
/// this path"), every origin folder there (`os::open_restore_origin`), and, under `TakenName::refuse`, nothing
/// at any target (`os::restore_target_taken`). Each then moves by the rename that never replaces; a
/// failure part way stops there, and what was restored stays restored. A name found taken, at the check or
/// by the rename, is settled by `taken`: the refusal, the item left in the trash with its record, or the
/// item put back under the first `base::copy_name` of its name that is free at that instant, so nothing is
/// ever replaced.
base::Status restore_items(const os::TrashConfig& config, const std::vector<os::TrashedItem>& items,
                           vfs::TakenName taken);

/// `error` with `prefix` before its message, its kind kept.
base::Error prefixed(const base::Error& error, std::string_view prefix);

}  // namespace localfs::detail
