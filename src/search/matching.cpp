/*
 * Turns the text a user searches for into tests of a name, and scores the entries that pass. Text
 * is checked for length, rewritten as RE2 source (escaped, or folded so that accents do not
 * matter) and compiled. Beside the compiled patterns, ASCII text also yields a plain byte test,
 * which stands in for RE2 when the name is ASCII too. Both routes have to give the same answer, so
 * a change to folding, globs or case handling belongs in both. Scoring reuses the matcher: a base
 * comes from the name or from the count of matching lines, and hit_score adjusts a base by age,
 * depth and name length.
 */
#include "search/matching.h"

#include <algorithm>
#include <array>
#include <limits>

#include "base/unicode.h"
#include "search/unicode_text.h"

namespace search {
namespace {

/// Each row: a lower-case base letter and its accented forms, searched in this order.
constexpr std::array<std::u32string_view, 15> kAccentRows{
    U"aàáâãäåāăą", U"cçćĉċč", U"dď", U"eèéêëēĕėęě", U"gĝğġģ", U"iìíîïĩīĭįı", U"lĺļľł", U"nñńņň",
    U"oòóôõöøōŏő", U"rŕŗř", U"sśŝşš", U"tţť", U"uùúûüũūŭůűų", U"yýÿŷ", U"zźżž"};

constexpr std::string_view kEscaped = "#$&()*+-.?[\\]^{|}~";

// The range test comes before the cast because the cast keeps only the low byte: U+012A would
// otherwise be taken for "*" (0x2A) and gain a backslash.
void append_escaped(std::string& out, char32_t c) {
  if (c < 0x80 && kEscaped.find(static_cast<char>(c)) != std::string_view::npos) out.push_back('\\');
  base::append_utf8(out, c);
}

void append_utf8(std::string& out, std::u32string_view text) {
  for (char32_t c : text) base::append_utf8(out, c);
}

/// The start of the character that ends just before byte `pos`.
std::size_t previous_char_start(std::string_view text, std::size_t pos) {
  // Needs `pos` of at least 1, since 0 would wrap around. The walk back over continuation bytes
  // stops four bytes before `pos`, the longest UTF-8 sequence, even if the bytes are malformed.
  std::size_t start = pos - 1;
  while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0u) == 0x80u && pos - start < 4) --start;
  return start;
}

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string ascii_lowered(std::string text) {
  for (char& c : text) c = ascii_lower(c);
  return text;
}

/// The whole-name pattern of the glob `text`.
std::string glob_source(std::string_view text, bool case_sensitive) {
  // The anchors make the pattern cover the whole name, because the callers run it with
  // PartialMatch. With case_sensitive set, "a?.md" becomes "^a.\.md$".
  std::string pattern = "^";
  for (std::size_t pos = 0; pos < text.size();) {
    const char32_t c = next_char(text, pos);
    if (c == U'*') {
      pattern += ".*";
    } else if (c == U'?') {
      pattern += ".";
    } else if (case_sensitive) {
      append_escaped(pattern, c);
    } else {
      // fold_char escapes a character that has no accent row, so this branch needs no escaping of
      // its own.
      pattern += fold_char(c);
    }
  }
  pattern += "$";
  return pattern;
}

std::uint64_t char_count(std::string_view text) {
  std::uint64_t count = 0;
  for (std::size_t pos = 0; pos < text.size(); ++count) next_char(text, pos);
  return count;
}

/// The score of the word whose first match in `name` spans [start, end).
std::int32_t placed_word_score(std::string_view name, std::size_t start, std::size_t end, std::size_t stem_end) {
  // A word that fills the name or its stem scores 1000, one that merely begins the name 600, one
  // at a word boundary 400, any other 200. For "report": "report.txt" gives 1000, "reports.txt"
  // 600, "myReport" 400 (upper case after lower case) and "myreport" 200.
  if (start == 0) return end == name.size() || end == stem_end ? 1000 : 600;
  std::size_t before_pos = previous_char_start(name, start);
  const char32_t before = next_char(name, before_pos);
  std::size_t first_pos = start;
  const char32_t first = first_pos < name.size() ? next_char(name, first_pos) : U'\0';
  if (!is_alphanumeric(before)) return 400;
  if (is_lowercase(before) && is_uppercase(first)) return 400;
  return 200;
}

std::int32_t word_score(const re2::RE2& pattern, std::string_view name, std::size_t stem_end) {
  re2::StringPiece match;
  // Asks RE2 for the span of the whole match only. The span points into `name`, so subtracting the
  // two data pointers gives its byte offset.
  if (!pattern.Match(name, 0, name.size(), re2::RE2::UNANCHORED, &match, 1)) return 0;
  const auto start = static_cast<std::size_t>(match.data() - name.data());
  return placed_word_score(name, start, start + match.size(), stem_end);
}

}  // namespace

// The limit counts bytes, not characters, so accented text reaches it sooner.
base::Status check_pattern_length(std::string_view text) {
  if (text.size() > kMostPatternBytes) return base::fail(std::string(kPatternTooLong));
  return {};
}

std::string escape_pattern(std::string_view text) {
  std::string out;
  out.reserve(text.size() * 2);
  for (std::size_t pos = 0; pos < text.size();) append_escaped(out, next_char(text, pos));
  return out;
}

// An accented letter finds the same row as its base letter. The view points at a constant, so it
// stays valid; an empty view means the character has no row.
std::u32string_view accent_row(char32_t lowered) {
  for (std::u32string_view row : kAccentRows) {
    if (row.find(lowered) != std::u32string_view::npos) return row;
  }
  return {};
}

// "e", "E" and "é" all become "[eèéêëēĕėęě]\p{Mn}*", which matches a ready-made "é" as well as "e"
// followed by a combining accent. The class lists lower-case letters only, so matching upper case
// relies on the pattern being compiled case-insensitive. A character without a row is kept as
// given, not lowered.
std::string fold_char(char32_t c) {
  const std::u32string lowered = lower_mapping(c);
  const std::u32string_view row = lowered.empty() ? std::u32string_view() : accent_row(lowered.front());
  std::string out;
  if (row.empty()) {
    append_escaped(out, c);
    return out;
  }
  out.push_back('[');
  append_utf8(out, row);
  out += "]\\p{Mn}*";
  return out;
}

std::string fold_text(std::string_view text) {
  std::string out;
  for (std::size_t pos = 0; pos < text.size();) out += fold_char(next_char(text, pos));
  return out;
}

base::Result<Pattern> compile_pattern(const std::string& pattern, bool case_sensitive, std::int64_t max_memory) {
  re2::RE2::Options options;
  options.set_case_sensitive(case_sensitive);
  options.set_max_mem(max_memory);
  // A pattern that fails to compile is reported through the returned error instead of RE2's log.
  options.set_log_errors(false);
  // Lets the "." written for "*" and "?" match a line feed, which a file name may hold.
  options.set_dot_nl(true);
  auto compiled = std::make_shared<const re2::RE2>(pattern, options);
  if (!compiled->ok()) return base::fail(compiled->error());
  return Pattern(std::move(compiled));
}

// Mode "regex" takes the text as it is and gets no ASCII test. Mode "contains" makes one pattern
// per white-space separated word, all of which must match in any order, so blank text accepts
// every name. Mode "glob" makes one pattern for the whole name.
base::Result<NameMatcher> parse_matcher(std::string_view text, std::string_view mode, bool case_sensitive) {
  if (auto length = check_pattern_length(text); !length) return base::fail(std::move(length.error()));
  std::vector<std::string> sources;
  NameMatcher matcher;
  if (mode == "regex") {
    sources.emplace_back(text);
  } else if (mode == "contains") {
    matcher.contains = true;
    AsciiNameTest ascii{{}, std::nullopt, case_sensitive};
    bool all_ascii = true;
    std::u32string word;
    const auto flush = [&] {
      if (word.empty()) return;
      std::string utf8;
      append_utf8(utf8, word);
      sources.push_back(case_sensitive ? escape_pattern(utf8) : fold_text(utf8));
      // One non-ASCII word rules out the byte test for the whole matcher: the folded "café" also
      // matches the ASCII name "cafe", which a comparison of bytes would miss.
      all_ascii = all_ascii && is_ascii(utf8);
      ascii.words.push_back(case_sensitive ? utf8 : ascii_lowered(utf8));
      word.clear();
    };
    for (std::size_t pos = 0; pos < text.size();) {
      const char32_t c = next_char(text, pos);
      if (base::is_white_space(c)) {
        flush();
      } else {
        word.push_back(c);
      }
    }
    // The last word has no white space after it to end it.
    flush();
    if (all_ascii) matcher.ascii = std::move(ascii);
  } else if (mode == "glob") {
    if (is_ascii(text)) {
      const std::string glob(text);
      matcher.ascii = AsciiNameTest{{}, case_sensitive ? glob : ascii_lowered(glob), case_sensitive};
    }
    sources.push_back(glob_source(text, case_sensitive));
  } else {
    return base::fail(std::string(kUnknownMode));
  }
  for (const std::string& source : sources) {
    auto compiled = compile_pattern(source, case_sensitive);
    if (!compiled) return base::fail(std::move(compiled.error()));
    matcher.patterns.push_back(std::move(*compiled));
  }
  return matcher;
}

base::Result<IgnoreMatchers> build_ignore_set(const std::vector<std::string>& patterns, bool case_sensitive) {
  for (const std::string& text : patterns) {
    if (auto length = check_pattern_length(text); !length) return base::fail(std::move(length.error()));
  }
  IgnoreMatchers set;
  set.case_sensitive = case_sensitive;
  // The byte globs are filled for all patterns or for none, because `matches` consults nothing
  // else for an ASCII name once they exist. An empty list leaves both sets empty, and such a set
  // ignores nothing.
  if (std::all_of(patterns.begin(), patterns.end(), [](const std::string& text) { return is_ascii(text); })) {
    for (const std::string& text : patterns) set.ascii_globs.push_back(case_sensitive ? text : ascii_lowered(text));
  }
  // One pattern for the set: each name is matched once, not once per pattern, and one is compiled.
  if (patterns.size() >= 2) {
    std::string joined;
    for (const std::string& text : patterns) {
      if (!joined.empty()) joined += '|';
      // "*.o" and "tmp" with case_sensitive set give "(?:^.*\.o$)|(?:^tmp$)".
      joined += "(?:" + glob_source(text, case_sensitive) + ")";
    }
    // If the joined pattern does not compile, for example because it exceeds the memory limit,
    // control falls through to one pattern per glob. The size of `patterns` therefore need not
    // equal the number of globs.
    if (auto combined = compile_pattern(joined, case_sensitive)) {
      set.patterns.push_back(std::move(*combined));
      return set;
    }
  }
  for (const std::string& text : patterns) {
    auto matcher = parse_matcher(text, "glob", case_sensitive);
    if (!matcher) return base::fail(std::move(matcher.error()));
    // Glob mode yields exactly one pattern, so `front` exists.
    set.patterns.push_back(std::move(matcher->patterns.front()));
  }
  return set;
}

bool is_ascii(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

namespace {

/// Whether the ASCII glob `pattern` (lower-cased unless `case_sensitive`) matches the whole ASCII `name`.
bool ascii_glob_matches(std::string_view pattern, std::string_view name, bool case_sensitive) {
  // Only the name's character is lowered here; the caller has already lowered the pattern.
  const auto same = [case_sensitive](char wanted, char found) {
    return wanted == found || (!case_sensitive && wanted == ascii_lower(found));
  };
  // One "*" first and no other wildcard ("*.md"): the name's end alone decides.
  if (pattern.size() > 1 && pattern.front() == '*' && pattern.find_first_of("*?", 1) == std::string_view::npos) {
    const std::string_view tail = pattern.substr(1);
    // Without this test the iterator below would start before the name's first character.
    if (name.size() < tail.size()) return false;
    return std::equal(tail.begin(), tail.end(), name.end() - static_cast<std::ptrdiff_t>(tail.size()), same);
  }
  // Left to right; a "*" keeps where it began so that a later mismatch lets it take one character more.
  std::size_t at = 0;
  std::size_t in = 0;
  std::size_t star = std::string_view::npos;
  std::size_t star_in = 0;
  while (in < name.size()) {
    // The star is tested first, since a "*" that occurs in the name itself would otherwise be
    // matched as an ordinary character and use up the wildcard.
    if (at < pattern.size() && pattern[at] == '*') {
      star = at++;
      star_in = in;
    } else if (at < pattern.size() && (pattern[at] == '?' || same(pattern[at], name[in]))) {
      ++at;
      ++in;
    } else if (star != std::string_view::npos) {
      // Only the latest star is retried. With "a*bc" on "abbc", the star first takes nothing, "b"
      // matches, then "c" fails against the second "b"; the star then takes one "b" and "bc"
      // matches the rest.
      at = star + 1;
      in = ++star_in;
    } else {
      return false;
    }
  }
  while (at < pattern.size() && pattern[at] == '*') ++at;
  // Stars left over match nothing and are skipped; anything else left, such as "?", needs a
  // character the name no longer has.
  return at == pattern.size();
}

}  // namespace

bool IgnoreMatchers::matches(std::string_view name) const {
  if (!ascii_globs.empty() && is_ascii(name)) {
    return std::any_of(ascii_globs.begin(), ascii_globs.end(),
                       [&](const std::string& glob) { return ascii_glob_matches(glob, name, case_sensitive); });
  }
  return std::any_of(patterns.begin(), patterns.end(),
                     [name](const Pattern& pattern) { return re2::RE2::PartialMatch(name, *pattern); });
}

bool AsciiNameTest::matches(std::string_view name) const {
  if (glob) return ascii_glob_matches(*glob, name, case_sensitive);
  return std::all_of(words.begin(), words.end(),
                     [&](const std::string& word) { return find(word, name) != std::string_view::npos; });
}

std::size_t AsciiNameTest::find(std::string_view word, std::string_view name) const {
  if (word.size() > name.size()) return std::string_view::npos;
  // Has to precede `word.front()`, which is undefined for an empty word.
  if (word.empty()) return 0;
  // A lower-case letter first, compared without case: a byte with bit 0x20 set is that letter exactly
  // when the byte is the letter in either case, so the starts are found with one test each.
  const char first = word.front();
  // The range test matters: 0x5B | 0x20 is 0x7B, so without it a word beginning with "{" would
  // also appear to start at "[".
  const bool folded_letter = !case_sensitive && first >= 'a' && first <= 'z';
  const auto starts_here = [&](char found) {
    if (folded_letter) return (found | 0x20) == first;
    return first == found || (!case_sensitive && first == ascii_lower(found));
  };
  // The bound keeps `name[start + length]` inside the name for every length compared below.
  for (std::size_t start = 0; start + word.size() <= name.size(); ++start) {
    if (!starts_here(name[start])) continue;
    std::size_t length = 1;
    while (length < word.size() &&
           (word[length] == name[start + length] || (!case_sensitive && word[length] == ascii_lower(name[start + length])))) {
      ++length;
    }
    if (length == word.size()) return start;
  }
  return std::string_view::npos;
}

// SnapshotTables::name_accepted makes this same choice from a stored ASCII flag, so the two have
// to change together.
bool name_matches(const NameMatcher& matcher, std::string_view name) {
  if (matcher.ascii && is_ascii(name)) return matcher.ascii->matches(name);
  return std::all_of(matcher.patterns.begin(), matcher.patterns.end(),
                     [name](const Pattern& pattern) { return re2::RE2::PartialMatch(name, *pattern); });
}

std::vector<std::string> extension_suffixes(const std::vector<std::string>& extensions) {
  std::vector<std::string> suffixes;
  suffixes.reserve(extensions.size());
  for (const std::string& extension : extensions) {
    const std::size_t start = extension.find_first_not_of('.');
    // "..TAR.gz" becomes ".tar.gz". An extension that is empty or all dots becomes ".", which then
    // matches names ending in a dot.
    const std::string_view rest = start == std::string::npos ? std::string_view() : std::string_view(extension).substr(start);
    suffixes.push_back("." + lower_text(rest));
  }
  return suffixes;
}

// Size and time bounds are inclusive. An entry without a modification time fails as soon as either
// time bound is set. A `kind` other than "files" or "folders" lets both through, and the suffix
// test applies to folders as well.
bool EntryFilter::passes(const vfs::FileMeta& entry) const {
  if (kind == "files" && entry.is_dir) return false;
  if (kind == "folders" && !entry.is_dir) return false;
  if (min_size && entry.size < *min_size) return false;
  if (max_size && entry.size > *max_size) return false;
  if (after && (!entry.modified || *entry.modified < *after)) return false;
  if (before && (!entry.modified || *entry.modified > *before)) return false;
  if (tagged && !tagged(entry)) return false;
  if (suffixes.empty()) return true;
  const std::string lowered = lower_text(entry.name);
  return std::any_of(suffixes.begin(), suffixes.end(),
                     [&lowered](const std::string& suffix) { return lowered.ends_with(suffix); });
}

// Averages the words' scores, so an extra word does not raise the total by itself: scores of 600
// and 400 give 500. Regex and glob matchers get a flat 200.
std::int32_t name_score(const NameMatcher& matcher, std::string_view name) {
  if (!matcher.contains || matcher.patterns.empty()) return 200;
  const std::size_t dot = name.rfind('.');
  // A leading dot does not start an extension, so the stem of ".profile" is the whole name.
  const std::size_t stem_end = dot == std::string_view::npos || dot == 0 ? name.size() : dot;
  std::int32_t sum = 0;
  if (matcher.ascii && matcher.ascii->words.size() == matcher.patterns.size() && is_ascii(name)) {
    // In an ASCII name a word's first match is its first occurrence, as long as the word.
    for (const std::string& word : matcher.ascii->words) {
      const std::size_t start = matcher.ascii->find(word, name);
      if (start != std::string_view::npos) sum += placed_word_score(name, start, start + word.size(), stem_end);
    }
    return sum / static_cast<std::int32_t>(matcher.patterns.size());
  }
  for (const Pattern& pattern : matcher.patterns) sum += word_score(*pattern, name, stem_end);
  return sum / static_cast<std::int32_t>(matcher.patterns.size());
}

// Three matching lines and a name score of 400 give 60 + 200 + 200 = 460. Lines beyond the tenth
// add nothing, and without name patterns the name's share is a flat 200.
std::int32_t content_base(const NameMatcher& matcher, std::int32_t name_score, std::uint64_t matching_lines) {
  const auto lines = static_cast<std::int32_t>(std::min<std::uint64_t>(matching_lines, 10));
  return 20 * lines + (matcher.patterns.empty() ? 200 : 200 + name_score / 2);
}

// With base 1000, depth 2, a name of 10 characters and a change two hours ago, the score is 1000 +
// 80 - 30 - 10 + 40 = 1080.
std::int32_t hit_score(std::int32_t base, const vfs::FileMeta& entry, std::uint64_t depth, std::int64_t now_ms) {
  std::uint32_t recency = 0;
  if (entry.modified) {
    std::int64_t age = 0;
    if (__builtin_sub_overflow(now_ms, *entry.modified, &age)) {
      // When the difference does not fit, the age is clamped in its true direction: a negative
      // time means very old, a positive one far in the future.
      age = *entry.modified < 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
    }
    // The limits are one, seven and thirty days in milliseconds, each exclusive. A time in the
    // future gives a negative age and so counts as recent.
    if (age < 86'400'000) {
      recency = 80;
    } else if (age < 604'800'000) {
      recency = 50;
    } else if (age < 2'592'000'000) {
      recency = 25;
    }
  }
  // The depth is capped before the multiplication, so the penalty stops at 300 and a huge depth
  // cannot overflow it.
  const auto depth_penalty = static_cast<std::uint32_t>(15 * std::min<std::uint64_t>(depth, 20));
  const auto length_penalty = static_cast<std::uint32_t>(std::min<std::uint64_t>(char_count(entry.name), 40));
  // Wrapping 32-bit arithmetic, done unsigned so that it is defined.
  const std::uint32_t score = static_cast<std::uint32_t>(base) + recency - depth_penalty - length_penalty + 40u;
  return static_cast<std::int32_t>(score);
}

}  // namespace search
