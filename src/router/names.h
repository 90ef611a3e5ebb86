#pragma once
/// The names the router gives locations without asking a server: the virtual-root crumbs and the parts of
/// trails and joins that every kind shares.

#include <string>
#include <string_view>

#include "location/location.h"
#include "vfs/records.h"

namespace router {

/// {"This PC", "computer:///"} or {"Network", "network:///"}.
vfs::Crumb virtual_root_crumb(location::VirtualRoot root);

/// `prefix` + `path`, with a "/" between them when `path` begins with "~" (so that "ssh://box" + "~/x"
/// opens the same host again as "ssh://box/~/x").
std::string ssh_location(std::string_view host, std::string_view path);

}  // namespace router
