/*
 * Recognises archives by file name, converts civil and DOS times to milliseconds, and describes
 * the one member of a plain compressed stream. A path is cut to its final component, made
 * displayable and lower-cased before its last extension is looked up in a fixed table. DOS dates
 * are only unpacked here and then go through the same calendar arithmetic as civil times. No state
 * is kept between calls.
 */
#include "archive_formats/kinds.h"

#include <utility>

#include "base/unicode.h"

namespace archive_formats {
namespace {

/// The final component of a "/"-path as display text: trailing "/" and "." components are not names; a
/// root or a path ending in ".." has none.
std::optional<std::string> final_component(std::string_view path) {
  while (true) {
    while (!path.empty() && path.back() == '/') path.remove_suffix(1);
    const auto slash = path.rfind('/');
    std::string_view last = slash == std::string_view::npos ? path : path.substr(slash + 1);
    if (last == ".") {
      // Only the "." goes; the next pass strips the slashes it exposes, so "a.zip/./" ends at
      // "a.zip", while a lone "." leaves nothing.
      path.remove_suffix(1);
      if (path.empty()) return std::nullopt;
      continue;
    }
    if (last.empty() || last == "..") return std::nullopt;
    return base::to_display_utf8(last);
  }
}

}  // namespace

std::optional<ArchiveKind> archive_kind_from_name(std::string_view path) {
  const auto component = final_component(path);
  if (!component) return std::nullopt;
  const std::string name = base::ascii_lower(*component);
  const auto dot = name.rfind('.');
  if (dot == std::string::npos) return std::nullopt;
  const std::string_view extension = std::string_view(name).substr(dot + 1);
  // The bound keeps dot - 4 from wrapping below zero. In "a.tar.gz" the last dot is at 5 and the
  // four characters from 1 are ".tar".
  const bool tar_before = dot >= 4 && std::string_view(name).substr(dot - 4, 4) == ".tar";

  struct Row {
    std::string_view extension;
    ArchiveKind kind;
    bool tar_from_name;  // the tar flag comes from ".tar" before the dot
  };
  static constexpr Row kTable[] = {
      {"zip", ArchiveKind::plain(ArchiveFormat::zip), false},
      {"tar", ArchiveKind::plain(ArchiveFormat::tar), false},
      {"7z", ArchiveKind::plain(ArchiveFormat::seven_zip), false},
      {"cab", ArchiveKind::plain(ArchiveFormat::cab), false},
      {"gz", ArchiveKind::compressed(Codec::gzip, false), true},
      {"tgz", ArchiveKind::compressed(Codec::gzip, true), false},
      {"bz2", ArchiveKind::compressed(Codec::bzip2, false), true},
      {"tbz", ArchiveKind::compressed(Codec::bzip2, true), false},
      {"tbz2", ArchiveKind::compressed(Codec::bzip2, true), false},
      {"xz", ArchiveKind::compressed(Codec::xz, false), true},
      {"txz", ArchiveKind::compressed(Codec::xz, true), false},
      {"zst", ArchiveKind::compressed(Codec::zstd, false), true},
      {"tzst", ArchiveKind::compressed(Codec::zstd, true), false},
      {"lz", ArchiveKind::compressed(Codec::lzip, false), true},
      {"lzma", ArchiveKind::compressed(Codec::lzma, false), true},
  };
  for (const Row& row : kTable) {
    if (row.extension != extension) continue;
    ArchiveKind kind = row.kind;
    // Short forms such as tgz keep the flag of their row; here "a.gz" gets false and "a.tar.gz"
    // true.
    if (row.tar_from_name) kind.tar = tar_before;
    return kind;
  }
  return std::nullopt;
}

std::optional<std::int64_t> civil_time_ms(std::int64_t year, std::int64_t month, std::int64_t day,
                                          std::int64_t hour, std::int64_t minute, std::int64_t second) {
  if (month < 1 || month > 12 || day < 1 || day > 31) return std::nullopt;
  // Days from 1970-01-01 in the proleptic Gregorian calendar, counting years from March so that the leap
  // day ends the year; linear in the day, so a day past the month's end runs into the next month.
  const std::int64_t y = month <= 2 ? year - 1 : year;
  // Division truncates toward zero, so negative years are shifted to round down: y = -1 gives era
  // -1 and year_of_era 399, never a negative year_of_era.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const std::int64_t year_of_era = y - era * 400;
  // March is month 0, and the fraction gives the days before each month: 0 for March, 31 for
  // April, 306 for January.
  const std::int64_t day_of_year = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
  const std::int64_t day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
  // 400 years have 146097 days, and 719468 moves day 0 from 0000-03-01 to 1970-01-01. For
  // 1970-01-01, era 4 and day_of_era 135080 give 584388 + 135080 - 719468 = 0.
  const std::int64_t days = era * 146097 + day_of_era - 719468;
  return (days * 86'400 + hour * 3'600 + minute * 60 + second) * 1'000;
}

std::optional<std::int64_t> dos_time_ms(std::uint16_t date, std::uint16_t time) {
  // Seconds are stored halved, hence the doubling. Date 0x5821 unpacks to 44, 1 and 1, which is
  // 2024-01-01; a zero date has month 0 and so yields none.
  return civil_time_ms(1980 + (date >> 9), (date >> 5) & 0x0F, date & 0x1F, time >> 11, (time >> 5) & 0x3F,
                       2 * (time & 0x1F));
}

namespace archive_reader {

ArchiveMember stream_member(std::string_view archive_path, std::optional<std::uint64_t> size,
                            std::optional<std::int64_t> modified) {
  while (!archive_path.empty() && archive_path.back() == '/') archive_path.remove_suffix(1);
  const auto slash = archive_path.rfind('/');
  const std::string file_name =
      base::to_display_utf8(slash == std::string_view::npos ? archive_path : archive_path.substr(slash + 1));
  const auto dot = file_name.rfind('.');
  // Only the last extension goes, so "notes.txt.gz" holds "notes.txt"; ".gz" has its dot at 0 and
  // becomes "content".
  std::string name = (dot == std::string::npos || dot == 0) ? std::string("content") : file_name.substr(0, dot);
  return ArchiveMember{size, modified, std::move(name), std::nullopt, MemberKind::file};
}

}  // namespace archive_reader

}  // namespace archive_formats
