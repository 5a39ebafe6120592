#include "base/cleanpath.h"

#include <gtest/gtest.h>

namespace hm {
namespace {

// Both styles run on every build, so the Windows rules are checked on Linux too.
TEST(CleanPath, BothStyles) {
  struct Case {
    PathStyle style;
    std::string_view in, want;
  };
  constexpr PathStyle P = PathStyle::Posix, W = PathStyle::Windows;
  const Case cases[] = {
      {P, "", "."},
      {P, "a//b/./c/..", "a/b"},
      {P, "/../x", "/x"},
      {P, "../../a", "../../a"},
      {P, "a/../..", ".."},
      {P, "/", "/"},
      {P, "a\\b/", "a\\b"},  // a backslash is a name character
      {P, "C:/games", "C:/games"},
      {W, "", "."},
      {W, "C:/x/../y", "C:\\y"},
      {W, "C:", "C:."},
      {W, "c:\\", "c:\\"},
      {W, "C:\\Games\\\\Skyrim\\.\\", "C:\\Games\\Skyrim"},
      {W, "\\\\server\\share\\a\\..\\b", "\\\\server\\share\\b"},
      {W, "//server/share/..", "\\\\server\\share\\"},
      {W, "a/b\\c", "a\\b\\c"},
      {W, "/a/../..", "\\"},
      {W, "..\\..\\a", "..\\..\\a"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CleanPath(c.in, c.style), c.want) << (c.style == W ? "windows: " : "posix: ") << c.in;
  }
  EXPECT_EQ(CleanPath("a//b"), CleanPath("a//b", kNativePathStyle));
}

}  // namespace
}  // namespace hm
