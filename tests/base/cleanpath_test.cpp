/*
 * Checks, as tables of path texts under a stated style, how CleanPath reduces a path to its
 * shortest form and how PathWithin decides that a path is a folder or lies below it.
 */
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
  // A ".." that leads a relative path is kept, but at a root it is dropped: "../../a" stays,
  // "/../x" becomes "/x". On Windows the server and share together are the root, so
  // "//server/share/.." stops there, and a bare "C:" stays relative to its drive as "C:.".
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

TEST(PathWithin, TheFolderItselfAndBelowItOnly) {
  struct Case {
    PathStyle style;
    std::string_view path, dir;
    bool want;
  };
  constexpr PathStyle P = PathStyle::Posix, W = PathStyle::Windows;
  // Whole names are compared after cleaning: "/g/Skyrim2" is not in "/g/Skyrim", and
  // "/g/Skyrim/../SkyrimSE.exe" has left it. The Windows style ignores case and the direction of
  // slashes; Posix respects case.
  const Case cases[] = {
      {P, "/g/Skyrim/SkyrimSE.exe", "/g/Skyrim", true},
      {P, "/g/Skyrim/", "/g/Skyrim", true},
      {P, "/g/Skyrim/a/../SkyrimSE.exe", "/g/Skyrim/", true},
      {P, "/g/Skyrim2/SkyrimSE.exe", "/g/Skyrim", false},
      {P, "/g/skyrim/SkyrimSE.exe", "/g/Skyrim", false},
      {P, "/g/Skyrim/../SkyrimSE.exe", "/g/Skyrim", false},
      {P, "/x", "/", true},
      {W, "c:\\games\\SKYRIM\\stand-in\\SkyrimSE.exe", "C:\\Games\\Skyrim", true},
      {W, "C:/Games/Skyrim", "C:\\Games\\Skyrim\\", true},
      {W, "C:\\Games\\Skyrim SE\\SkyrimSE.exe", "C:\\Games\\Skyrim", false},
      {W, "D:\\Games\\Skyrim\\SkyrimSE.exe", "C:\\Games\\Skyrim", false},
      {W, "C:\\x", "C:\\", true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(PathWithin(c.path, c.dir, c.style), c.want) << c.path << " in " << c.dir;
}

}  // namespace
}  // namespace hm
