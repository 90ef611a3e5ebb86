#include "base/clock.h"

#include <algorithm>
#include <chrono>

namespace base {

std::uint64_t unix_seconds_now() {
  const auto seconds =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  return seconds < 0 ? 0 : static_cast<std::uint64_t>(seconds);
}

LocalZone::LocalZone() { ::tzset(); }

namespace {

/// The local time's offset east of UTC at `when`, in seconds.
std::optional<std::int64_t> zone_offset_at(std::int64_t when) {
  const auto instant = static_cast<std::time_t>(when);
  std::tm local{};
  if (::localtime_r(&instant, &local) == nullptr) return std::nullopt;
  return static_cast<std::int64_t>(local.tm_gmtoff);
}

/// Days from 1970-01-01 to the given day of the proleptic Gregorian calendar; a day past the month's end
/// counts on into the next month, as `mktime` normalises it.
std::int64_t days_from_civil(std::int64_t year, int month, int day) {
  year -= month <= 2 ? 1 : 0;
  const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
  const std::int64_t year_of_era = year - era * 400;
  const std::int64_t day_of_year = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const std::int64_t day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
  return era * 146097 + day_of_era - 719468;
}

/// The instant that the local wall-clock time `wall` (seconds counted as if the wall clock were UTC) names,
/// as `mktime` with the summer time unknown answers it: the offset that holds at the instant it gives; in
/// an hour skipped by a change, the offset from before the change (02:30 of a skipped hour is 03:30 of the
/// new time); in an hour that repeats, the first of the two.
std::optional<std::int64_t> local_to_utc(std::int64_t wall) {
  auto first = zone_offset_at(wall);
  if (!first) return std::nullopt;
  const std::int64_t guess = wall - *first;
  auto at_guess = zone_offset_at(guess);
  if (!at_guess) return std::nullopt;
  if (*at_guess == *first) {
    // The offset holds at the instant it gives; a repeated hour holds two such instants, the earlier first.
    const std::int64_t other_candidate = wall - zone_offset_at(guess - 86400).value_or(*first);
    if (other_candidate < guess && zone_offset_at(other_candidate) == wall - other_candidate) return other_candidate;
    return guess;
  }
  const std::int64_t second = wall - *at_guess;
  if (zone_offset_at(second) == *at_guess) return second;
  // No offset holds: the wall time was skipped; the offset from before the change places it after the gap.
  auto before = zone_offset_at(std::min(guess, second));
  if (!before) return std::nullopt;
  return wall - *before;
}

}  // namespace

std::optional<std::int64_t> parse_local_date_time(std::string_view text, const LocalZone&) {
  // YYYY-MM-DDThh:mm:ss
  if (text.size() != 19 || text[4] != '-' || text[7] != '-' || text[10] != 'T' || text[13] != ':' ||
      text[16] != ':') {
    return std::nullopt;
  }
  auto number = [&](std::size_t at, std::size_t length) -> int {
    int value = 0;
    for (std::size_t i = at; i < at + length; ++i) {
      if (text[i] < '0' || text[i] > '9') return -1;
      value = value * 10 + (text[i] - '0');
    }
    return value;
  };
  int year = number(0, 4), month = number(5, 2), day = number(8, 2);
  int hour = number(11, 2), minute = number(14, 2), second = number(17, 2);
  if (year < 0 || month < 1 || month > 12 || day < 1 || day > 31 || hour < 0 || hour > 23 || minute < 0 ||
      minute > 59 || second < 0 || second > 60) {
    return std::nullopt;
  }
  const std::int64_t wall = days_from_civil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second;
  return local_to_utc(wall);
}

std::string format_local_date_time(std::time_t when) {
  std::tm local{};
  ::localtime_r(&when, &local);
  char date[32];
  if (std::strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%S", &local) == 0) date[0] = '\0';
  return date;
}

}  // namespace base
