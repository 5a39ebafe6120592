/*
 * Looks up string values with RegistryString in Wine prefixes and compares them as UTF-8, or
 * expects ErrNotExist where there is no string to return. The fixture tests read one prepared
 * prefix; the plain tests, built only off Windows, lay out a small one of their own in a temporary
 * folder. WINEPREFIX and HOME tell the lookup where to read, so each ScopedEnv stands before the
 * call and lives until the test ends.
 */
#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include "base/oserror.h"
#include "game/test_env.h"
#include "platform/registry.h"
#include "support/error_matchers.h"
#include "support/tempdir.h"

using hm::testsupport::ErrorIs;

namespace hm::platform {
namespace {

using game::ScopedEnv;

// The values registry_prefix.sh wrote with Wine's reg.exe. Linux reads the
// prefix's .reg files; Windows (the test runs inside that prefix) asks Wine.
class RegistryTest : public ::testing::Test {
 protected:
#ifndef _WIN32
  ScopedEnv prefix_{"WINEPREFIX", game::FixturePath("HM_REGISTRY_PREFIX")};
#endif
};

TEST_F(RegistryTest, ReadsValuesWrittenByWine) {
  struct Case {
    RegistryRoot root;
    const char* key;
    const char* name;
    const char* want;
  };
  // The rows cover a trailing backslash, key and value names in another case, quotes and
  // backslashes inside a value, and text beyond ASCII. The last character is U+1D11E, which takes
  // a surrogate pair in UTF-16. Its literal is split before "code" because c is a hex digit and
  // would be read into \xaf.
  const Case cases[] = {
      {RegistryRoot::LocalMachine,
       "SOFTWARE\\WOW6432Node\\Bethesda Softworks\\Skyrim Special Edition", "Installed Path",
       "C:\\Games\\Skyrim Special Edition\\"},
      {RegistryRoot::LocalMachine, "SOFTWARE\\WOW6432Node\\Valve\\Steam", "InstallPath",
       "C:\\Program Files (x86)\\Steam"},
      {RegistryRoot::CurrentUser, "Software\\Valve\\Steam", "SteamPath",
       "c:/program files (x86)/steam"},
      {RegistryRoot::CurrentUser, "software\\valve\\STEAM", "steampath",
       "c:/program files (x86)/steam"},
      {RegistryRoot::CurrentUser, "Software\\Valve\\Steam", "Quoted",
       "say \"hi\" \\\\server\\share"},
      {RegistryRoot::CurrentUser, "Software\\Valve\\Steam", "Unicode",
       "Skyrim \xc3\x9cn\xc3\xaf"
       "code \xe2\x9c\x93 \xf0\x9d\x84\x9e"},
  };
  for (const auto& c : cases) {
    auto v = RegistryString(c.root, c.key, c.name);
    ASSERT_TRUE(v) << c.key << " " << c.name << ": " << v.error().message();
    EXPECT_EQ(*v, c.want) << c.key << " " << c.name;
  }
}

TEST_F(RegistryTest, AbsentOrNonStringValues) {
  struct Case {
    RegistryRoot root;
    const char* key;
    const char* name;
  };
  // The last row asks CurrentUser for a key that exists under LocalMachine, so mixing up the two
  // roots would show.
  const Case cases[] = {
      {RegistryRoot::CurrentUser, "Software\\Valve\\Steam", "Number"},  // a DWORD
      {RegistryRoot::CurrentUser, "Software\\Valve\\Steam", "Missing"},
      {RegistryRoot::CurrentUser, "Software\\Valve\\Nothing", "SteamPath"},
      {RegistryRoot::CurrentUser, "SOFTWARE\\WOW6432Node\\Valve\\Steam", "InstallPath"},
  };
  for (const auto& c : cases) {
    auto v = RegistryString(c.root, c.key, c.name);
    ASSERT_FALSE(v) << c.key << " " << c.name;
    EXPECT_THAT(v, ErrorIs(ErrNotExist));
  }
}

#ifndef _WIN32
TEST(Registry, MissingPrefixReadsAsNoValues) {
  testsupport::TempDir dir;
  ScopedEnv prefix("WINEPREFIX", PathToUtf8(dir.Path("no-prefix")));
  auto v = RegistryString(RegistryRoot::CurrentUser, "Software\\Valve\\Steam", "SteamPath");
  ASSERT_FALSE(v);
  EXPECT_THAT(v, ErrorIs(ErrNotExist));
}

// What is no regular file reads as no values, at once.
TEST(Registry, APrefixWithSpecialFilesReadsAsNoValues) {
  testsupport::TempDir dir;
  ScopedEnv prefix("WINEPREFIX", PathToUtf8(dir.Root()));
  // Opening a FIFO for reading blocks until a writer appears, so a lookup that opens it without
  // checking the file type would hang here.
  ASSERT_EQ(mkfifo(dir.Path("user.reg").c_str(), 0600), 0);
  // /dev/zero never ends, so reading it whole would not finish.
  fs::create_symlink("/dev/zero", dir.Path("system.reg"));
  for (RegistryRoot root : {RegistryRoot::CurrentUser, RegistryRoot::LocalMachine}) {
    auto v = RegistryString(root, "Software\\Valve\\Steam", "SteamPath");
    ASSERT_FALSE(v);
    EXPECT_THAT(v, ErrorIs(ErrNotExist));
  }
}

TEST(Registry, HomeWineWhenNoPrefixIsNamed) {
  testsupport::TempDir dir;
  ScopedEnv prefix("WINEPREFIX", std::nullopt);
  ScopedEnv home("HOME", PathToUtf8(dir.Root()));
  fs::create_directories(dir.Path(".wine"));
  // The file text holds doubled backslashes in the key, as Wine escapes them, while the lookup
  // below passes single ones.
  ASSERT_FALSE(WriteFile(dir.Path(".wine/user.reg"),
                         "WINE REGISTRY Version 2\n\n[Software\\\\Valve\\\\Steam] 1\n"
                         "#time=1\n\"SteamPath\"=\"/home/x/.steam\"\n"));
  auto v = RegistryString(RegistryRoot::CurrentUser, "Software\\Valve\\Steam", "SteamPath");
  ASSERT_TRUE(v);
  EXPECT_EQ(*v, "/home/x/.steam");
}
#endif

}  // namespace
}  // namespace hm::platform
