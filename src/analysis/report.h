#pragma once
/// The folder inventory and duplicate report: a tree walked once, and the groups of its files that hold the
/// same bytes, found by size first and proved by content digests within the run's byte budget, smallest
/// sizes first.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "analysis/usage.h"
#include "base/json_read.h"
#include "base/json_write.h"
#include "runtime/pool.h"
#include "vfs/operation_control.h"
#include "vfs/records_json.h"
#include "vfs/vfs.h"

namespace analysis {

struct FolderReport {
  Inventory inventory;  ///< its entries always empty
  std::vector<std::vector<vfs::FileMeta>> duplicates;  ///< by size, smallest first, then by digest text
  std::uint64_t verified_bytes = 0;                    ///< bytes read for digests
  std::uint64_t skipped = 0;                           ///< files whose digest failed

  friend bool operator==(const FolderReport&, const FolderReport&) = default;
};

constexpr auto json_shape(const FolderReport*) {
  using base::json_member;
  return base::json_record<FolderReport>(
      "FolderReport", base::JsonForms::object, json_member<&FolderReport::inventory>("inventory"),
      json_member<&FolderReport::duplicates>("duplicates"),
      json_member<&FolderReport::verified_bytes>("verified_bytes"), json_member<&FolderReport::skipped>("skipped"));
}

void serialize_folder_report(base::JsonWriter& out, const FolderReport& report);

/// Whether an entry's version tag names the file itself (so that two entries with one tag are one file,
/// like the hard links of a local file), rather than its content (like a server's entity tag, which two
/// identical objects share).
using TagNamesFile = std::function<bool(const vfs::FileMeta&)>;

/// Walks `folder` (`walk_limited`) and groups its files (no folders, no links; an entry whose tag names a
/// file already met is left out) by size; every size shared by two or more, smallest first, is proved by
/// content digests drawn on `budget` bytes, and each digest shared by two or more files is one group, in
/// walk order. A failed digest counts in `skipped` and joins the errors as "{location}: {message}" while
/// fewer than 30 are held, and makes a "complete" status "partial"; a cancel stops before the next file
/// with status "cancelled", keeping the groups found so far.
FolderReport folder_report(runtime::ElasticPool& pool, const std::shared_ptr<vfs::Vfs>& location,
                           const std::string& folder, const std::shared_ptr<vfs::OperationControl>& control,
                           std::uint64_t budget, const TagNamesFile& tag_names_file);

}  // namespace analysis
