#include "base/timeutil.h"

#include <cstdio>
#include <ctime>
#include <mutex>

namespace hm {
// Howard Hinnant's algorithm.
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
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
