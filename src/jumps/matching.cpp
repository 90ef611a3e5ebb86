/*
 * Finds the jump list entries that fit a typed query and ranks them. query_words splits and lowers
 * the query; query_blocking passes each entry to match_entry, which looks for all the words in its
 * path, exactly or with a few typos, and collects a candidate. The same pass decides which entries
 * stay in the list, so one query yields both the matches and the pruned list. Matching works on
 * lowered characters, while the reported ranges count UTF-16 units of the path as shown.
 */
#include "jumps/matching.h"

#include <algorithm>
#include <array>
#include <compare>

#include "base/json_write.h"
#include "base/unicode.h"
#include "location/location.h"
#include "os/files.h"

namespace jumps {
namespace {

constexpr std::uint64_t kPruneAge = 7776000;  // 90 days

// The characters a path or word is compared in, each with the UTF-16 span of the character it came from.
struct MappedText {
  std::u32string chars;
  std::vector<MatchRange> spans;
};

MappedText map_text(std::string_view text, bool slashes) {
  MappedText mapped;
  std::uint32_t units = 0;
  for (std::size_t at = 0; at < text.size();) {
    char32_t c = base::next_char(text, at);
    const std::uint32_t width = c > 0xFFFF ? 2 : 1;
    if (slashes && c == U'\\') c = U'/';
    // Lowering may turn one character into several; each of them carries the full span of its
    // source, so chars and spans stay the same length and a match on any part marks the whole
    // character.
    for (char32_t lower : base::lower_mapping(c)) {
      mapped.chars.push_back(lower);
      mapped.spans.emplace_back(units, units + width);
    }
    units += width;
  }
  return mapped;
}

// The slash rule: "X:" and "\\" texts are Windows paths, where a backslash separates like a slash.
bool is_windows_path(std::string_view text) {
  if (text.size() < 2) return false;
  if (text[0] == '\\' && text[1] == '\\') return true;
  const char c = text[0];
  return ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) && text[1] == ':';
}

struct WordMatch {
  unsigned cost = 0;
  std::size_t start = 0;
  std::size_t end = 0;
};

struct Cell {
  unsigned cost = 0;
  std::size_t start = 0;
};

// At equal cost the earlier start wins, which favours the longer stretch of path.
bool better(const Cell& a, const Cell& b) { return a.cost < b.cost || (a.cost == b.cost && a.start < b.start); }

// Edit distance of word against any stretch of path. Cell j of row i holds the lowest cost of
// fitting the first i characters of word to a stretch ending at j, and where that stretch starts.
// A swap of neighbours costs 1, so "dcos" matches "docs" in "/docs" at cost 1, from 1 to 5.
std::optional<WordMatch> approximate(const std::u32string& path, const std::u32string& word, unsigned allowed) {
  const std::size_t n = path.size();
  const std::size_t m = word.size();
  std::array<std::vector<Cell>, 3> rows;
  for (auto& row : rows) row.assign(n + 1, Cell{});
  // Starting costs nothing at any position, so a match may begin anywhere in the path.
  for (std::size_t j = 0; j <= n; ++j) rows[0][j] = Cell{0, j};
  for (std::size_t i = 1; i <= m; ++i) {
    std::vector<Cell>& current = rows[i % 3];
    const std::vector<Cell>& above = rows[(i - 1) % 3];
    // This is row i - 2, written as i + 1 modulo 3 so that the unsigned index cannot wrap at i =
    // 1. A swap looks back two rows, which is why three are kept.
    const std::vector<Cell>& two_above = rows[(i + 1) % 3];
    current[0] = Cell{static_cast<unsigned>(i), 0};
    for (std::size_t j = 1; j <= n; ++j) {
      // The word has a character that the path lacks.
      Cell best{above[j].cost + 1, above[j].start};
      const Cell replace{above[j - 1].cost + (word[i - 1] == path[j - 1] ? 0u : 1u), above[j - 1].start};
      if (better(replace, best)) best = replace;
      // The path has a character that the word lacks.
      const Cell skip{current[j - 1].cost + 1, current[j - 1].start};
      if (better(skip, best)) best = skip;
      if (i >= 2 && j >= 2 && word[i - 1] == path[j - 2] && word[i - 2] == path[j - 1]) {
        const Cell swap{two_above[j - 2].cost + 1, two_above[j - 2].start};
        if (better(swap, best)) best = swap;
      }
      current[j] = best;
    }
  }
  const std::vector<Cell>& last = rows[m % 3];
  std::optional<WordMatch> best;
  std::optional<matching::MatchQuality> best_quality;
  for (std::size_t j = 1; j <= n; ++j) {
    const Cell& cell = last[j];
    // An empty stretch is refused as well: the caller needs at least one matched character to
    // build a range.
    if (cell.cost > allowed || cell.start >= j) continue;
    const WordMatch candidate{cell.cost, cell.start, j};
    const auto quality = matching::match_quality(path, m, cell.cost, cell.start, j);
    // The strict comparison keeps the earlier end when two qualities are equal.
    if (!best || quality < *best_quality) {
      best = candidate;
      best_quality = quality;
    }
  }
  return best;
}

std::optional<WordMatch> match_word(const std::u32string& path, const std::u32string& word) {
  const std::size_t n = path.size();
  const std::size_t m = word.size();
  if (m <= n) {
    if (const auto found = path.find(word); found != std::u32string::npos) return WordMatch{0, found, found + m};
  }
  // Words of one or two characters must match exactly, those of three to six may have one typo,
  // and longer ones two.
  if (m < 3) return std::nullopt;
  const unsigned allowed = m <= 6 ? 1 : 2;
  // Each surplus character of the word costs at least 1, so a word of 5 cannot fit a path of 3
  // with one typo.
  if (m > n + allowed) return std::nullopt;
  return approximate(path, word, allowed);
}

double age_weight(std::uint64_t age) {
  if (age < 3600) return 4.0;
  if (age < 86400) return 2.0;
  if (age < 604800) return 0.5;
  return 0.25;
}

}  // namespace

bool is_existing_folder(const std::string& path) { return os::is_existing_folder(path); }

std::vector<std::string> query_words(std::string_view query) {
  std::vector<std::string> words;
  std::string word;
  for (std::size_t at = 0; at < query.size();) {
    const char32_t c = base::next_char(query, at);
    if (base::is_white_space(c)) {
      if (!word.empty()) words.push_back(std::move(word));
      // A moved-from string has unspecified contents, so it is cleared before the next word is
      // gathered.
      word.clear();
      continue;
    }
    for (char32_t lower : base::lower_mapping(c)) base::append_utf8(word, lower);
  }
  if (!word.empty()) words.push_back(std::move(word));
  return words;
}

namespace matching {

MatchQuality match_quality(const std::u32string& path, std::size_t word_length, unsigned cost, std::size_t start,
                           std::size_t end) {
  // Counts the ends of the match that cut into a run of letters or digits. "doc" in "/docs" scores
  // 1, because an "s" follows.
  unsigned boundary = 0;
  if (start > 0 && base::is_alphanumeric(path[start - 1])) ++boundary;
  if (end < path.size() && base::is_alphanumeric(path[end])) ++boundary;
  const std::size_t length = end - start;
  const std::size_t gap = length > word_length ? length - word_length : word_length - length;
  return MatchQuality{cost, boundary, gap, start};
}

// Returns whether the entry stays in the list, not whether it matched; a match shows up as a new
// candidate.
bool match_entry(const std::vector<std::string>& words, const std::optional<std::string>& near, std::uint64_t now,
                 const Entry& entry, std::vector<JumpCandidate>& candidates, const FolderTest& is_folder) {
  std::string_view text = entry.path;
  if (const auto local = location::local_path_of(text)) text = *local;
  unsigned typos = 0;
  std::vector<MatchRange> ranges;
  if (!words.empty()) {
    // The slash rule of the path is applied to the words too, so both sides are compared in the
    // same form.
    const bool slashes = is_windows_path(text);
    const MappedText path = map_text(text, slashes);
    for (const std::string& word_text : words) {
      const std::u32string word = map_text(word_text, slashes).chars;
      const auto found = match_word(path.chars, word);
      // A path that lacks a word is kept without testing its folder, so a query can prune only
      // entries that match it.
      if (!found) return true;
      typos += found->cost;
      ranges.emplace_back(path.spans[found->start].first, path.spans[found->end - 1].second);
    }
    std::sort(ranges.begin(), ranges.end());
    std::vector<MatchRange> merged;
    for (const MatchRange& range : ranges) {
      // Overlapping and touching ranges are joined: 1-4 and 3-6 become 1-6. This relies on the
      // sort above.
      if (!merged.empty() && range.first <= merged.back().second) {
        merged.back().second = std::max(merged.back().second, range.second);
      } else {
        merged.push_back(range);
      }
    }
    ranges = std::move(merged);
  }
  // A last visit later than now counts as age 0; the unsigned subtraction would otherwise wrap to
  // a huge age.
  const std::uint64_t age = now > entry.last_accessed ? now - entry.last_accessed : 0;
  if (const auto local = location::local_path_of(entry.path); local && !is_folder(std::string(*local))) {
    // A missing local folder is not offered, but its entry stays until 90 days have passed since
    // the last visit.
    return age < kPruneAge;
  }
  const auto key = location::location_host_key(entry.path);
  // Lower classes sort first: 0 is the host given by near, 1 a location without a host key, 2
  // another host. Without near, every location with a host key is in class 2.
  const unsigned host_class = !key ? 1 : (near && *key == *near) ? 0 : 2;
  candidates.push_back(JumpCandidate{host_class, typos, age_weight(age) * entry.rank, entry.path, std::move(ranges)});
  return true;
}

}  // namespace matching

JumpQueryOutcome query_blocking(std::vector<Entry> entries, const std::vector<std::string>& words,
                                const std::optional<std::string>& near, std::size_t limit, std::uint64_t now,
                                const FolderTest& is_folder) {
  JumpQueryOutcome outcome;
  std::vector<matching::JumpCandidate> candidates;
  const std::size_t before = entries.size();
  for (Entry& entry : entries) {
    // Moving the entry is fine here because its candidate holds its own copy of the path.
    if (matching::match_entry(words, near, now, entry, candidates, is_folder)) outcome.entries.push_back(std::move(entry));
  }
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const matching::JumpCandidate& a, const matching::JumpCandidate& b) {
                     if (a.host_class != b.host_class) return a.host_class < b.host_class;
                     if (a.typos != b.typos) return a.typos < b.typos;
                     // Higher scores come first. strong_order also orders NaN, which a plain
                     // comparison would not do consistently enough for a sort.
                     return std::strong_order(a.score, b.score) > 0;
                   });
  // The limit applies to each host class separately, so a limit of 10 can give up to 30 matches.
  std::array<std::size_t, 3> taken{};
  for (matching::JumpCandidate& candidate : candidates) {
    if (taken[candidate.host_class] >= limit) continue;
    ++taken[candidate.host_class];
    outcome.matches.push_back(JumpMatch{std::move(candidate.path), std::move(candidate.ranges)});
  }
  // Entries are removed but never altered here, so a smaller count is enough to tell that the list
  // changed.
  outcome.changed = outcome.entries.size() < before;
  return outcome;
}

// One match of "/docs" from 1 to 5 gives [{"path":"/docs","matches":[[1,5]]}].
std::string serialize_matches(const std::vector<JumpMatch>& matches) {
  base::JsonWriter out;
  out.begin_array();
  for (const JumpMatch& match : matches) {
    out.begin_object();
    out.key("path").value(match.path);
    out.key("matches").begin_array();
    for (const MatchRange& range : match.matches) {
      out.begin_array().value(std::uint64_t{range.first}).value(std::uint64_t{range.second}).end_array();
    }
    out.end_array();
    out.end_object();
  }
  out.end_array();
  return out.take();
}

}  // namespace jumps
