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

/// The trash library's form of a restore's choice for a taken name.
os::TakenName os_taken(vfs::TakenName taken);

/// `error` with `prefix` before its message, its kind kept.
base::Error prefixed(const base::Error& error, std::string_view prefix);

}  // namespace localfs::detail
