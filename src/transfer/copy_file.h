#pragma once
/// The copy of one file between any two locations, through their transfer streams, under an operation's
/// control block: 64 KiB chunks, a pause point before each chunk, cancellation of a read, write or
/// shut-down in flight, progress counting, and the end checks that make a copy trustworthy enough for a
/// move to delete its source afterwards.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "base/result.h"
#include "runtime/pool.h"
#include "vfs/operation_control.h"
#include "vfs/records.h"
#include "vfs/streams.h"
#include "vfs/vfs.h"

namespace transfer {

inline constexpr std::size_t kChunkSize = 65'536;
/// How often a copy waiting on a stream step refreshes the streams' `TransferFlags`.
inline constexpr std::chrono::milliseconds kFlagMirrorTick{20};

/// One side of a copy: the location, its root prefix (the location string up to the inner path) and the
/// inner path of the file. Messages name the file by `label()`, the prefix followed by the path.
struct FileHandle {
  std::shared_ptr<vfs::Vfs> location;
  std::string root_prefix;
  std::string path;

  std::string label() const { return root_prefix + path; }
};

/// The pause point in the transfer code's terms: success, or kind `cancelled` with the message "cancelled".
base::Status checkpoint(vfs::OperationControl& control);

/// Copies the file `source` to the new file `destination`:
/// stat of the source (the start snapshot), its transfer reader, the destination's transfer writer, the
/// stream copy, then `mode` (when given) set on the new file, ignoring a failure there.
/// `created` is only ever set: it tells the caller that output may exist at the destination, so that a
/// failed copy's partial output can be removed with `Vfs::cleanup_output`. A location whose files appear
/// only when complete (`writes_appear_on_shutdown`) sets it only after the writer's shut-down succeeded, and
/// removes a partial file itself.
/// Stream steps run on `pool`; a cancel frees the copy at once even when a step hangs (the abandoned step
/// finishes in the background, owning its stream and buffer).
/// Failures: the failing operation's own error; "cancelled"; "cannot read {label}: {detail}"; "cannot write
/// {label}: {detail}"; "{label} changed while copying; original kept"; "{label} is incomplete: {stored} of
/// {copied} bytes written". A cancel during a read or write keeps that form with the detail "cancelled"
/// and kind `cancelled`.
base::Status copy_file(runtime::ElasticPool& pool, const FileHandle& source, const FileHandle& destination,
                       vfs::OperationControl& control, std::optional<std::uint32_t> mode, bool& created);

/// The chunk loop and end checks of `copy_file` over streams that are already open. `start` is the
/// source's stat from before the reader was opened.
base::Status copy_stream(runtime::ElasticPool& pool, vfs::TransferReader reader, vfs::TransferWriter writer,
                         const FileHandle& source, const FileHandle& destination, const vfs::FileMeta& start,
                         vfs::OperationControl& control, bool& created);

}  // namespace transfer
