#include "base/format.h"

#include <gtest/gtest.h>

#include "base/strings.h"

namespace hm {
namespace {

TEST(Sprintf, GoVerbs) {
  const std::vector<std::string> none;
  const std::vector<std::string> args{"--updated", "a b", "q\"uote"};
  struct Case {
    std::string got, want;
  };
  // The texts are formatted while the table is built, and the loop below only compares. For a
  // vector the verb and its width apply to each element: %5q pads "a", three characters with its
  // quotes, by two spaces. %x writes a number in hex but a string byte by byte, so 255 gives ff
  // and "AZ" gives 415a.
  const Case cases[] = {
      {Sprintf("%s and %d", "text", 42), "text and 42"},
      {Sprintf("%d %d", int64_t{-7}, uint64_t{18446744073709551615ULL}), "-7 18446744073709551615"},
      {Sprintf("%v %v %v", true, 3, std::string("s")), "true 3 s"},
      {Sprintf("%v", 2.5), "2.5"},
      {Sprintf("%v", 2500000.0), "2.5e+06"},
      {Sprintf("%q", "a\"b\\c\n\t\x01\x7f"), R"("a\"b\\c\n\t\x01\x7f")"},
      {Sprintf("%q", "h\xc3\xa9llo \xe2\x80\xa8 \xff"), "\"h\xc3\xa9llo \\u2028 \\xff\""},
      {Sprintf("%q", none), "[]"},
      {Sprintf("%q", args), R"(["--updated" "a b" "q\"uote"])"},
      {Sprintf("%v", args), "[--updated a b q\"uote]"},
      {Sprintf("%x %x", 255, "AZ"), "ff 415a"},
      {Sprintf("%02d:%02d", 7, 12), "07:12"},
      {Sprintf("100%% of %d", 3), "100% of 3"},
      {Sprintf("%d"), "%!d(MISSING)"},
      {Sprintf("%d", "str"), "%!d(string=str)"},
      {Sprintf("%v", Error()), "<nil>"},
      {Sprintf("%s", Error()), "%!s(<nil>)"},
      // Go escapes every rune strconv.IsPrint rejects: non-ASCII spaces,
      // unassigned code points, noncharacters and format characters.
      {Sprintf("args=%q", std::vector<std::string>{"\u00a0\u1680\u2000\u202f\u3000", "\u0378\ud7ff",
                                                   "\uffff\U0010ffff", "\u0600\u061c\U000e0001",
                                                   "\u00e9\U0001f469\u200d\U0001f4bb", "\xff"}),
       R"(args=["\u00a0\u1680\u2000\u202f\u3000" "\u0378\ud7ff" "\uffff\U0010ffff" )"
       R"("\u0600\u061c\U000e0001" )"
       "\"\u00e9\U0001f469\\u200d\U0001f4bb\" \"\\xff\"]"},
      {Sprintf("%05d|%-4d|%x|%q|%s|%d", -42, 7, -255, 0x1F600, 5, "a"),
       "-0042|7   |-ff|'\U0001f600'|%!s(int=5)|%!d(string=a)"},
      {Sprintf("%5q|%x|%d", std::vector<std::string>{"a", "\u00e9"},
               std::vector<std::string>{"ab", "c"}, std::vector<std::string>{"x"}),
       "[  \"a\"   \"\u00e9\"]|[6162 63]|[%!d(string=x)]"},
      {Sprintf("%s|%v", 1, 1e6, "extra", 2), "%!s(int=1)|1e+06%!(EXTRA string=extra, int=2)"},
      {Sprintf("no verbs"), "no verbs"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

TEST(Sprintf, TextOrSprintfLeavesAPercentAloneWithoutArguments) {
  // Passed through Sprintf, the "% d" in this text would be read as a verb and reported as missing
  // its argument.
  EXPECT_EQ(TextOrSprintf("50% done"), "50% done");
  EXPECT_EQ(TextOrSprintf("Removing %d old file(s)", 3), "Removing 3 old file(s)");
}

TEST(Errorf, WrapsOnlyThroughW) {
  const Error inner = NewError("inner");
  Error w = Errorf("%s: %w", "file.txt", inner);
  EXPECT_EQ(w.message(), "file.txt: inner");
  EXPECT_TRUE(Is(w, inner));
  // The message reads the same as with %w; only the link to inner is absent.
  EXPECT_FALSE(Is(Errorf("%s: %v", "file.txt", inner), inner));
  EXPECT_FALSE(Is(Errorf("%s: %s", "file.txt", inner), inner));
}

// Spaces are recognised as whole UTF-8 sequences, such as c2 a0 for NBSP. Trimming stops at the
// first thing that is not a space, so the blank after \xff stays.
TEST(Strings, TrimSpaceHandlesUnicodeSpaces) {
  EXPECT_EQ(TrimSpace(" \t\r\n x y \n"), "x y");
  EXPECT_EQ(TrimSpace("\xc2\xa0\xe3\x80\x80x\xe2\x80\x83"), "x");  // NBSP, ideographic, em
  EXPECT_EQ(TrimSpace("\xff x"), "\xff x");                        // invalid bytes are not space
  EXPECT_EQ(TrimSpace("   "), "");
}

// The page's units (frontend/dist/js/00-util.js: bytes, pair, rate), so the
// command line and the window tell one size the same way.
TEST(ByteSize, AsThePageShowsThem) {
  const struct {
    int64_t n;
    const char* want;
  } sizes[] = {
      {0, "0 B"},
      {1023, "1023 B"},
      {1024, "1 KB"},
      {1536, "2 KB"},  // Math.round: a half goes up
      {1048575, "1024 KB"},
      {1048576, "1.0 MB"},
      {1310720, "1.3 MB"},  // 1.25 exactly: toFixed rounds a half up
      {1363149, "1.3 MB"},
      {1073741823, "1024.0 MB"},
      {1073741824, "1.0 GB"},
      {int64_t{5} * 1073741824 + 536870912, "5.5 GB"},
  };
  for (const auto& c : sizes) EXPECT_EQ(ByteSize(c.n), c.want) << c.n;

  const struct {
    int64_t done, total;
    const char* want;
  } pairs[] = {
      {0, 0, "0.0 / 0.0 MB"},
      {524288, 3145728, "0.5 / 3.0 MB"},
      {536870912, 1288490189, "0.5 / 1.2 GB"},
      {1048576, 1073741823, "1.0 / 1024.0 MB"},
  };
  for (const auto& c : pairs) EXPECT_EQ(ByteSizePair(c.done, c.total), c.want) << c.done;

  EXPECT_EQ(ByteRate(0), "0.0 MB/s");
  EXPECT_EQ(ByteRate(3355443.2), "3.2 MB/s");
}

}  // namespace
}  // namespace hm
