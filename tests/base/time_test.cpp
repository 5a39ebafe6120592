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
  std::string zone = off == 0 ? "Z"
                              : Sprintf("%s%02d:%02d", off < 0 ? "-" : "+", std::abs(off) / 3600,
                                        std::abs(off) / 60 % 60);
  ASSERT_EQ(s.size(), 19 + zone.size()) << s;
  EXPECT_EQ(s.substr(19), zone);
  EXPECT_EQ(s.substr(11, 8), TimeOfDay(t));
  if (off == 0) {
    EXPECT_EQ(s, "2023-11-14T22:13:20Z");
  }
}

}  // namespace
}  // namespace hm
