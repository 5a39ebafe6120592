/*
 * Checks that joining a slash-separated relative path to a base folder yields a path below that
 * base or fails.
 */
#include "manifest/safepath.h"

#include <gtest/gtest.h>

namespace hm::manifest {
namespace {

TEST(SafeJoinTest, StaysInsideTheBase) {
  fs::path base = PathFromUtf8("game");
  auto p = SafeJoin(base, "Data/SKSE/Plugins/mp.dll");
  ASSERT_TRUE(p);
  EXPECT_EQ(*p, base / "Data" / "SKSE" / "Plugins" / "mp.dll");
  EXPECT_EQ(*SafeJoin(base, "Data//./x.esp"), base / "Data" / "x.esp");
  for (const char* bad : {"", "/", "/etc/passwd", "../x", "Data/../../x", "..", "C:/x", "C:x",
                          "Data\\..\\x", "\\\\server\\share\\x", "x.esp:stream", "./.", "//x"}) {
    auto r = SafeJoin(base, bad);
    EXPECT_FALSE(r) << bad << " gave " << (r ? PathToUtf8(*r) : "");
  }
  // The explicit length keeps the NUL and the b in the view; a plain C string would end after a.
  EXPECT_FALSE(SafeJoin(base, std::string_view("a\0b", 3)));
}

}  // namespace
}  // namespace hm::manifest
