// Replace against the real file system (and, under Wine, a file held open
// without sharing).
#include <gtest/gtest.h>

#include "base/files.h"
#include "fetch/fetch.h"
#include "support/error_matchers.h"
#include "support/tempdir.h"

#ifdef _WIN32
#include <windows.h>
#endif

using hm::testsupport::ErrorIs;

namespace hm::fetch {
namespace {

using namespace std::chrono_literals;

// Moves a finished source file over a destination with Replace and checks both sides afterwards:
// what the destination holds and that the source is gone, even after a failure. Short waits are
// set before each test and the defaults restored after it, since the timings are shared by the
// process. The test without the fixture covers IsDiskFull and IsLocked, which sort errors by code
// or by message text.
class ReplaceTest : public ::testing::Test {
 protected:
  void SetUp() override { SetTimings({.retryUnit = 5ms, .replaceUnit = 1ms}); }
  void TearDown() override { SetTimings({}); }
  testsupport::TempDir dir;
};

TEST_F(ReplaceTest, MovesOverAnExistingAndAReadOnlyFile) {
  fs::path src = dir.Path("new.part"), dest = dir.Path("a.dll");
  ASSERT_FALSE(WriteFile(src, "new"));
  ASSERT_FALSE(WriteFile(dest, "old"));
  // Write permission is taken from the old file, so Replace must cope with a read-only destination
  // as well as an existing one.
  fs::permissions(dest, fs::perms::owner_read);
  Error err = Replace(src, dest);
  ASSERT_FALSE(err) << err.message();
  EXPECT_EQ(*ReadFile(dest), "new");
  EXPECT_FALSE(Stat(src));
  EXPECT_FALSE(Stat(dir.Path("a.dll.bak")));
}

TEST_F(ReplaceTest, AFolderInTheWayFailsAndTheSourceIsGone) {
  fs::path src = dir.Path("new.part"), dest = dir.Path("Data");
  ASSERT_FALSE(WriteFile(src, "new"));
  ASSERT_FALSE(MkdirAll(dest));
  Error err = Replace(src, dest);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.message(), "replace Data: a folder of that name is in the way");
  EXPECT_FALSE(Stat(src));
  EXPECT_TRUE(Stat(dest)->isDir);
}

TEST_F(ReplaceTest, AMissingSourceIsAReplaceError) {
  Error err = Replace(dir.Path("gone.part"), dir.Path("x.esp"));
  ASSERT_TRUE(err);
  // rfind with position 0 tests for a prefix. What follows it is the system's own text and varies.
  EXPECT_EQ(err.message().rfind("replace x.esp: ", 0), 0u) << err.message();
  EXPECT_THAT(err, ErrorIs(ErrNotExist));
}

// Both functions accept a system code or a known sentence, which may stand inside a longer
// message, as after "write x: " here. Codes 5 and 2 make sure that not every failure is taken for
// a full disk or a locked file.
TEST(DiskFullTest, RecognisesCodesAndTexts) {
  EXPECT_TRUE(IsDiskFull(ErrnoError(28)));
  EXPECT_TRUE(IsDiskFull(MakeError(SysError{112, true})));
  EXPECT_TRUE(IsDiskFull(MakeError(SysError{39, true})));
  EXPECT_TRUE(IsDiskFull(NewError("write x: There is not enough space on the disk.")));
  EXPECT_FALSE(IsDiskFull(MakeError(SysError{5, true})));
  EXPECT_TRUE(IsLocked(MakeError(SysError{32, true})));
  EXPECT_TRUE(IsLocked(MakeError(SysError{33, true})));
  EXPECT_TRUE(IsLocked(ErrnoError(13)));
  EXPECT_TRUE(IsLocked(
      NewError("The process cannot access the file because it is being used by another process.")));
  EXPECT_FALSE(IsLocked(ErrnoError(2)));
}

#ifdef _WIN32
TEST_F(ReplaceTest, AFileHeldOpenWithoutSharingKeepsItsContent) {
  fs::path src = dir.Path("new.part"), dest = dir.Path("SkyrimSE.dll");
  ASSERT_FALSE(WriteFile(src, "new"));
  ASSERT_FALSE(WriteFile(dest, "old"));
  // A share mode of 0 refuses every other open of the file until the handle is closed, so Replace
  // cannot move anything over it.
  HANDLE h = CreateFileW(dest.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  Error err = Replace(src, dest);
  // Closed before the checks: ReadFile below could not open the file otherwise, and a failing
  // ASSERT would return with the handle still open.
  CloseHandle(h);
  ASSERT_TRUE(err);
  EXPECT_THAT(err, ErrorIs(ErrFileInUse));
  EXPECT_EQ(err.message(),
            "SkyrimSE.dll is open in another program (antivirus, or Skyrim itself): the file is "
            "in use by another program");
  EXPECT_EQ(*ReadFile(dest), "old");
  EXPECT_FALSE(Stat(src));
  EXPECT_FALSE(Stat(dir.Path("SkyrimSE.dll.bak")));
}
#endif

}  // namespace
}  // namespace hm::fetch
