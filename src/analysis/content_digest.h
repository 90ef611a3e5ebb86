#pragma once
/// Content verification: the SHA-256 of one listed file, read through the location interface within a byte
/// budget that belongs to the calling command run, and proved before and after reading to be the file the
/// walk listed.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/result.h"
#include "runtime/pool.h"
#include "vfs/operation_control.h"
#include "vfs/records.h"
#include "vfs/vfs.h"

namespace analysis {

/// What one command run may read in all, shared by every digest of the run.
inline constexpr std::uint64_t kVerificationBudget = 1'073'741'824;
/// The bytes read at a time.
inline constexpr std::size_t kDigestChunk = 65'536;

inline constexpr std::string_view kDigestExcludesMessage = "Content verification excludes links and directories";
inline constexpr std::string_view kSizeChangedMessage = "File size changed during verification";

/// The refusal of a digest the budget no longer covers: kind `limit`, "Content verification byte limit
/// reached". It is told by its kind alone; the text is for the user.
inline base::Error budget_reached() { return {base::ErrorKind::limit, "Content verification byte limit reached"}; }

/// The digest of `entry` as 64 lower-case hexadecimal characters. In order: a folder or link is refused; a
/// listed size above what is left of `budget` is refused without opening anything; the entry must still
/// match its listed metadata (`operations_support::verify_unchanged`, listings on `pool`); the file opened
/// (`Vfs::open_read_for_transfer`) must be the one listed where both identities are known, else it fails
/// with `operations_support::change_message` before a byte is read; the file is read in
/// 64 KiB chunks, each after a pause point (a cancel fails "cancelled") and each charged to `budget` as it
/// is read (a chunk above what is left fails, keeping what was read charged); the bytes read must equal
/// the listed size; the entry must still match afterwards. Failures keep the location's message and kind.
/// With `listings`, the listings of the walk that listed `entry`, the file is opened from its folder as that
/// walk opened it (`WalkListings::open_read_for_walk`: by its name alone, no link followed), which spares
/// the lookups of its whole path, and read up to the size it had when opened; both checks are then made
/// there: before reading, the open file's own status must match the listed metadata, and after, the item
/// its name holds in that folder (`WalkedFileReader::describe_at_name`), each failing with
/// `operations_support::change_message`. Where the walk has no reader of its own or cannot open the file there,
/// or the look after reading fails, the location answers as without them, so every refusal reads as it
/// does then.
[[nodiscard]] base::Result<std::string> content_digest(const std::shared_ptr<vfs::Vfs>& location,
                                                       const vfs::FileMeta& entry, vfs::OperationControl& control,
                                                       std::uint64_t& budget, runtime::WorkerPool& pool,
                                                       vfs::WalkListings* listings = nullptr);

}  // namespace analysis
