/*
 * Tables of inputs and expected results drive checks of a string comparison and of three text
 * layout functions. The comparison runs in both argument orders, and the layout results are
 * compared whole, so a stray space or a lost final newline fails. No state passes between the
 * tests.
 */
#include "base/strings.h"
#include "base/wrap.h"

#include <gtest/gtest.h>

namespace hm {
namespace {

TEST(ConstantTimeEqual, Cases) {
  struct Case {
    std::string_view a, b;
    bool want;
  };
  // The rows with a NUL byte pass their length explicitly: built from a plain literal, both views
  // would end at "a" and compare equal.
  const Case cases[] = {
      {"", "", true},
      {"0123abcd", "0123abcd", true},
      {"0123abcd", "0123abce", false},  // last byte
      {"x123abcd", "0123abcd", false},  // first byte
      {"0123abc", "0123abcd", false},   // a prefix
      {"", "a", false},
      {std::string_view("a\0b", 3), std::string_view("a\0c", 3), false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ConstantTimeEqual(c.a, c.b), c.want) << c.a << " / " << c.b;
    EXPECT_EQ(ConstantTimeEqual(c.b, c.a), c.want) << c.b << " / " << c.a;
  }
}

TEST(Wrap, TextToAWidth) {
  struct Case {
    std::string_view text;
    size_t width;
    std::string_view first;
    size_t indent;
    std::string_view want;
  };
  // The first-line prefix and the later indent count toward the width: at 8, "> aa bb" takes 7 and
  // " cc" would make 10, while "   cc dd" fills exactly 8.
  const Case cases[] = {
      {"", 10, "", 0, "\n"},
      {"one two three", 20, "", 0, "one two three\n"},
      {"one two three", 7, "", 0, "one two\nthree\n"},  // exactly the width fits
      {"one two three", 6, "", 0, "one\ntwo\nthree\n"},
      {"  spaced\tout \n words  ", 80, "", 0, "spaced out words\n"},
      {"a supercalifragilistic b", 8, "", 0, "a\nsupercalifragilistic\nb\n"},  // a long word alone
      {"aa bb cc dd", 8, "> ", 3, "> aa bb\n   cc dd\n"},
      {"été à la mer", 9, "", 0, "été à la\nmer\n"},  // characters, not bytes
  };
  for (const Case& c : cases)
    EXPECT_EQ(WrapText(c.text, c.width, c.first, c.indent), c.want) << c.text << " @" << c.width;

  EXPECT_EQ(WrapParagraphs("one two\n\nthree four", 7), "one two\n\nthree\nfour\n");
  // The text column starts after 2 spaces, the widest left side (6) and a gap of 3, so at column
  // 11; "a longer text" then ends exactly at 24.
  EXPECT_EQ(WrapColumns({{"-a", "short"}, {"--bb N", "a longer text here"}}, 24),
            "  -a       short\n"
            "  --bb N   a longer text\n"
            "           here\n");
  // A left side too wide for the column puts its text on the next line.
  EXPECT_EQ(WrapColumns({{"-a", "x"}, {"--a-very-long-flag NAME", "y"}}, 40),
            "  -a   x\n"
            "  --a-very-long-flag NAME\n"
            "       y\n");
}

}  // namespace
}  // namespace hm
