#pragma once
/// The checks of a batch rename preview: one row per selected item with its target and the first problem
/// found, and the refusals of the whole selection.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "batch/records.h"
#include "vfs/vfs.h"

namespace batch {

inline constexpr std::size_t kMaxBatchRename = 5000;

inline constexpr std::string_view kTooManyItems = "Batch rename handles at most 5,000 items at a time";
inline constexpr std::string_view kOneNameEach = "Each selected item needs one new name";
inline constexpr std::string_view kCannotRenameRoot = "Cannot rename a root";
inline constexpr std::string_view kFolderAndDescendants = "Select either a folder or its descendants for batch rename";
inline constexpr std::string_view kNotAValidName = "This is not a valid name";
inline constexpr std::string_view kNameEmpty = "The name is empty";
inline constexpr std::string_view kNameTooLong = "The name is longer than 255 bytes";
inline constexpr std::string_view kNoSlash = "Names cannot contain \u201C/\u201D";
inline constexpr std::string_view kNameClaimedTwice = "Another item gets this name";
inline constexpr std::string_view kNameExists = "An item with this name already exists";
inline constexpr std::string_view kReadOnly = "This location is read-only";

/// The rows for `entries` paired with `new_names` in order. Fails, before any row is kept, with: "Batch
/// rename handles at most 5,000 items at a time"; "Each selected item needs one new name"; "Cannot rename a
/// root" (an entry without a parent crumb); "Select either a folder or its descendants for batch rename"
/// (an entry below another selected entry, by its breadcrumb trail). Each row carries, the first that
/// applies: "This location is read-only"; "The name is empty" (only white space); for targets outside the
/// local disk "The name is longer than 255 bytes" (256 UTF-8 bytes or more); "Names cannot contain “/”";
/// for local targets the local name rule's message; "This is not a valid name" (the join refused it);
/// "Another item gets this name" (both rows: targets that are equal, or equal in Unicode lower case in a
/// folder that folds letter case, as an item of the selection looked up under its name with one letter's
/// case changed tells; a folder that cannot be told counts as folding); "An item with this name already
/// exists" (`target_is_taken`).
base::Result<std::vector<RenameRow>> check_rename_rows(const std::vector<vfs::FileMeta>& entries,
                                                      const std::vector<std::string>& new_names,
                                                      vfs::Vfs& location);

}  // namespace batch
