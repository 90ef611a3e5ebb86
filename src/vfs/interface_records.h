#pragma once
/// The records the location interface carries besides entries, capabilities and crumbs: limits, the pace of
/// a tree copy, details, tree sizes, listing batches, usage listings, recovery records, move-source
/// snapshots, places, volumes, space usage and the shapes of the server-side searches.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/result.h"
#include "vfs/records.h"
#include "vfs/streams.h"

namespace vfs {

/// The tuning values of one location.
struct LocationLimits {
  std::uint64_t walk_concurrency = 24;               ///< folder listings a walk keeps running at once
  std::uint64_t candidate_concurrency = 4;           ///< search candidates processed at once
  std::uint64_t file_content_limit = 16ull << 20;    ///< bytes of one file a content search reads
  std::uint64_t search_content_budget = 256ull << 20;  ///< bytes one content search reads in all
  std::uint64_t scan_reuse_seconds = 300;            ///< how long a finished scan run may be reused
  std::uint64_t scan_reuse_nanoseconds = 0;

  friend bool operator==(const LocationLimits&, const LocationLimits&) = default;
};

/// How a copy of a folder tree between two locations paces the requests of one end.
struct TreeCopyPace {
  /// How many files of the tree may be in flight at once on this end; none where this end sets no bound of
  /// its own (the other end's decides).
  std::optional<std::size_t> files_in_flight = 1;
  /// A file of at least this many bytes is copied alone, with no other in flight; none: any file may go
  /// beside others.
  std::optional<std::uint64_t> alone_from_bytes;
  /// Whether a listing tells of each entry what `stat` would, and no second look proves more: the copy
  /// then takes a listed entry's attributes as its look and sends no request per entry.
  bool listing_is_look = false;

  friend bool operator==(const TreeCopyPace&, const TreeCopyPace&) = default;
};

/// The properties view's extra data of one item; every field may be absent.
struct ItemDetails {
  std::optional<std::int64_t> accessed;  ///< milliseconds since 1970-01-01 UTC
  std::optional<std::int64_t> created;
  std::optional<std::string> owner;
  std::optional<std::string> group;
  std::optional<std::string> link_target;

  friend bool operator==(const ItemDetails&, const ItemDetails&) = default;
};

/// The measured size of a tree. `partial` is set when part of it could not be read or the walk was cancelled.
struct FolderSize {
  std::uint64_t bytes = 0;  ///< summed file sizes, saturating at the largest value
  std::uint64_t files = 0;
  std::uint64_t dirs = 0;   ///< folders below the root; the root is not counted
  bool partial = false;

  friend bool operator==(const FolderSize&, const FolderSize&) = default;
};

/// One item of a streamed listing; `complete` is set on the last batch only.
struct ListingBatch {
  std::vector<FileMeta> entries;
  bool complete = false;
  /// Every entry was sent before by this stream and comes again with more data (a folder's child count) to
  /// replace its earlier row. A stream repeats an entry at most once, and its repeats in the order it first
  /// sent those entries, so among the rows of one path the n-th repeat stands for the n-th row. The entries
  /// of a batch that does not repeat are rows of their own, also where their paths equal earlier ones (names
  /// that are not valid UTF-8 may be shown alike).
  bool repeats = false;
  /// The location could read only part of the folder (an archive listed within its reading budget): items
  /// may be missing. A stream that knows it says so on its first batch.
  bool partial = false;

  friend bool operator==(const ListingBatch&, const ListingBatch&) = default;
};

/// A listing stream yields batches or failures in the producer's order.
using ListingItem = base::Result<ListingBatch>;
using ListingStream = std::unique_ptr<ItemStream<ListingItem>>;

/// One row of a folder-usage listing.
struct UsageRow {
  FileMeta meta;
  std::optional<std::uint64_t> volume;
  /// Volume and file number of a file that may have other names, so that it counts once.
  std::optional<std::pair<std::uint64_t, std::uint64_t>> file_key;
  std::uint64_t allocated = 0;  ///< bytes counted for the entry: its size for a file, 0 for a folder

  friend bool operator==(const UsageRow&, const UsageRow&) = default;
};

struct UsageListing {
  std::optional<std::uint64_t> volume;
  std::vector<UsageRow> rows;
  std::uint64_t allocated = 0;  ///< bytes allocated for the listed folder itself
  /// Set when the rows carry their names alone (`WalkListings::list_usage_names`): each row's path is left
  /// empty and is this text followed by the row's name.
  std::optional<std::string> row_prefix;

  friend bool operator==(const UsageListing&, const UsageListing&) = default;
};

/// One item of a trash folder, as the trash lists it.
struct RecycleItem {
  std::string id;             ///< the absolute path of the item's entry under the trash's files/ folder
  std::string name;           ///< the name the item had before it was trashed
  std::string origin_folder;  ///< the folder it was trashed from
  std::int64_t deleted = 0;   ///< seconds since 1970-01-01 UTC

  friend bool operator==(const RecycleItem&, const RecycleItem&) = default;
};

/// What puts one trashed item back exactly: the path as the caller named it, and the item the move created.
struct TrashRecovery {
  std::string path;
  RecycleItem item;

  friend bool operator==(const TrashRecovery&, const TrashRecovery&) = default;
};

/// The answer of a recoverable trash of several paths: the records of what moved and the failures of what
/// did not, each in input order; a failure keeps the kind of the step that refused it.
struct TrashOutcome {
  std::vector<TrashRecovery> records;
  std::vector<base::Error> failures;
};

/// The state of one move source before a move between locations (a path and the tag that proves it
/// unchanged, such as an ETag), handed back unchanged to `Vfs::remove_moved_sources`.
struct SourceSnapshot {
  std::string path;
  std::string tag;
  /// The entry's identity in the form the location's `stat` gives it (`FileMeta::version_tag`), where the
  /// location has one: a move compares it with what its copy read, so that a copy which read another item
  /// (a folder swapped for a link during the copy) never lets the source go.
  std::optional<std::string> identity = std::nullopt;
  /// What the entry counts for in a measure of its tree, where the location records it: a file's (or a
  /// link's) size, 0 for a folder. A record whose entries all have one measures the tree it was taken of,
  /// so the run that took it needs no measuring walk of its own.
  std::optional<std::uint64_t> size = std::nullopt;

  friend bool operator==(const SourceSnapshot&, const SourceSnapshot&) = default;
};

/// A named starting point of a location.
struct Place {
  std::string kind;
  std::string name;
  std::string path;

  friend bool operator==(const Place&, const Place&) = default;
};

/// One mounted volume of this computer.
struct Volume {
  std::string name;
  std::string path;
  std::string device;
  std::string file_system;
  std::uint64_t total = 0;
  std::uint64_t free = 0;
  bool removable = false;
  std::string kind;  ///< "removable", "network", "optical", "system" or "fixed"

  friend bool operator==(const Volume&, const Volume&) = default;
};

/// Total and available bytes of the volume that holds a path.
struct SpaceUsage {
  std::uint64_t total = 0;
  std::uint64_t free = 0;

  friend bool operator==(const SpaceUsage&, const SpaceUsage&) = default;
};

/// The options of a search that a server runs on its own host.
struct HostSearchOptions {
  std::vector<std::string> ignore;  ///< name patterns to leave out
  bool recursive = false;
  bool hidden = false;
  bool case_insensitive = false;
};

/// One entry found by a search, with the folder that holds it and that folder's depth below the root.
struct ScanCandidate {
  FileMeta file;
  std::string parent;
  std::uint64_t depth = 0;
};

/// One item of a host search: a batch of candidates, a warning, a diagnostic line, or the end of the search.
struct HostSearchItem {
  enum class Kind { batch, warning, diagnostic, end };
  Kind kind = Kind::batch;
  std::vector<ScanCandidate> candidates;  ///< for `batch`
  std::string text;                       ///< for `warning` and `diagnostic`
};

using HostSearchStream = std::unique_ptr<ItemStream<HostSearchItem>>;

/// The arguments of a content search run on the server: the folder and an extended regular expression.
struct HostGrepRequest {
  std::string pattern;
};

/// One file's matches from a content search run on the server.
struct HostGrepHit {
  std::string path;
  std::vector<std::pair<std::uint64_t, std::string>> lines;  ///< line number and text
  std::uint64_t count = 0;                                   ///< matching lines, kept or not
};

/// A running content search on the server: the caller sends the paths of the files to search into `input`
/// and closes it; hits arrive on `hits`; `searched` counts the files the server has finished.
struct HostGrep {
  std::shared_ptr<ItemSink<std::string>> input;
  std::unique_ptr<ItemStream<HostGrepHit>> hits;
  std::shared_ptr<std::atomic<std::uint64_t>> searched;
};

}  // namespace vfs
