/*
 * Turns clock values into text, numbers and back, with Unix seconds as the common ground. The UTC
 * formatter splits seconds into whole days and a remainder, then converts the days to a date. The
 * local formatters take their fields from LocalTm, and the offset is worked back out of those
 * fields through DaysFromCivil.
 */
#include "base/timeutil.h"

#include <cstdio>
#include <ctime>
#include <mutex>

namespace hm {
// Howard Hinnant's algorithm.
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
  // Years are counted from March, so the leap day comes last and shifts no month's start. For
  // 1970-01-01, y is 1969, era 4, yoe 369, doy 306 and doe 135080; 4 * 146097 + 135080 - 719468
  // gives 0.
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

namespace {

struct CivilDate {
  int64_t year;
  unsigned month, day;
};

// The inverse of DaysFromCivil, by the same algorithm.
CivilDate CivilFromDays(int64_t days) {
  const int64_t z = days + 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<unsigned>(z - era * 146097);
  // The leap days passed so far in the era are taken out first, so dividing by 365 stays within 0
  // to 399 even on the era's last day.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned day = doy - (153 * mp + 2) / 5 + 1;
  const unsigned month = mp < 10 ? mp + 3 : mp - 9;
  return {static_cast<int64_t>(yoe) + era * 400 + (month <= 2), month, day};
}

}  // namespace

std::string FormatRFC3339NanoUTC(UnixTime t) {
  int64_t days = t.seconds / 86400, rem = t.seconds % 86400;
  // Division truncates toward zero, but a date needs the floor: -1 second gives day 0 and rem -1,
  // corrected to day -1 and 86399, or 23:59:59 on 1969-12-31.
  if (rem < 0) rem += 86400, --days;
  CivilDate date = CivilFromDays(days);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04lld-%02u-%02uT%02lld:%02lld:%02lld",
                static_cast<long long>(date.year), date.month, date.day,
                static_cast<long long>(rem / 3600), static_cast<long long>(rem / 60 % 60),
                static_cast<long long>(rem % 60));
  std::string out = buf;
  if (t.nanos != 0) {
    std::snprintf(buf, sizeof buf, ".%09d", t.nanos);
    std::string fraction = buf;
    while (fraction.back() == '0') fraction.pop_back();
    out += fraction;
  }
  return out + "Z";
}

int64_t UnixMilli(SystemTime t) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
}

SystemTime FromUnixMilli(int64_t ms) {
  return SystemTime(std::chrono::milliseconds(ms));
}

int LocalOffsetSeconds(SystemTime t) {
  std::time_t secs = std::chrono::system_clock::to_time_t(t);
  std::tm lt = LocalTm(secs);
  // The local fields are read as if they were UTC; their distance from the true seconds is the
  // offset. Including the date keeps this right when local time is already on another day.
  int64_t localSecs = DaysFromCivil(lt.tm_year + 1900, static_cast<unsigned>(lt.tm_mon + 1),
                                    static_cast<unsigned>(lt.tm_mday)) *
                          86400 +
                      int64_t{lt.tm_hour} * 3600 + int64_t{lt.tm_min} * 60 + lt.tm_sec;
  return static_cast<int>(localSecs - static_cast<int64_t>(secs));
}

std::string RFC3339Local(SystemTime t) {
  std::time_t secs = std::chrono::system_clock::to_time_t(t);
  std::tm lt = LocalTm(secs);
  char buf[40];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d", lt.tm_year + 1900, lt.tm_mon + 1,
                lt.tm_mday, lt.tm_hour, lt.tm_min, lt.tm_sec);
  std::string out = buf;
  int off = LocalOffsetSeconds(t);
  if (off == 0) return out + "Z";
  char sign = off < 0 ? '-' : '+';
  if (off < 0) off = -off;
  std::snprintf(buf, sizeof buf, "%c%02d:%02d", sign, off / 3600, (off / 60) % 60);
  return out + buf;
}

std::string TimeOfDay(SystemTime t) {
  std::tm lt = LocalTm(std::chrono::system_clock::to_time_t(t));
  char buf[16];
  std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", lt.tm_hour, lt.tm_min, lt.tm_sec);
  return buf;
}

}  // namespace hm
