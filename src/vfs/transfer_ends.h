#pragma once
/// A copy or move whose ends lie in two different backends, as the router hands it to the copy walk: both
/// ends are plain locations, so the walk needs nothing but the location interface.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/result.h"
#include "vfs/operation_control.h"
#include "vfs/vfs.h"

namespace vfs {

/// One side of a copy or move between two backends.
struct TransferEnd {
  std::shared_ptr<Vfs> backend;
  std::string root_prefix;  ///< names the side as a location text in messages
  std::string path;         ///< the inner path
};

/// A copy or move between two backends, under the caller's control block.
using AcrossTransfer =
    std::function<base::Status(const TransferEnd& source, const TransferEnd& target, OperationControl& control)>;

/// A copy between two backends bound to the source's record (`Vfs::snapshot_sources`), taken by the caller
/// before: it reads nothing but the items the record holds, and all of them, or fails and leaves nothing.
using RecordedAcrossCopy = std::function<base::Status(const TransferEnd& source, const TransferEnd& target,
                                                      OperationControl& control,
                                                      const std::vector<SourceSnapshot>& record)>;

}  // namespace vfs
