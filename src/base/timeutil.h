// Wall-clock helpers: Unix milliseconds, local RFC 3339 and the time of day.
#pragma once

#include <chrono>
#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>

namespace hm {

using SystemTime = std::chrono::system_clock::time_point;

int64_t UnixMilli(SystemTime t);
inline int64_t NowUnixMilli() {
  return UnixMilli(std::chrono::system_clock::now());
}
SystemTime FromUnixMilli(int64_t ms);

// Local time as "2006-01-02T15:04:05+01:00" ("Z" when the offset is zero).
std::string RFC3339Local(SystemTime t);
// Local time of day as "15:04:05".
std::string TimeOfDay(SystemTime t);

// Days since 1970-01-01 of a proleptic Gregorian date.
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d);

// The calendar fields of t in the system's time zone.
std::tm LocalTm(std::time_t t);

// The local offset from UTC at t, in seconds.
int LocalOffsetSeconds(SystemTime t);

}  // namespace hm

namespace hm {

// A point in time as Unix seconds and nanoseconds; holds every date of the
// years 0000 to 9999, beyond what SystemTime can.
struct UnixTime {
  int64_t seconds = 0;
  int32_t nanos = 0;
};

// RFC 3339 ("2006-01-02T15:04:05Z07:00", fractional seconds allowed), read
// exactly as Go's time.Parse reads that layout.
std::optional<UnixTime> ParseRFC3339(std::string_view value);

// An HTTP date in any of its three forms (IMF-fixdate, RFC 850, asctime),
// read exactly as Go's net/http ParseTime reads them; a zone name in the RFC
// 850 form is taken as UTC, as Go does for a zone that is not the local one.
std::optional<UnixTime> ParseHTTPTime(std::string_view value);

// The nanoseconds from `from` to `to`, held at the limits of int64 as Go's
// Time.Sub does.
int64_t NanosBetween(UnixTime from, UnixTime to);

// t in UTC as Go's time.RFC3339Nano writes it: "2006-01-02T15:04:05.5Z", the
// fraction without trailing zeros and left out when it is zero.
std::string FormatRFC3339NanoUTC(UnixTime t);

}  // namespace hm
