#pragma once
/// Name matching of a search: the compiled name test in its three modes, the ignore set, the kind, size,
/// time and extension filter, and the scores that rank hits. Pure: nothing here does input or output, and
/// everything compiled is shared read-only by the concurrent tests of one search.
///
/// Patterns are RE2 expressions: linear-time matching, so no pattern can hang the program; a compiled size
/// limit of 2 MiB; case-insensitive unless asked; "." also matches a line feed, because a Linux name may
/// hold one and "?" and "*" must still match it.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <re2/re2.h>

#include "base/result.h"
#include "search/scan_walk.h"
#include "vfs/records.h"

namespace search {

inline constexpr std::size_t kMostPatternBytes = 4096;
inline constexpr std::int64_t kNamePatternMemory = 2 << 20;

inline constexpr std::string_view kPatternTooLong = "search pattern is too long";
inline constexpr std::string_view kUnknownMode = "unknown matching mode";

using Pattern = std::shared_ptr<const re2::RE2>;

/// A name test for names of ASCII characters alone that answers as the patterns it was made with: the
/// words of "contains" mode or the glob, each character of them ASCII. Such a name holds no accented letter
/// and no combining mark, so a folded letter matches only the letter itself in either case, and "?" one byte.
struct AsciiNameTest {
  std::vector<std::string> words;   ///< "contains": each occurs somewhere in the name
  std::optional<std::string> glob;  ///< "glob": the whole name, "*" any run of characters, "?" one
  bool case_sensitive = false;      ///< else letters are compared without their case

  bool matches(std::string_view ascii_name) const;
  /// Where `word`, one of `words`, first occurs in the ASCII name; npos where it does not.
  std::size_t find(std::string_view word, std::string_view ascii_name) const;
};

struct NameMatcher {
  std::vector<Pattern> patterns;  ///< one per word in "contains" mode, else exactly one
  bool contains = false;
  /// Tests an ASCII name in place of `patterns` when the text allows it (none: the patterns test every name).
  std::optional<AsciiNameTest> ascii;
};

/// True when every byte of `text` is ASCII.
bool is_ascii(std::string_view text);

/// Fails with "search pattern is too long" beyond 4096 bytes.
[[nodiscard]] base::Status check_pattern_length(std::string_view text);

/// A backslash before each of # $ & ( ) * + - . ? [ \ ] ^ { | } ~; every other character as it is.
std::string escape_pattern(std::string_view text);

/// The pattern of one character that matches it with accents and case ignored: its accent row followed by
/// any combining marks ("[eèéêëēĕėęě]\p{Mn}*"), or the escaped character itself when it has no row.
std::string fold_char(char32_t c);
std::string fold_text(std::string_view text);

/// The accent row holding `lowered` (a lower-case letter), or empty.
std::u32string_view accent_row(char32_t lowered);

/// Compiles one pattern with the options of a search ("max_mem" as given); the failure is RE2's own text.
[[nodiscard]] base::Result<Pattern> compile_pattern(const std::string& pattern, bool case_sensitive,
                                                    std::int64_t max_memory = kNamePatternMemory);

/// The name matcher of `text` read in `mode` ("contains", "glob", "regex", byte for byte).
[[nodiscard]] base::Result<NameMatcher> parse_matcher(std::string_view text, std::string_view mode,
                                                      bool case_sensitive);

/// Each pattern compiled as one whole-name glob; the first failure fails the set. Two or more are given as
/// one pattern that matches where any of them does (each alone where the joined one exceeds the memory).
[[nodiscard]] base::Result<IgnoreMatchers> build_ignore_set(const std::vector<std::string>& patterns,
                                                            bool case_sensitive);

/// Every pattern matches somewhere in `name`; an empty list matches every name. An ASCII name is tested by
/// the matcher's `ascii` test when it has one.
bool name_matches(const NameMatcher& matcher, std::string_view name);

/// "PDF", ".pdf" and "..pdf" all give ".pdf".
std::vector<std::string> extension_suffixes(const std::vector<std::string>& extensions);

/// The kind, size, time and extension tests of one search.
struct EntryFilter {
  std::string kind = "all";
  std::optional<std::uint64_t> min_size{};
  std::optional<std::uint64_t> max_size{};
  std::optional<std::int64_t> after{};
  std::optional<std::int64_t> before{};
  std::vector<std::string> suffixes{};  ///< from `extension_suffixes`
  /// A tag search's test: whether the entry carries the tag searched for; empty for a search by name.
  std::function<bool(const vfs::FileMeta&)> tagged{};

  bool passes(const vfs::FileMeta& entry) const;
};

/// 0 to 1000: where the first match of each word lies in the name (word start, camel-case boundary, whole
/// stem); 200 outside "contains" mode.
std::int32_t name_score(const NameMatcher& matcher, std::string_view name);

/// The base score of a content hit: 20 per matching line up to 10, plus half the name part.
std::int32_t content_base(const NameMatcher& matcher, std::int32_t name_score, std::uint64_t matching_lines);

/// The final score: base, plus recency, minus depth and name length, plus 40, wrapping in 32 bits.
std::int32_t hit_score(std::int32_t base, const vfs::FileMeta& entry, std::uint64_t depth, std::int64_t now_ms);

}  // namespace search
