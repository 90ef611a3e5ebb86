#pragma once
/// One location text held as the backend that serves it (`Vfs::hold`), and a copy or move between two held
/// ends, as the router hands it to the copy walk: both ends are plain locations, so the walk needs nothing but
/// the location interface.

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"
#include "vfs/operation_control.h"
#include "vfs/vfs.h"

namespace vfs {

/// One side of a copy or move: a location text resolved once. Its backend is asked with paths of its own,
/// and `text_of` turns each of them back into the text the holder's callers know, so what a run answers and
/// records reads as it would had every call gone through the holder by text.
struct TransferEnd {
  std::shared_ptr<Vfs> backend;
  std::string root_prefix;  ///< names the side as a location text in messages
  std::string path;         ///< the inner path
  /// The backend's paths begin with "/" (servers, archives): a path that does not gets a "/" after the prefix.
  bool slash_rooted = false;
  /// What the holder allows at the held text (`Vfs::capabilities` of it), answered when it was held: the
  /// holder's rule, which may be stricter than the backend's own (an archive, the top of a device).
  Capabilities capabilities{};

  /// `root_prefix` + `backend_path`, with the separator `slash_rooted` asks for.
  std::string text_of(std::string_view backend_path) const;
  /// The end at `backend_path` of the same backend; what the holder allows there was not asked.
  TransferEnd at(std::string backend_path) const {
    return {backend, root_prefix, std::move(backend_path), slash_rooted, {}};
  }
};

/// Whether a transfer between held ends copies or moves.
enum class TransferMode { copy, move };

/// How `Vfs::transfer_held` carries its source.
struct HeldTransfer {
  TransferMode mode = TransferMode::copy;
  LossPolicy loss = LossPolicy::refuse;  ///< a copy's; a move always refuses
  /// A copy's record of its source (`Vfs::snapshot_sources`), taken before: the copy reads nothing but the
  /// items it holds (`Vfs::copy_recorded`). Null: the copy records its source itself.
  const std::vector<SourceSnapshot>* record = nullptr;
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
