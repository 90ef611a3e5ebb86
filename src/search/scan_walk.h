#pragma once
/// The producer of a live ("scan") search: it finds the candidate entries below the search root, folder by
/// folder, and feeds them into the search's shared state, where the search's result stream matches them.
/// It decides which folders are entered and which entries become candidates; it does not match names.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <re2/re2.h>

#include "runtime/pool.h"
#include "vfs/interface_records.h"
#include "vfs/vfs.h"

namespace search {

/// One candidate: the entry, the folder whose listing held it, and that folder's depth (0 for the root).
using ScanCandidate = vfs::ScanCandidate;

/// More entries scanned than this end the search with "scan_limit".
inline constexpr std::uint64_t kScanLimit = 200'000;
/// Links found by a host search whose targets are read at once.
inline constexpr std::size_t kLinkStatsAtOnce = 16;
/// Diagnostic lines of a host search kept as warnings.
inline constexpr std::size_t kKeptHostDiagnostics = 5;

inline constexpr std::string_view kScanComplete = "complete";
inline constexpr std::string_view kScanCancelled = "cancelled";
inline constexpr std::string_view kScanLimitReached = "scan_limit";

/// What one search asked for.
struct ScanOptions {
  std::string root;
  std::vector<std::string> ignore;  ///< name patterns to leave out, as typed
  bool recursive = true;
  bool hidden = false;              ///< show hidden entries
  bool case_sensitive = false;
  bool host_tools = false;          ///< let a server search on its own host when it can
};

/// The ignore patterns compiled, in the order of `ScanOptions::ignore`; any match in a name excludes it.
struct IgnoreMatchers {
  std::vector<std::shared_ptr<const re2::RE2>> patterns;
  /// The same set for names of ASCII characters alone, tested byte by byte: one whole-name glob per pattern
  /// as typed ("*" any run, "?" one byte; lower-cased unless `case_sensitive`), given only when every
  /// pattern is ASCII. Such a name matches one of them exactly where it matches `patterns`, since a folded
  /// ASCII letter matches only itself in either case. Empty: `patterns` test every name.
  std::vector<std::string> ascii_globs;
  bool case_sensitive = false;

  /// True when some pattern matches the whole of `name`.
  bool matches(std::string_view name) const;
};

/// The candidates of one folder's listing, and whether each is described in full.
struct NamedBatch {
  std::vector<ScanCandidate> candidates;
  std::vector<bool> described;
};

/// The shared state of one live search as its producer sees it. The search's run implements it; every
/// call may come while the result stream reads the state.
class ScanShared {
 public:
  virtual ~ScanShared() = default;

  /// Fixed for the search's life; read without a lock.
  virtual const ScanOptions& options() const = 0;
  /// Set when the search is stopped or its run left behind; read without a lock.
  virtual bool is_stopped() const = 0;
  /// Appends the candidates in order, adds `scanned` to the scanned count, then wakes the result stream.
  virtual void add_batch(std::vector<ScanCandidate> candidates, std::uint64_t scanned) = 0;
  /// The names whose entries the walk describes in full. Empty (the default): every entry is. Walked
  /// folders' batches come through `add_named_batches`, a host search's through `add_batch`.
  virtual vfs::WalkListings::NameTest described_names() const { return {}; }
  /// As `add_batch` for the candidates of every batch in order, woken once, where `described[i]` of a
  /// batch tells whether its candidate i is described in full or carries its name, path, hidden flag and
  /// kind alone; `listings` lists the walk's folders again, so that the others can be described when a
  /// later search wants them and the candidates' files read from the folders the walk opened
  /// (`WalkListings::open_read_for_walk`). Default: `add_batch` for each batch, the last with `scanned`.
  virtual void add_named_batches(std::vector<NamedBatch> batches, std::uint64_t scanned,
                                 const std::shared_ptr<vfs::WalkListings>& listings);
  /// Counts one unreadable folder and keeps `text` while fewer than 10 warnings are kept.
  virtual void warn(std::string text) = 0;
  /// Appends `texts` to the warnings as they are, under the state's lock.
  virtual void add_warnings(std::vector<std::string> texts) = 0;
  /// Marks the entries as listed by the server's own host search.
  virtual void set_listed_on_host() = 0;
  /// Records the final status ("complete", "cancelled", "scan_limit") with the time, then wakes the result
  /// stream. Called exactly once, last.
  virtual void finish(std::string_view status) = 0;
};

/// True when `entry` may become a candidate: not hidden (or hidden entries are shown) and no ignore pattern
/// matches its name.
bool passes_entry_filter(const vfs::FileMeta& entry, bool show_hidden, const IgnoreMatchers& ignore);

/// Runs one live search's producer to its end and finishes `shared` with its status; meant to run as a
/// task of its own.
/// - With `host_tools`, a location that searches on its own host (`Vfs::remote_find`) is asked first and
///   its batches are relayed: filtered, links replaced by what they point to (read 16 at a time, in order;
///   unreadable ones dropped, also when the read throws), counted as scanned before filtering. When the
///   pool refuses the host search or its link reads, a warning "<root>: ..." gives the reason and the
///   search ends. A host search that ends having sent
///   only diagnostic lines is replaced by the walk; otherwise up to 5 of its lines beginning with "find:"
///   become warnings.
/// - Otherwise the tree is walked with the walk's listings (`vfs::walk::walk_listings`: the location's own,
///   which refuse a folder traded for a link since it was listed, else `Vfs::list_dir_for_walk`; their name
///   listings when `shared` names the entries to describe, so only those are read beyond the folder's
///   records), at most
///   `concurrency` listings at once (0 counts as 1), on `pool`. Entries that pass the filter become candidates; with `recursive`, folders
///   among them (not links, not skipped by `Vfs::skip_in_walks`, not seen before) are entered. A folder
///   that cannot be listed gives the warning "<folder>: <message>". The listings that have finished when the
///   walk looks are handed in together (`add_named_batches`), in the order they finished, each as one
///   batch counted with every entry it held.
/// Ends with "scan_limit" after the listing that takes the scanned count past 200,000 (none after it is
/// handed in), also after a listing that holds a folder the walk may not enter (`vfs::walk::EnteredFolders`:
/// one entered before, or one past the path bound), with the reason as a warning; with "cancelled" once
/// the stop flag is seen (at least every 40 ms while waiting; running listings and the host search are
/// abandoned and finish in the background), else "complete". `finish` is called exactly once, last.
void scan_walk(const IgnoreMatchers& ignore, const std::shared_ptr<ScanShared>& shared,
               const std::shared_ptr<vfs::Vfs>& location, std::size_t concurrency, runtime::ElasticPool& pool);

}  // namespace search
