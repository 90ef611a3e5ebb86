#pragma once
/// The computers and shares that the desktop's network browsing (GIO's "network:///", gvfs) finds. Each
/// resource is named as the browser names it and carries where it leads: the "smb://" (or other) URI of
/// its target and, for a share that is mounted, the folder on this computer that gvfs's FUSE bridge gives
/// it. Without gvfs on a session bus the browse finds nothing.
///
/// Blocking, and a slow network can take seconds per container: run it on a background thread.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace os {

struct NetworkResource {
  std::string name;                       ///< the browser's display name
  std::string target_uri;                 ///< where the row leads ("smb://server/", "smb://server/share")
  std::optional<std::string> local_path;  ///< the mounted folder of the target, when it has one

  friend bool operator==(const NetworkResource&, const NetworkResource&) = default;
};

/// The top of the desktop's network browsing.
inline constexpr std::string_view kNetworkRoot = "network:///";

/// The resources below `root` (the top of the network unless another gvfs folder is given), descending
/// into containers (the SMB network, workgroups) while they are at most two levels below the top, each
/// target seen once, stopping after `limit` resources. A container that cannot be read is skipped, and so
/// is a resource without a target; a resource that has a local path is not descended into.
std::vector<NetworkResource> browse_network(std::size_t limit, std::string_view root = kNetworkRoot);

}  // namespace os
