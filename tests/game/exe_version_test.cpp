#include <gtest/gtest.h>

#include "base/files.h"
#include "game/game.h"
#include "game/test_env.h"
#include "platform/exeversion.h"
#include "support/tempdir.h"

namespace hm::game {
namespace {

// Expected versions as windres prints the resources; the Linux build reads
// them with its own PE reader, the Windows build (under Wine) with the Win32 calls.
TEST(ExeVersion, RealVersionResources) {
  const std::pair<std::string, const char*> cases[] = {
      {FixturePath("HM_WINE_PE_DIR", "regedit.exe"), "5.2.3790.0"},
      {FixturePath("HM_WINE_PE_DIR", "explorer.exe"), "6.1.7601.17567"},
      {FixturePath("HM_WINE_PE_DIR", "comctl32.dll"), "5.81.4704.1100"},
      {FixturePath("HM_GAME_FIXTURES", "versioned/SkyrimSE.exe"), "1.6.1170.0"},
  };
  ScopedEnv noOverride(std::string(kEnvGameVersion), std::nullopt);
  for (const auto& [path, want] : cases) {
    auto v = ExeVersion(path);
    ASSERT_TRUE(v) << path << ": " << v.error().message();
    EXPECT_EQ(*v, want) << path;
  }
}

TEST(ExeVersion, NoVersionResourceUsesOverride) {
  testsupport::TempDir dir;
  std::string text = PathToUtf8(dir.Path("SkyrimSE.exe"));
  ASSERT_FALSE(WriteFile(PathFromUtf8(text), "not a program"));
  const std::string files[] = {
      FixturePath("HM_WINE_PE_DIR", "notepad.exe"),
      FixturePath("HM_GAME_FIXTURES", "plain/SkyrimSE.exe"),
      text,
      PathToUtf8(dir.Path("missing.exe")),
  };
  for (const auto& f : files) {
    {
      ScopedEnv unset(std::string(kEnvGameVersion), std::nullopt);
      auto v = ExeVersion(f);
      ASSERT_FALSE(v) << f;
      EXPECT_EQ(v.error().message(), "no version info") << f;
    }
    {
      ScopedEnv empty(std::string(kEnvGameVersion), "");
      EXPECT_FALSE(ExeVersion(f)) << f;
    }
    ScopedEnv set(std::string(kEnvGameVersion), "1.5.97.0");
    auto v = ExeVersion(f);
    ASSERT_TRUE(v) << f;
    EXPECT_EQ(*v, "1.5.97.0");
  }
  // A real version wins over the override.
  ScopedEnv set(std::string(kEnvGameVersion), "1.5.97.0");
  EXPECT_EQ(ExeVersion(FixturePath("HM_GAME_FIXTURES", "versioned/SkyrimSE.exe")).value_or(""),
            "1.6.1170.0");
}

// Truncated and damaged copies of a versioned executable: every read ends in
// either the right version or an error, never a crash.
TEST(ExeVersion, MalformedFilesNeverCrash) {
  auto good = ReadFile(PathFromUtf8(FixturePath("HM_GAME_FIXTURES", "versioned/SkyrimSE.exe")));
  ASSERT_TRUE(good);
  testsupport::TempDir dir;
  fs::path p = dir.Path("damaged.exe");
  // A damaged byte may change the version itself, so only truncation checks the value.
  auto check = [&](std::string_view bytes, bool truncated) {
    ASSERT_FALSE(WriteFile(p, bytes));
    auto v = platform::ReadFileVersion(PathToUtf8(p));
    if (v && truncated) {
      EXPECT_EQ(*v, (platform::FileVersion{1, 6, 1170, 0}));
    }
  };
  int errors = 0;
  for (size_t n = 0; n < good->size(); n += 61) {
    check(std::string_view(*good).substr(0, n), true);
    errors += !platform::ReadFileVersion(PathToUtf8(p));
  }
  EXPECT_GT(errors, 0);
#ifndef _WIN32
  // Damage every header and table field in turn (Windows would reject many of
  // these files before reading them, so only the Linux reader is asked).
  for (size_t at = 0; at < 768 && at < good->size(); ++at) {
    std::string bad = *good;
    bad[at] = static_cast<char>(at % 2 ? 0xff : 0x00);
    check(bad, false);
  }
  // The resource section too.
  for (size_t at = 768; at < good->size(); at += 37) {
    std::string bad = *good;
    bad[at] = static_cast<char>(0xff);
    check(bad, false);
  }
#endif
}

}  // namespace
}  // namespace hm::game
