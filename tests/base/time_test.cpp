/*
 * Checks conversions between instants and text against the results Go gives. Local times are
 * compared by way of the zone's offset, so the tests do not depend on the machine's time zone,
 * while the parsing and UTC tables use fixed seconds and nanoseconds.
 */
#include "base/timeutil.h"

#include <gtest/gtest.h>

#include "base/format.h"
#include "support/scoped_env.h"

namespace hm {
namespace {

TEST(Time, UnixMilliRoundTrips) {
  EXPECT_EQ(UnixMilli(FromUnixMilli(1700000000123)), 1700000000123);
}

TEST(Time, RFC3339AndTimeOfDayAgree) {
  SystemTime t = FromUnixMilli(1700000000000);  // 2023-11-14T22:13:20Z
  std::string s = RFC3339Local(t);
  int off = LocalOffsetSeconds(t);
  // The sign is written separately, so the divisions work on the absolute value. An offset of
  // -12600 gives "-03:30": 12600 / 3600 = 3 and 12600 / 60 % 60 = 30.
  std::string zone = off == 0 ? "Z"
                              : Sprintf("%s%02d:%02d", off < 0 ? "-" : "+", std::abs(off) / 3600,
                                        std::abs(off) / 60 % 60);
  // Date and time take 19 characters, with the time of day starting at index 11 and the zone at
  // 19.
  ASSERT_EQ(s.size(), 19 + zone.size()) << s;
  EXPECT_EQ(s.substr(19), zone);
  EXPECT_EQ(s.substr(11, 8), TimeOfDay(t));
  if (off == 0) {
    EXPECT_EQ(s, "2023-11-14T22:13:20Z");
  }
}

// Dates read as Go 1.19's time.Parse and net/http read them (the oracle suite
// checks thousands more against Go itself): Go's leniencies and refusals both.
TEST(Time, DatesReadAsGoReadsThem) {
  struct Case {
    const char* text;
    bool http;
    int64_t seconds;  // -1: refused
    int32_t nanos;
  };
  // "+99:99" is taken at face value: 99 * 3600 + 99 * 60 = 362340, and 1704070923 - 362340 =
  // 1703708583. In the HTTP dates PST and GMT+3 are accepted but do not shift the result.
  const Case cases[] = {
      {"2024-01-01T1:02:03Z", false, 1704070923, 0},
      {"2024-01-01T01:02:03,5Z", false, 1704070923, 500000000},
      {"2024-01-01T01:02:03+99:99", false, 1703708583, 0},
      {"2024-01-01t01:02:03Z", false, -1, 0},
      {"2024-01-01T01:02:03z", false, -1, 0},
      {"2023-02-29T00:00:00Z", false, -1, 0},
      {"2024-01-01T24:00:00Z", false, -1, 0},
      {"9999-12-31T23:59:59Z", false, 253402300799, 0},
      {"sat, 01 jan 2000 00:00:01 GMT", true, 946684801, 0},
      {"Sat, 01  Jan 2000 0:00:01 GMT", true, 946684801, 0},
      {"Sat, 01 Jan 2000 00:00:01.5 GMT", true, 946684801, 500000000},
      {"Saturday, 01-Jan-00 00:00:01 PST", true, 946684801, 0},
      {"Saturday, 01-Jan-00 00:00:01 GMT+3", true, 946684801, 0},
      {"Saturday, 01-Jan-00 00:00:01 GMT+30", true, -1, 0},
      {"Sat Jan 1 00:00:01 2000", true, 946684801, 0},
      {"Sat, 01 Jan 2000 00:00:01 gmt", true, -1, 0},
  };
  for (const auto& c : cases) {
    std::optional<UnixTime> t = c.http ? ParseHTTPTime(c.text) : ParseRFC3339(c.text);
    // Any negative value marks a refusal, so this table cannot hold dates before 1970; the next
    // test reads some of those.
    if (c.seconds < 0) {
      EXPECT_FALSE(t) << c.text;
      continue;
    }
    ASSERT_TRUE(t) << c.text;
    EXPECT_EQ(t->seconds, c.seconds) << c.text;
    EXPECT_EQ(t->nanos, c.nanos) << c.text;
  }
}

TEST(Time, UTCWrittenAsGoWritesRFC3339Nano) {
  struct Case {
    UnixTime t;
    const char* text;
  };
  // The fraction drops its trailing zeros: 500000000 becomes .5, 1 needs all nine digits, and 0
  // writes no fraction. Each text is also parsed back to the same pair.
  const Case cases[] = {
      {{0, 0}, "1970-01-01T00:00:00Z"},
      {{-1, 0}, "1969-12-31T23:59:59Z"},
      {{951782400, 0}, "2000-02-29T00:00:00Z"},
      {{1704070923, 500000000}, "2024-01-01T01:02:03.5Z"},
      {{1704070923, 1}, "2024-01-01T01:02:03.000000001Z"},
      {{-62135596800, 0}, "0001-01-01T00:00:00Z"},
      {{253402300799, 999999999}, "9999-12-31T23:59:59.999999999Z"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FormatRFC3339NanoUTC(c.t), c.text);
    std::optional<UnixTime> back = ParseRFC3339(c.text);
    ASSERT_TRUE(back) << c.text;
    EXPECT_EQ(back->seconds, c.t.seconds) << c.text;
    EXPECT_EQ(back->nanos, c.t.nanos) << c.text;
  }
}

TEST(Time, NanosBetweenHoldsAtTheLimitsAsGoSubDoes) {
  EXPECT_EQ(NanosBetween({10, 0}, {12, 500}), 2000000500);
  // The result is the second time minus the first: -2 seconds plus 999999999 nanoseconds.
  EXPECT_EQ(NanosBetween({12, 0}, {10, 999999999}), -1000000001);
  // The gap is about 2.5e20 nanoseconds and INT64_MAX about 9.2e18, so the result stops at the
  // limit and does not wrap.
  EXPECT_EQ(NanosBetween({0, 0}, {253402300799, 0}), INT64_MAX);
  EXPECT_EQ(NanosBetween({253402300799, 0}, {0, 0}), INT64_MIN);
  // This gap is exactly INT64_MAX nanoseconds, the largest that still fits.
  EXPECT_EQ(NanosBetween({0, 0}, {9223372036, 854775807}), INT64_MAX);
}

}  // namespace
}  // namespace hm
