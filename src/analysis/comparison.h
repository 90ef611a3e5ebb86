#pragma once
/// Folder comparison: two folder trees on any kinds of location walked side by side and matched by
/// relative key, with one row for every key found on either side and a status that says how the two
/// sides relate. Equal sizes can be proved equal by content within the run's byte budget.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json_read.h"
#include "base/json_write.h"
#include "base/result.h"
#include "runtime/pool.h"
#include "vfs/operation_control.h"
#include "vfs/records_json.h"
#include "vfs/vfs.h"

namespace analysis {

inline constexpr std::string_view kRowMissing = "missing";
inline constexpr std::string_view kRowDestinationOnly = "destination_only";
inline constexpr std::string_view kRowTypeConflict = "type_conflict";
inline constexpr std::string_view kRowContainer = "container";
inline constexpr std::string_view kRowEqual = "equal";
inline constexpr std::string_view kRowDifferent = "different";
inline constexpr std::string_view kRowMetadataEqual = "metadata_equal";
inline constexpr std::string_view kRowUnverified = "unverified";

inline constexpr std::string_view kComparisonComplete = "complete";
inline constexpr std::string_view kComparisonPartial = "partial";

inline constexpr std::string_view kSameFoldersMessage = "Choose two different folders";
inline constexpr std::string_view kComparisonCancelledMessage = "Comparison cancelled";

struct ComparisonRow {
  std::string relative;                      ///< the key's names joined with "/"
  std::optional<vfs::FileMeta> source;       ///< as the source walk listed it
  std::optional<vfs::FileMeta> destination;  ///< as the destination walk listed it
  std::string target;                        ///< the key's location under the destination root
  std::string status;

  friend bool operator==(const ComparisonRow&, const ComparisonRow&) = default;
};

/// {"relative","source","destination","target","status"}; an absent side is null.
constexpr auto json_shape(const ComparisonRow*) {
  using base::json_member;
  return base::json_record<ComparisonRow>(
      "ComparisonRow", base::JsonForms::object, json_member<&ComparisonRow::relative>("relative"),
      json_member<&ComparisonRow::source>("source"), json_member<&ComparisonRow::destination>("destination"),
      json_member<&ComparisonRow::target>("target"), json_member<&ComparisonRow::status>("status"));
}

struct FolderComparison {
  std::string id;  ///< "compare-{ms}-{n}"
  std::string source_root;
  std::string destination_root;
  std::vector<ComparisonRow> rows;  ///< one per relative key, in key order
  std::string status{kComparisonComplete};
  std::vector<std::string> errors;
  bool verified = false;

  friend bool operator==(const FolderComparison&, const FolderComparison&) = default;
};

/// {"id","source_root","destination_root","rows","status","errors","verified"}.
constexpr auto json_shape(const FolderComparison*) {
  using base::json_member;
  return base::json_record<FolderComparison>(
      "FolderComparison", base::JsonForms::object, json_member<&FolderComparison::id>("id"),
      json_member<&FolderComparison::source_root>("source_root"),
      json_member<&FolderComparison::destination_root>("destination_root"),
      json_member<&FolderComparison::rows>("rows"), json_member<&FolderComparison::status>("status"),
      json_member<&FolderComparison::errors>("errors"), json_member<&FolderComparison::verified>("verified"));
}

/// The comparison's answer to the page, without repeating what its rows share:
///   {"id","source_root","destination_root","status","errors","verified",
///    "statuses":[each row status text once, in first-seen order],
///    "rows":[[relative, status index, source side, destination side(, target)]]}
/// A side is null when absent, else [flags, size, modified, mode, child_count, name, path] with its
/// trailing members left out while they equal their defaults (0, 0, null, null, null, null, null). Flags:
/// 1 folder, 2 link, 4 hidden, 8 a file an upload left part-way. A name is given only when it is not the
/// last name of `relative`; a side's path only when it is not its root rebuilt with `relative`
/// (`rebuilt_path`), and the row's target likewise against the destination root, so a location whose
/// paths do not join by "/" still reads back exactly. The page's reader is analysis/compactComparison.ts.
void serialize_folder_comparison(base::JsonWriter& out, const FolderComparison& comparison);

/// `root` followed by `relative`, with one "/" between them unless `root` already ends with it.
std::string rebuilt_path(std::string_view root, std::string_view relative);

/// Whether `inner` lies strictly inside `outer`, both relative texts: longer, starting with `outer`, and
/// "/" right after it ("a/b" is inside "a", "ab" is not).
bool is_strictly_inside(std::string_view inner, std::string_view outer);

/// Compares the trees below `source_root` and `destination_root`, both already resolved and different
/// (blocking). Both roots are walked at once (`walk_limited`, the destination's walk on `pool`); each key
/// found on either side gives one row in key order (name by name as bytes, a prefix first). Both files of
/// one size are "metadata_equal" or "different" by their modification times to the millisecond, or, with
/// `verify`, "equal", "different" or "unverified" by their content digests drawn on a budget of `budget`
/// bytes; two links compare their target texts. The digests run on `pool`, as many at once as the
/// location reads search candidates at once, each file opened from its folder as its side's walk opened it
/// where the location walks below a root, with the results, the messages in row order and the budget
/// each would have had one after another (source before destination, row by row). A walk that did not
/// complete, a digest failure or a cancel (which ends the rows with "Comparison cancelled", after the
/// first row whose digest it cut) makes the comparison "partial"; `verified` stays true
/// only when `verify` was asked and none of these happened. The id is left empty for the caller. Fails
/// with the location's message when a target cannot be joined or a link cannot be read.
[[nodiscard]] base::Result<FolderComparison> compare_folders(runtime::ElasticPool& pool,
                                                             const std::shared_ptr<vfs::Vfs>& location,
                                                             const std::string& source_root,
                                                             const std::string& destination_root, bool verify,
                                                             const std::shared_ptr<vfs::OperationControl>& control,
                                                             std::uint64_t budget);

}  // namespace analysis
