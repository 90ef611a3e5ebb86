#pragma once
/// The one-time carry-over of data files that older versions kept in other folders.

#include <string>

#include "base/result.h"

namespace store {

/// Where older versions kept their files: the per-application configuration folder (bookmarks.json) and
/// the per-application data folder (jumps.json, db.zo).
struct OlderFolders {
  std::string config;
  std::string data;
};

/// Copies "bookmarks.json" from `older.config`, then "jumps.json" and "db.zo" from `older.data`, into
/// `data_folder` (absolute), each only when its destination does not exist, so nothing is ever overwritten;
/// "bookmarks.json" is skipped for good once "bookmarks.json.migrated" exists in `data_folder`. A missing
/// source, or a source that is the destination itself, is skipped. Each copy goes through `write_atomic` in
/// create-if-absent mode: a reader sees no file or the whole one, never part of it. Nothing in the older
/// folders is changed. Fails at the first entry that cannot be tested ("<path>: <system error text>"),
/// read ("cannot migrate <source>: <system error text>") or written (`write_atomic`'s message); the entries
/// before it stay copied.
[[nodiscard]] base::Status copy_older_data_files(const std::string& data_folder, const OlderFolders& older);

}  // namespace store
