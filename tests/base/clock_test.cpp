#include "base/clock.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace base {
namespace {

/// Central European time by its rule alone (no zone file read): +1, +2 from the last Sunday of March 02:00
/// to the last Sunday of October 03:00. Puts back the zone the process had.
class CentralEuropeanZone : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const char* old = std::getenv("TZ")) saved_ = old;
    ::setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
  }
  void TearDown() override {
    if (saved_) {
      ::setenv("TZ", saved_->c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
    ::tzset();
  }

 private:
  std::optional<std::string> saved_;
};

TEST_F(CentralEuropeanZone, LocalDateTimeNamesTheInstantMktimeGives) {
  struct Case {
    const char* text;
    std::optional<std::int64_t> instant;
  };
  const Case cases[] = {
      {"2024-01-15T12:00:00", 1705316400},  // winter: 11:00 UTC
      {"2024-07-01T12:00:00", 1719828000},  // summer: 10:00 UTC
      {"2024-03-31T02:30:00", 1711848600},  // skipped hour: the offset from before, so 03:30 summer time
      {"2024-10-27T02:30:00", 1729989000},  // repeated hour: the first, still summer time
      {"2024-02-31T00:00:00", 1709334000},  // past the month's end: 2 March
      {"2024-01-15T12:00:60", 1705316460},  // a leap second counts on into the next minute
      {"1970-01-01T01:00:00", 0},
      {"2024-01-15 12:00:00", std::nullopt},
      {"2024-01-15T12:00:0", std::nullopt},
      {"2024-01-15T12:00:000", std::nullopt},
      {"2024-1a-15T12:00:00", std::nullopt},
      {"2024-00-15T12:00:00", std::nullopt},
      {"2024-13-15T12:00:00", std::nullopt},
      {"2024-01-00T12:00:00", std::nullopt},
      {"2024-01-32T12:00:00", std::nullopt},
      {"2024-01-15T24:00:00", std::nullopt},
      {"2024-01-15T12:60:00", std::nullopt},
      {"2024-01-15T12:00:61", std::nullopt},
      {"", std::nullopt},
  };
  const LocalZone zone;
  for (const Case& c : cases) EXPECT_EQ(parse_local_date_time(c.text, zone), c.instant) << c.text;
}

TEST_F(CentralEuropeanZone, FormattedDateTimeReadsBackAsTheSameInstant) {
  const LocalZone zone;
  for (std::time_t when : {std::time_t{1705316400}, std::time_t{1719828000}, std::time_t{1729989000},
                           std::time_t{1729992600}}) {
    const std::string text = format_local_date_time(when);
    EXPECT_EQ(parse_local_date_time(text, zone), when == 1729992600 ? 1729989000 : when) << text;
  }
  EXPECT_EQ(format_local_date_time(1705316400), "2024-01-15T12:00:00");
  EXPECT_EQ(format_local_date_time(1729992600), "2024-10-27T02:30:00");  // the second 02:30 writes the same
}

}  // namespace
}  // namespace base
