#include "base/files.h"

#include <gtest/gtest.h>

#include "support/tempdir.h"

namespace hm {
namespace {

using testsupport::TempDir;

TEST(Files, WriteReadRenameRemove) {
  TempDir tmp;
  fs::path a = tmp.Path("sub/dir/Übung ☃.txt");
  ASSERT_FALSE(MkdirAll(a.parent_path()));
  ASSERT_FALSE(WriteFile(a, std::string("bin\0ary\r\n", 10)));
  EXPECT_EQ(ReadFile(a).value_or(""), std::string("bin\0ary\r\n", 10));
  auto info = Stat(a);
  ASSERT_TRUE(info);
  EXPECT_EQ(info->size, 10);
  EXPECT_FALSE(info->isDir);
  EXPECT_GT(info->mtimeNanos, 1'500'000'000'000'000'000);

  fs::path b = tmp.Path("sub/b.txt");
  ASSERT_FALSE(WriteFile(b, "old"));
  ASSERT_FALSE(Rename(a, b));  // replaces an existing file
  EXPECT_EQ(ReadFile(b).value_or("").size(), 10u);
  auto names = ReadDirNames(b.parent_path());
  ASSERT_TRUE(names);
  EXPECT_EQ(names->size(), 2u);  // b.txt and dir
  ASSERT_FALSE(Remove(b));
  EXPECT_TRUE(Is(Remove(b), ErrNotExist));
}

TEST(Files, ErrorsNameTheOperationAndPathAndKeepTheCode) {
  TempDir tmp;
  std::string missing = PathToUtf8(tmp.Path("missing.txt"));
  auto r = ReadFile(PathFromUtf8(missing));
  ASSERT_FALSE(r);
  EXPECT_TRUE(Is(r.error(), ErrNotExist));
  EXPECT_EQ(r.error().message().rfind("open " + PathToUtf8(PathFromUtf8(missing)) + ": ", 0), 0u)
      << r.error().message();
  EXPECT_NE(SysCode(r.error()), 0);
  ASSERT_NE(As<PathError>(r.error()), nullptr);

  Error renameErr = Rename(PathFromUtf8(missing), tmp.Path("x"));
  ASSERT_NE(As<LinkError>(renameErr), nullptr);
  EXPECT_TRUE(Is(renameErr, ErrNotExist));
}

TEST(Files, AtomicWriteLeavesNoTemporaryFiles) {
  TempDir tmp;
  fs::path target = tmp.Path("settings.txt");
  ASSERT_FALSE(WriteFileAtomic(target, "one"));
  ASSERT_FALSE(WriteFileAtomic(target, "two"));
  EXPECT_EQ(ReadFile(target).value_or(""), "two");
  // A folder in the way: the write fails and nothing is left behind.
  fs::path blocked = tmp.Path("blocked");
  ASSERT_FALSE(MkdirAll(blocked / "inside"));
  EXPECT_TRUE(WriteFileAtomic(blocked, "x"));
  auto names = ReadDirNames(tmp.Root());
  ASSERT_TRUE(names);
  EXPECT_EQ(names->size(), 2u);
}

TEST(Files, RenameRetryStopsOnCancellation) {
  TempDir tmp;
  auto [ctx, cancel] = WithCancel(Background());
  cancel();
  Error err = RenameRetry(ctx, tmp.Path("none"), tmp.Path("x"), 40, std::chrono::seconds(1));
  EXPECT_EQ(err, Canceled);
}

}  // namespace
}  // namespace hm
