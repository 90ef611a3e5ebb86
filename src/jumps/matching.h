#pragma once
/// The jump matcher: finds the recorded folders whose paths hold every typed word, exactly or with a few
/// typing errors (substitutions, insertions, deletions, swaps of neighbours), groups them by where they live
/// relative to the location the user looks at, and orders each group by typing errors, then by rank
/// weighted by the age of the last visit.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/clock.h"
#include "jumps/jumps.h"

namespace jumps {

/// A half-open range of UTF-16 code units of a path without its "local://" prefix.
using MatchRange = std::pair<std::uint32_t, std::uint32_t>;

/// One result: the entry's path as stored and the merged ranges that matched.
struct JumpMatch {
  std::string path;
  std::vector<MatchRange> matches;

  friend bool operator==(const JumpMatch&, const JumpMatch&) = default;
};

struct JumpQueryOutcome {
  std::vector<Entry> entries;       ///< the list without the pruned entries, in its order
  std::vector<JumpMatch> matches;   ///< in result order
  bool changed = false;             ///< entries were pruned
};

/// The query's words: split at runs of White_Space, each character replaced by its full lower-case mapping
/// on its own (without context, as the path's characters are mapped, so "ΟΣ" and the folder "ΟΣ" agree).
std::vector<std::string> query_words(std::string_view query);

/// Whether a local path names an existing folder (links followed; any error counts as no).
using FolderTest = std::function<bool(const std::string& path)>;

/// `os::is_existing_folder`.
bool is_existing_folder(const std::string& path);

/// Matches every entry against `words`, prunes local entries whose folder is gone and that were last
/// visited at least 90 days before `now`, and gives at most `limit` results of each host class (0: on the
/// `near` host, 1: no host, 2: another host), class by class. `is_folder` is asked only of local entries
/// that matched every word.
JumpQueryOutcome query_blocking(std::vector<Entry> entries, const std::vector<std::string>& words,
                                const std::optional<std::string>& near, std::size_t limit,
                                std::uint64_t now = base::unix_seconds_now(),
                                const FolderTest& is_folder = is_existing_folder);

/// The JSON answer of jump_query: [{"path": ..., "matches": [[start, end], ...]}, ...].
std::string serialize_matches(const std::vector<JumpMatch>& matches);

namespace matching {

/// One matching entry of a query.
struct JumpCandidate {
  unsigned host_class = 0;
  unsigned typos = 0;
  double score = 0;
  std::string path;
  std::vector<MatchRange> ranges;
};

/// The quality of one candidate match of a word, smaller is better, compared field by field.
struct MatchQuality {
  unsigned cost = 0;
  unsigned boundary = 0;  ///< letters or digits just around the match (0 to 2)
  std::size_t length_gap = 0;
  std::size_t start = 0;

  friend auto operator<=>(const MatchQuality&, const MatchQuality&) = default;
};

/// The quality of the match [start, end) with `cost` of a word of `word_length` characters in `path`.
MatchQuality match_quality(const std::u32string& path, std::size_t word_length, unsigned cost, std::size_t start,
                           std::size_t end);

/// Whether `entry` stays in the list; appends its candidate when it matches every word and is not a
/// missing local folder.
bool match_entry(const std::vector<std::string>& words, const std::optional<std::string>& near, std::uint64_t now,
                 const Entry& entry, std::vector<JumpCandidate>& candidates,
                 const FolderTest& is_folder = is_existing_folder);

}  // namespace matching
}  // namespace jumps
