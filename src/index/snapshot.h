#pragma once
/// A snapshot index: the saved entry tree of one local folder, one JSON file per folder in the indexes
/// folder, named after the SHA-256 of the root's location text. A snapshot is never updated in place:
/// building again replaces the whole file.

#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "index/entry.h"

namespace search_index {

inline constexpr std::size_t kMostEntries = 100'000;
inline constexpr std::uint64_t kMostSnapshotBytes = 134'217'728;

inline constexpr std::string_view kNoSnapshotMessage = "Build a snapshot index for this folder first";
inline constexpr std::string_view kTooLargeMessage = "Index exceeds the size limit";
inline constexpr std::string_view kInvalidSnapshotMessage = "Invalid snapshot index";
inline constexpr std::string_view kLocalOnlyMessage = "Snapshot indexes are available for local folders";

struct Snapshot {
  std::string root;        ///< "local://" and a POSIX path, exactly as walked
  std::uint64_t created = 0;  ///< milliseconds since 1970-01-01 UTC
  std::vector<Entry> entries;

  friend bool operator==(const Snapshot&, const Snapshot&) = default;
};

/// What tells one snapshot file from another at the same path: a rebuild replaces the file by a rename, so
/// its inode and change time differ.
struct SnapshotFileIdentity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::uint64_t size = 0;
  std::int64_t modified_ns = 0;
  std::int64_t changed_ns = 0;

  friend bool operator==(const SnapshotFileIdentity&, const SnapshotFileIdentity&) = default;
};

/// The managed state "indexes": the folder that holds every snapshot file, and the snapshots last read
/// from it. Safe to call from several threads at once.
class Indexes {
 public:
  /// The most snapshots kept read; the one used longest ago goes first.
  static constexpr std::size_t kKeptSnapshots = 2;

  explicit Indexes(std::string folder) : folder_(std::move(folder)) {}
  const std::string& folder() const { return folder_; }

  /// The snapshot of `root` as `load_snapshot` reads it from this folder, with its errors. A snapshot read
  /// before is given again, not read anew, while its file is the one it was read from (same device, inode,
  /// size, modification and change times); a rebuilt, touched or removed file is read (or refused) again.
  [[nodiscard]] base::Result<std::shared_ptr<const Snapshot>> load(std::string_view root) const;

 private:
  struct Kept {
    std::string path;
    SnapshotFileIdentity identity;
    std::shared_ptr<const Snapshot> snapshot;
  };

  std::string folder_;
  mutable std::mutex kept_lock_;
  /// Most recently used first.
  mutable std::list<Kept> kept_;
};

/// `folder` joined with the lower-case hexadecimal SHA-256 of `root` and ".json".
std::string snapshot_path(const std::string& folder, std::string_view root);

/// The JSON text of a snapshot: two-space indent, keys in byte order at every level, final line feed.
std::string snapshot_text(const Snapshot& snapshot);

/// Writes the snapshot through a temporary sibling renamed over the target, creating the folder.
[[nodiscard]] base::Status write_snapshot(const std::string& path, const Snapshot& snapshot);

/// Reads a snapshot back: "Build a snapshot index for this folder first" when its metadata cannot be read,
/// "Index exceeds the size limit" above 128 MiB (before reading), the system's text of a read error, the
/// JSON reader's text of a parse error, "Invalid snapshot index" when its root is not `expected_root` or it
/// holds more than 100,000 entries.
[[nodiscard]] base::Result<Snapshot> load_snapshot(const std::string& path, std::string_view expected_root);

}  // namespace search_index
