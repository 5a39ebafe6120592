// Wall-clock helpers: Unix milliseconds, local RFC 3339 and the time of day.
#pragma once

#include <chrono>
#include <cstdint>
#include <ctime>
#include <string>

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
