#pragma once
/// The locations a finished transfer touched in its destination, for refreshing and selecting them.

#include <string>
#include <vector>

#include "vfs/vfs.h"

namespace router {

struct TransferTargets {
  std::vector<std::string> targets;
  bool replace = false;  ///< the destination's `replace` capability

  friend bool operator==(const TransferTargets&, const TransferTargets&) = default;
};

/// In order: the destination's child of the same name for each source (a source without a name, or whose
/// name the destination refuses, adds nothing), the destination's child for each further name, then the
/// sources themselves when `include_sources` is set; with the destination's `replace` capability. Every
/// argument is a location text of `locations` (the router). Never fails.
TransferTargets transfer_sources(const vfs::Vfs& locations, bool include_sources,
                                 const std::vector<std::string>& sources, const std::string& destination,
                                 const std::vector<std::string>& names);

}  // namespace router
