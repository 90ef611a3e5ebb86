#pragma once
/// The entries of the two locations no backend serves, This PC ("computer:///") and Network
/// ("network:///").

#include <string>
#include <string_view>

#include "location/location.h"
#include "vfs/interface_records.h"
#include "vfs/records.h"

namespace router {

/// The root's own entry: its name and location, a folder, nothing else set.
vfs::FileMeta virtual_root_entry(location::VirtualRoot root);

/// A row of a virtual-root listing as an entry: the place's name and path, a folder; the kind is dropped.
vfs::FileMeta virtual_root_row(const vfs::Place& place);

/// The location of a place the local backend gives: "local://" + a path on this computer; a place that is
/// a location already (a server bookmark's "ssh://host/folder") as it is.
std::string local_place_location(std::string_view path);

}  // namespace router
