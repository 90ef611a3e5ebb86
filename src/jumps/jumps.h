#pragma once
/// The jump list: the folders the user has opened, each with a rank that grows with its visits and the time
/// of its last visit, kept in "jumps.json" of the data folder and held in memory once loaded.
///
/// Every window is a process of its own. Every operation on the list holds the list's lock of this process
/// and then the cross-window guard of "jumps.json" (`store::guard_file`) from before the load to after the
/// write, and reads the file again whenever its identity differs from the one this process last read or
/// wrote, so a visit another window recorded meanwhile is never written over.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "runtime/fifo_lock.h"
#include "store/file_guard.h"

namespace jumps {

/// One visited folder.
struct Entry {
  std::string path;  ///< the folder's location in canonical form; the key, compared byte for byte
  double rank = 0;   ///< 1.0 for a first visit, plus 1.0 per further visit, scaled down by aging
  std::uint64_t last_accessed = 0;  ///< seconds since 1970 of the last visit

  friend bool operator==(const Entry&, const Entry&) = default;
};

/// The managed jump list state (commands name it "jumps").
class Jumps {
 public:
  /// `path`: "jumps.json" in the data folder. `profile`: the location of the user's home folder, whose
  /// visits are not recorded (none: nothing is excluded). `patience`: how long an operation waits for
  /// another window's guard.
  explicit Jumps(std::string path, std::optional<std::string> profile = std::nullopt,
                 std::chrono::milliseconds patience = store::kFileGuardPatience);

  const std::string& path() const { return path_; }
  const std::optional<std::string>& profile() const { return profile_; }

  /// The loaded-list frame: takes the lock and the guard, loads the list when it is absent or the file
  /// changed since this process last read or wrote it, and hands `change` a copy. When `change` answers
  /// true, the copy is saved and, once written, replaces the list. The first failure (load, `change`, save)
  /// is the result, and the list in memory stays as it was. Blocks.
  [[nodiscard]] base::Status change_list(const std::function<base::Result<bool>(std::vector<Entry>&)>& change);

 private:
  std::string path_;
  std::optional<std::string> profile_;
  std::chrono::milliseconds patience_;
  runtime::FifoLock lock_;
  std::optional<std::vector<Entry>> list_;
  std::optional<store::FileIdentity> identity_;
};

/// The list in "jumps.json" at `path`. When that file does not exist, the list imported from "db.zo" beside
/// it (or an empty list when there is none) is written as "jumps.json" first. Fails with "cannot read
/// <path>: <system error text>", "<path>: <reader message> at line L column C", "invalid legacy jump list
/// <db.zo path>" (nothing written) or the save's message.
[[nodiscard]] base::Result<std::vector<Entry>> load(const std::string& path);

/// Writes `entries` to `path` in the file's form, atomically. Fails with `store::write_atomic`'s message.
[[nodiscard]] base::Status save(const std::string& path, const std::vector<Entry>& entries);

/// The text of "jumps.json" for `entries`: pretty-printed with a two-space indent, keys "path", "rank",
/// "last_accessed", and a final line feed ("[]\n" when empty).
std::string serialize_list(const std::vector<Entry>& entries);

/// The entries of a "jumps.json" text. Each entry is an object with the three keys (in any order, other
/// keys ignored, none repeated) or an array of exactly the three values. Fails with serde-worded messages
/// ("missing field `path`", "duplicate field `rank`", "invalid length 2, expected struct Entry with 3
/// elements", "invalid type: map, expected a sequence", "trailing characters") followed by " at line L
/// column C".
[[nodiscard]] base::Result<std::vector<Entry>> parse_list(std::string_view text);

/// The entries of an older "db.zo" file's bytes, paths in canonical form; none when the bytes are not a
/// whole version-3 list (wrong version, short, truncated, a path that is not UTF-8).
std::optional<std::vector<Entry>> decode_legacy_list(std::string_view bytes);

/// One visit of `location` applied to `entries` at `now`: the first entry of the key gains 1.0 of rank and
/// the time, or a new entry is appended; then, when the ranks sum to more than 10000.0, every rank is scaled
/// by 9000.0 / sum and entries below 1.0 are removed.
void add_visit(std::vector<Entry>& entries, const std::string& key, std::uint64_t now);

/// Counts one visit of `location` (canonical form applied; the home folder is skipped). A failure is
/// written to standard error as "jump list, adding <location>: <message>". Blocks.
void record_visit(Jumps& jumps, const std::string& location);

}  // namespace jumps
