/*
 * Checks the answers of ConstantTimeEqual for equal, differing and unequally long texts; the time
 * it takes is not measured.
 */
#include "base/strings.h"

#include <gtest/gtest.h>

namespace hm {
namespace {

TEST(ConstantTimeEqual, Cases) {
  struct Case {
    std::string_view a, b;
    bool want;
  };
  const Case cases[] = {
      {"", "", true},
      {"0123abcd", "0123abcd", true},
      {"0123abcd", "0123abce", false},  // last byte
      {"x123abcd", "0123abcd", false},  // first byte
      {"0123abc", "0123abcd", false},   // a prefix
      {"", "a", false},
      {std::string_view("a\0b", 3), std::string_view("a\0c", 3), false},
  };
  // Both argument orders are tried, so the shorter text stands once on each side.
  for (const Case& c : cases) {
    EXPECT_EQ(ConstantTimeEqual(c.a, c.b), c.want) << c.a << " / " << c.b;
    EXPECT_EQ(ConstantTimeEqual(c.b, c.a), c.want) << c.b << " / " << c.a;
  }
}

}  // namespace
}  // namespace hm
