#pragma once
/// The entries of the two locations no backend serves, This PC ("computer:///") and Network
/// ("network:///").

#include "location/location.h"
#include "vfs/interface_records.h"
#include "vfs/records.h"

namespace router {

/// The root's own entry: its name and location, a folder, nothing else set.
vfs::FileMeta virtual_root_entry(VirtualRoot root);

/// A row of a virtual-root listing as an entry: the place's name and path, a folder; the kind is dropped.
vfs::FileMeta virtual_root_row(const vfs::Place& place);

}  // namespace router
