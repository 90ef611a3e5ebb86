#pragma once
/// The wall clock in the form the stores keep it, and local date-times ("YYYY-MM-DDThh:mm:ss") to and from it.

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>

namespace base {

/// Whole seconds since 1970-01-01 UTC; 0 for a clock set before 1970.
std::uint64_t unix_seconds_now();

/// The local time zone, read once (`tzset`) for one operation: every date the operation reads then converts
/// with `localtime_r`, which uses the zone read last and reads no file, where `mktime` would read the zone
/// again for each date.
struct LocalZone {
  LocalZone();
};

/// The instant (seconds since 1970-01-01 UTC) that the local date-time "YYYY-MM-DDThh:mm:ss" names, as
/// `mktime` with the summer time unknown answers it: a day past the month's end counts on into the next
/// month; in an hour skipped by a change, the offset from before the change holds (02:30 of a skipped hour
/// is 03:30 of the new time); in an hour that repeats, the first of the two. Nothing for any other form or a
/// field out of range (month 1-12, day 1-31, hour 0-23, minute 0-59, second 0-60).
std::optional<std::int64_t> parse_local_date_time(std::string_view text, const LocalZone& zone);

/// `when` as the local date-time "YYYY-MM-DDThh:mm:ss"; empty when it cannot be written.
std::string format_local_date_time(std::time_t when);

}  // namespace base
