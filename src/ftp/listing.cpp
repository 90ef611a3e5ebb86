/*
 * Turns the text of an FTP directory listing into file entries, from either the machine-readable
 * MLSD form or the Unix and DOS styles of LIST. `parse_listing` takes the text line by line, hands
 * a line to the parser for its form, and then applies the name rules and builds the paths in one
 * place for both forms. A line parser has three outcomes: an entry, nothing for a line to skip, or
 * an error. An error ends the whole listing, so a caller never gets a partial list that would make
 * an existing file look absent.
 */
#include "ftp/listing.h"

#include <optional>
#include <unordered_set>

#include <re2/re2.h>

#include "base/unicode.h"
#include "ftp/paths.h"
#include "vfs/slash_paths.h"

namespace ftp {
namespace {

// RE2's \d and \s are ASCII; the listing's classes are Unicode: a decimal digit is \p{Nd}, white space is
// the White_Space set (base::is_white_space).
#define FTP_DIGIT "\\p{Nd}"
// \p{Z} holds the Unicode separators, while tab, the line-end characters and U+0085 are control
// characters outside it and must be named. `FTP_NON_SPACE` has to stay the exact complement, or
// columns would be split in the wrong places.
#define FTP_SPACE "[\\t\\n\\x0B\\f\\r\\x{85}\\p{Z}]"
#define FTP_NON_SPACE "[^\\t\\n\\x0B\\f\\r\\x{85}\\p{Z}]"

// Captures the type letter, the size and the name: "-rw-r--r-- 1 u g 42 Jan 5 10:30 a b.txt" gives
// "-", "42" and "a b.txt". The date must have the right shape but is not captured, so entries from
// LIST get no modification time. The pattern is compiled once, on first use.
const RE2& unix_listing_re() {
  static const RE2 pattern(
      "([bcdlps-])[rwxStTs-]{9}[+@.]?" FTP_SPACE "+" FTP_DIGIT "+" FTP_SPACE "+" FTP_NON_SPACE "+" FTP_SPACE
      "+" FTP_NON_SPACE "+" FTP_SPACE "+(" FTP_DIGIT "+)" FTP_SPACE "+[A-Za-z]{3}" FTP_SPACE "+" FTP_DIGIT
      "{1,2}" FTP_SPACE "+(?:" FTP_DIGIT "{2}:" FTP_DIGIT "{2}|" FTP_DIGIT "{4})" FTP_SPACE "(.+)");
  return pattern;
}

// Captures the size column and the name: "01-05-24 10:30AM <DIR> docs" gives "<DIR>" and "docs".
// Case is ignored, so "am" and "<dir>" match too.
const RE2& dos_listing_re() {
  static const RE2 pattern("(?i)" FTP_DIGIT "{2}[-/]" FTP_DIGIT "{2}[-/]" FTP_DIGIT "{2,4}" FTP_SPACE "+" FTP_DIGIT
                           "{1,2}:" FTP_DIGIT "{2}[AP]M" FTP_SPACE "+(<DIR>|" FTP_DIGIT "+)" FTP_SPACE "+(.+)");
  return pattern;
}

base::Error refusal(const char* message) { return base::Error{base::ErrorKind::invalid_input, message}; }

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

/// An unsigned 64-bit decimal number of ASCII digits, with an optional leading "+" when `allow_plus`.
std::optional<std::uint64_t> parse_size(std::string_view text, bool allow_plus) {
  if (allow_plus && text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (!is_ascii_digit(c)) return std::nullopt;
    const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
    // Tests for overflow before multiplying. The largest value ends in 5: with 1844674407370955161
    // read so far, a next digit 5 still fits, while 6 lowers the limit to 1844674407370955160 and
    // the number is refused.
    if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

/// Days from 1970-01-01 to a proleptic Gregorian date, without the C library's time zone.
std::int64_t days_from_civil(std::int64_t year, unsigned month, unsigned day) {
  // Years are counted from March, which puts the leap day at the very end of a year, so January
  // and February belong to the year before.
  year -= month <= 2 ? 1 : 0;
  const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
  const auto year_of_era = static_cast<unsigned>(year - era * 400);
  const unsigned day_of_year = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
  const unsigned day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
  // An era is 400 years, or 146097 days, and the last constant moves day zero to 1970-01-01. That
  // date becomes year 1969, era 4, year of era 369 and day of year 306, so day of era 135080; 4 *
  // 146097 + 135080 - 719468 is 0.
  return era * 146097 + static_cast<std::int64_t>(day_of_era) - 719468;
}

/// "YYYYMMDDHHMMSS[.fraction]" in milliseconds since 1970 UTC.
std::optional<std::int64_t> parse_modify(std::string_view text) {
  if (text.size() < 14) return std::nullopt;
  for (std::size_t i = 0; i < 14; ++i) {
    if (!is_ascii_digit(text[i])) return std::nullopt;
  }
  const auto number = [&](std::size_t at, std::size_t length) {
    std::int64_t value = 0;
    for (std::size_t i = at; i < at + length; ++i) value = value * 10 + (text[i] - '0');
    return value;
  };
  std::int64_t milliseconds = 0;
  if (text.size() > 14) {
    // A fraction needs its point and at least one digit, so "20240105103000." is refused, as is
    // anything else after the seconds.
    if (text[14] != '.' || text.size() == 15) return std::nullopt;
    for (std::size_t i = 15; i < text.size(); ++i) {
      if (!is_ascii_digit(text[i])) return std::nullopt;
    }
    // Exactly three digits are taken, with zeros filled in on the right: ".5" gives 500 ms and
    // ".1239" gives 123 ms. Further digits are cut off, not rounded.
    for (std::size_t i = 15; i < 18; ++i) milliseconds = milliseconds * 10 + (i < text.size() ? text[i] - '0' : 0);
  }
  const std::int64_t days = days_from_civil(number(0, 4), static_cast<unsigned>(number(4, 2)),
                                            static_cast<unsigned>(number(6, 2)));
  const std::int64_t seconds = number(8, 2) * 3600 + number(10, 2) * 60 + number(12, 2);
  return (days * 86400 + seconds) * 1000 + milliseconds;
}

/// One entry before the name rules: none for a line that is skipped.
using LineEntry = std::optional<vfs::FileMeta>;

base::Result<LineEntry> parse_mlsd_line(std::string_view line) {
  // The first space ends the facts, and everything after it is the name, spaces included:
  // "Type=file;Size=12; a b.txt" names "a b.txt". A line that starts with a space has no facts and
  // fails below for want of a type.
  const std::size_t space = line.find(' ');
  if (space == std::string_view::npos) return base::fail(refusal("FTP: malformed MLSD listing"));
  std::string_view facts = line.substr(0, space);
  vfs::FileMeta entry;
  entry.name = std::string(line.substr(space + 1));
  std::optional<std::string> type;
  while (!facts.empty()) {
    const std::size_t end = facts.find(';');
    const std::string_view fact = facts.substr(0, end);
    facts = end == std::string_view::npos ? std::string_view() : facts.substr(end + 1);
    if (fact.empty()) continue;
    // Only the first "=" divides a fact, because a value may hold more: "Type=OS.unix=slink:/x"
    // has the value "OS.unix=slink:/x". Fact names are compared in lower case, and unknown facts
    // are ignored.
    const std::size_t equals = fact.find('=');
    if (equals == std::string_view::npos) return base::fail(refusal("FTP: malformed MLSD fact"));
    const std::string name = base::ascii_lower(fact.substr(0, equals));
    const std::string_view value = fact.substr(equals + 1);
    if (name == "type") {
      type = base::ascii_lower(value);
    } else if (name == "size") {
      const auto size = parse_size(value, /*allow_plus=*/true);
      if (!size) return base::fail(refusal("FTP: invalid file size"));
      entry.size = *size;
    } else if (name == "modify") {
      const auto modified = parse_modify(value);
      if (!modified) return base::fail(refusal("FTP: invalid modification time"));
      entry.modified = *modified;
    } else if (name == "unique") {
      entry.version_tag = std::string(value);
    }
  }
  if (!type) return base::fail(refusal("FTP: MLSD entry is missing its type"));
  // The listed folder itself and its parent are skipped, but only after their facts were read, so
  // a malformed size on such a line still fails the listing.
  if (*type == "cdir" || *type == "pdir") return LineEntry();
  if (*type == "dir") {
    // The link types are matched by their beginning, since a target may follow them.
    entry.is_dir = true;
  } else if (type->starts_with("os.unix=slink") || type->starts_with("os.unix=symlink")) {
    entry.is_symlink = true;
  } else if (*type != "file") {
    return base::fail(refusal("FTP: unsupported MLSD entry type"));
  }
  return LineEntry(std::move(entry));
}

base::Result<LineEntry> parse_list_line(std::string_view line) {
  if (line.starts_with("total ")) return LineEntry();
  const re2::StringPiece text(line.data(), line.size());
  std::string type;
  std::string size;
  std::string name;
  vfs::FileMeta entry;
  if (RE2::FullMatch(text, unix_listing_re(), &type, &size, &name)) {
    entry.is_symlink = type == "l";
    // The pattern accepts the letters for devices, pipes and sockets on purpose: such a line gets
    // this precise error and not the one for an unknown format.
    if (type != "-" && type != "d" && type != "l") {
      return base::fail(refusal("FTP: unsupported special file in LIST output"));
    }
    if (entry.is_symlink) {
      const std::size_t arrow = name.find(" -> ");
      if (arrow == std::string::npos) return base::fail(refusal("FTP: ambiguous symbolic link listing"));
      name.resize(arrow);
    }
    entry.is_dir = type == "d";
  } else if (RE2::FullMatch(text, dos_listing_re(), &size, &name)) {
    entry.is_dir = base::ascii_lower(size) == "<dir>";
  } else {
    return base::fail(refusal("FTP: unsupported directory listing format; enable MLSD/UTF-8 on the server"));
  }
  // Only the DOS "<DIR>" has no number to read. A Unix folder line does carry a size, which is
  // parsed here and set to 0 later. The patterns also accept non-ASCII digits, which `parse_size`
  // then refuses.
  if (!entry.is_dir || !size.starts_with('<')) {
    const auto parsed = parse_size(size, /*allow_plus=*/false);
    if (!parsed) return base::fail(refusal("FTP: invalid file size"));
    entry.size = *parsed;
  }
  entry.name = std::move(name);
  return LineEntry(std::move(entry));
}

/// The next line of `listing` without its line end (LF or CRLF), taken off its front; none at its end.
std::optional<std::string_view> take_line(std::string_view& listing) {
  if (listing.empty()) return std::nullopt;
  const std::size_t feed = listing.find('\n');
  std::string_view line = listing.substr(0, feed);
  listing = feed == std::string_view::npos ? std::string_view() : listing.substr(feed + 1);
  // A carriage return is removed only together with its line feed; on a last line without a line
  // feed it stays part of the text.
  if (feed != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
  return line;
}

}  // namespace

// Looks for a folder entry named "." in LIST output, which `parse_listing` would drop. Lines that
// cannot be parsed are passed over here, so the answer is a plain yes or no. The view is a copy,
// so the caller's text is not used up.
bool lists_current_folder(std::string_view listing) {
  while (std::optional<std::string_view> line = take_line(listing)) {
    if (line->empty()) continue;
    auto parsed = parse_list_line(*line);
    if (parsed && *parsed && (*parsed)->is_dir && (*parsed)->name == ".") return true;
  }
  return false;
}

base::Result<std::vector<vfs::FileMeta>> parse_listing(std::string_view folder, std::string_view listing,
                                                       bool machine_listing) {
  if (auto checked = check_path(folder); !checked) return base::fail(checked.error());
  const std::string base_folder = normalize_slash_path(folder);
  std::vector<vfs::FileMeta> entries;
  std::unordered_set<std::string> seen;
  while (std::optional<std::string_view> line = take_line(listing)) {
    if (line->empty()) continue;
    auto parsed = machine_listing ? parse_mlsd_line(*line) : parse_list_line(*line);
    if (!parsed) return base::fail(parsed.error());
    if (!*parsed) continue;
    vfs::FileMeta& entry = **parsed;
    // These must go before the checks below, or a server that shows "." and ".." would have them
    // treated as entries of the folder.
    if (entry.name == "." || entry.name == "..") continue;
    // A separator in a name would let an entry point outside the listed folder, and a repeated
    // name would make a lookup by path ambiguous. The insert comes last, so a name is recorded
    // only once it has passed the other tests.
    if (entry.name.empty() || entry.name.find_first_of("/\\") != std::string::npos || base::has_control(entry.name) ||
        !seen.insert(entry.name).second) {
      return base::fail(refusal("FTP: invalid or duplicate name in directory listing"));
    }
    entry.hidden = entry.name.starts_with('.');
    auto path = vfs::join_slash_path(base_folder, entry.name);
    if (!path) return base::fail(path.error());
    entry.path = std::move(*path);
    // Folder sizes differ between servers and forms, for instance 4096 on a Unix line and none for
    // "<DIR>", so a folder reads as 0 throughout.
    if (entry.is_dir) entry.size = 0;
    entries.push_back(std::move(entry));
  }
  return entries;
}

}  // namespace ftp
