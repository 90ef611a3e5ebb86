#pragma once
/// The copy of one file between any two locations, through their transfer streams, under an operation's
/// control block: 64 KiB chunks, a pause point before each chunk, cancellation of a read, write or
/// shut-down in flight, progress counting, and the end checks that make a copy trustworthy enough for a
/// move to delete its source afterwards.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "operations_support/staging.h"
#include "runtime/pool.h"
#include "vfs/operation_control.h"
#include "vfs/records.h"
#include "vfs/streams.h"
#include "vfs/vfs.h"

namespace transfer {

inline constexpr std::size_t kChunkSize = 65'536;
/// The name prefix of a file being written by a copy (`os::temporary_name`); the rest of the name says
/// which process writes it.
inline constexpr std::string_view kTemporaryPrefix = operations_support::kTransferPrefix;
/// How often a copy waiting on a stream step refreshes the streams' `TransferFlags`.
inline constexpr std::chrono::milliseconds kFlagMirrorTick{20};

/// One side of a copy: the location, its root prefix (the location string up to the inner path) and the
/// inner path of the file. Messages name the file by `label()`, the prefix followed by the path.
struct FileHandle {
  std::shared_ptr<vfs::Vfs> location;
  std::string root_prefix;
  std::string path;
  /// For a source: the identity (`FileMeta::version_tag`) of the file the copy looked at, when known; a
  /// file of another identity at the path, or a reader of another, fails the copy as replaced.
  std::optional<std::string> identity = std::nullopt;
  /// The path messages name when it is not `path`: a file written in a tree that is built under a hidden
  /// name is named by the path it gets once the tree takes its final name.
  std::string shown = {};

  std::string label() const { return root_prefix + (shown.empty() ? path : shown); }
};

/// The pause point in the transfer code's terms: success, or kind `cancelled` with the message "cancelled".
base::Status checkpoint(vfs::OperationControl& control);

/// Where `copy_file` writes the bytes on a location whose files exist from their open.
enum class Staging {
  beside,  ///< under a hidden name beside the destination, renamed into place once complete
  none,    ///< at the destination itself: it lies in a folder tree built under a hidden name
};

/// Copies the file `source` to the new file `destination`:
/// stat of the source (the start snapshot), its transfer reader, the destination's transfer writer, the
/// stream copy, then `mode` (when given) and the source's modification time set on the new file, ignoring
/// a failure there (a location that keeps neither). The start's identity must be the source handle's (when
/// it has one), and the reader's the start's (when both tell one), else the copy fails with "cannot read
/// {label}: it was replaced by another item since it was listed" before anything is written.
/// A file never appears under its final name before it is complete: on a location whose files appear only
/// once their writer is shut down (`writes_appear_on_shutdown`) the copy writes to `destination` directly;
/// anywhere else, with `Staging::beside`, it checks the destination's folder once (`vfs::StagedFolder`),
/// writes under a hidden name in that folder as checked (`kTemporaryPrefix`, `os::temporary_name`), sets the
/// mode and time there, and, once the folder is confirmed the one checked, renames it onto the destination's
/// name in that folder without replacing; with
/// `Staging::none` the destination lies in a tree that is itself hidden and is written directly. A failed or
/// cancelled copy removes a staged file itself.
/// `created` is only ever set: it tells the caller that output may exist at the destination, so that a
/// failed copy's partial output can be removed with `Vfs::cleanup_output`. It is set once the file has its
/// final name, and on a direct write to a location whose files exist from their open, from the open.
/// Each chunk is read and then written on one job of `pool`, the streams keeping their own requests in
/// flight; a cancel frees the copy at once even when a step hangs (the abandoned job finishes in the
/// background, owning its streams and buffer), and a pause holds the job between chunks.
/// Failures: the failing operation's own error; those of `vfs::StagedFolder`; "{label} already exists"
/// (kind `already_exists`);
/// "cancelled"; "cannot read {label}: {detail}"; "cannot write {label}: {detail}"; "{label} changed while
/// copying; original kept"; "{label} is incomplete: {stored} of {copied} bytes written"; each followed by
/// "; partial output may remain at {hidden file}: {error}" when the hidden file could not be removed. A
/// cancel during a read or write keeps that form with the detail "cancelled" and kind `cancelled`.
base::Status copy_file(runtime::ElasticPool& pool, const FileHandle& source, const FileHandle& destination,
                       vfs::OperationControl& control, std::optional<std::uint32_t> mode, bool& created,
                       Staging staging = Staging::beside);

/// A source file opened for a copy: its stat from before the reader was opened (`start`), and the reader,
/// proven to read the file looked at.
struct OpenedSource {
  vfs::FileMeta start;
  vfs::TransferReader reader;
};

/// The first steps of `copy_file`: the source's stat and reader, and the identity checks, with their
/// failures.
base::Result<OpenedSource> open_source(const FileHandle& source);

/// Where the bytes of a copy go: the new file's writer, the size the file holds once that is shut down, and
/// whether the file exists from its open (so that output may remain after a failure).
struct OpenedOutput {
  vfs::TransferWriter writer;
  std::function<base::Result<std::uint64_t>()> stored_size;
  bool exists_from_open = true;
};

/// The chunk loop and end checks of `copy_file` over an opened source and output. Messages name the
/// destination by its label, never by a hidden name it is written under.
base::Status copy_stream(runtime::ElasticPool& pool, OpenedSource input, OpenedOutput output,
                         const FileHandle& source, const FileHandle& destination, vfs::OperationControl& control,
                         bool& created);

}  // namespace transfer
