#pragma once
/// The guarded save of an edited text: written only over the very version that was shown (its content
/// revision), in the file's own encoding and line breaks, through a temporary file beside the file that
/// then takes its place in one step. The file itself is never written in place.

#include <memory>
#include <string>
#include <string_view>

#include "base/result.h"
#include "operations_support/staging.h"
#include "runtime/pool.h"
#include "vfs/vfs.h"

namespace preview {

inline constexpr std::string_view kChangedSinceOpened =
    "This file changed since it was opened. Discard your edits to see the new version.";
inline constexpr std::string_view kCannotSaveHere = "This file cannot be saved here";
inline constexpr std::string_view kEncodingCannotBeSaved = "This file's encoding cannot be saved";
inline constexpr std::string_view kTextTooLong = "Text longer than 256 KiB cannot be saved here";
inline constexpr std::string_view kCannotSaveRoot = "Cannot save a root";

struct SavedText {
  std::string revision;  ///< the content revision of the bytes written
  std::string resolved;  ///< the location written: the link's target when a link was followed
};

/// Writes `text` over the file at `path` when the file still has `revision`. The caller holds the write
/// slot. The new bytes go to a hidden file of `operations_support::kSavePrefix` beside the file, its folder noted in
/// `journal` (when given) first, so a start after a kill removes it. Where the location holds the file for
/// its replacement (`vfs::Vfs::replace_file`: the local disk), the held file must read the bytes the
/// revision was taken of, and the new file takes its place only while its name still holds it; elsewhere a
/// prepared file replaces it by `save_replace`. Fails, leaving the file untouched and no temporary file
/// behind (its removal is attempted), with the messages above or the location's message of the step that
/// failed.
[[nodiscard]] base::Result<SavedText> save_text_file(const std::shared_ptr<vfs::Vfs>& location,
                                                     const std::string& path, std::string_view text,
                                                     const std::string& revision, runtime::WorkerPool& pool,
                                                     operations_support::StagingJournal* journal = nullptr);

/// Whether a text read from `resolved` (a `file` that is no link) can be written back there: the location
/// can write and make links, which only local folders and SFTP hosts do.
bool can_save_at(vfs::Vfs& location, const std::string& resolved);

}  // namespace preview
