/*
 * Exercises how the launcher decides to replace its own executable and how it limits repeated
 * tries at one build. The first tests cover the decision from version, url and digest, and the
 * digest of the running program that it is compared with. The fixture tests then drive the attempt
 * record through noting, forgetting and reconciling, with LOCALAPPDATA pointed at a temporary
 * folder so that the config loaded there is the test's own.
 */
#include <gtest/gtest.h>

#include "base/strings.h"
#include "config/config.h"
#include "fetch/fetch.h"
#include "platform/process.h"
#include "selfupdate/selfupdate.h"
#include "support/scoped_env.h"
#include "support/tempdir.h"

namespace hm::selfupdate {
namespace {

// 64 hex digits is the length of a SHA-256; the two differ so that one can stand for another
// build.
const std::string kA(64, 'a');
const std::string kB(64, 'b');

TEST(Decide, DigestDecidesWhenKnownElseVersion) {
  struct Case {
    const char* what;
    std::string version, url, sha, current, own;
    bool update;
  } cases[] = {
      {"same digest, other case", "9.0.0", "https://h/l.exe", kA, "1.0.0", ToUpper(kA), false},
      {"other digest, lower version", "1.0.0", "https://h/l.exe", kA, "2.0.0", kB, true},
      {"own digest unknown, same version", "1.5.0", "https://h/l.exe", kA, "1.5.0", "", false},
      {"own digest unknown, higher version", "1.5.1", "https://h/l.exe", kA, "1.5.0", "", true},
      {"no url", "9.0.0", "", kA, "1.0.0", kB, false},
      {"no version", "", "https://h/l.exe", kA, "1.0.0", kB, false},
  };
  for (const auto& c : cases) {
    // With both digests known, the versions are ignored: 9.0.0 over 1.0.0 is refused when the
    // digests match apart from case, and 1.0.0 over 2.0.0 is taken when they differ. Only an empty
    // own digest makes the versions count.
    auto u = decide(c.version, c.url, c.sha, c.current, c.own);
    EXPECT_EQ(u.has_value(), c.update) << c.what;
    if (u) {
      EXPECT_EQ(u->Version, c.version);
      EXPECT_EQ(u->URL, c.url);
      EXPECT_EQ(u->SHA256, c.sha);
    }
  }
}

TEST(CheckBlock, RefusesABuildWithoutAProperDigest) {
  auto none = CheckBlock("", "https://h/l.exe", kA, "1.0.0");
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
  // Forty digits is too short for a SHA-256, so on Windows this is an error, unlike the empty
  // version above, which is a plain "no update".
  auto r = CheckBlock("2.0.0", "https://h/l.exe", std::string(40, 'a'), "1.0.0");
#ifdef _WIN32
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(),
            "launcher update 2.0.0 has no sha256; refusing to replace the executable");
  auto own = SelfSHA();
  ASSERT_TRUE(own);
  auto same = CheckBlock("2.0.0", "https://h/l.exe", ToUpper(*own), "1.0.0");
  ASSERT_TRUE(same);
  EXPECT_FALSE(*same);
  // 0.1.0 is below the running 1.0.0, yet the differing digest alone makes it an update.
  auto other = CheckBlock("0.1.0", "https://h/l.exe", kB, "1.0.0");
  ASSERT_TRUE(other);
  EXPECT_TRUE(*other);
#else
  // The native test program is no ".exe": it never replaces itself.
  ASSERT_TRUE(r);
  EXPECT_FALSE(*r);
#endif
}

TEST(SelfSHA, IsTheExecutablesDigest) {
  auto exe = platform::ExecutablePath();
  ASSERT_TRUE(exe);
  auto want = fetch::FileSHA256(PathFromUtf8(*exe));
  ASSERT_TRUE(want);
  auto got = SelfSHA();
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, want->hex);
  EXPECT_EQ(*SelfSHA(), *got);
}

class Attempts : public ::testing::Test {
 protected:
  testsupport::TempDir tmp;
  // Must stay below tmp: its initializer reads tmp.Root(), and members are destroyed in reverse,
  // so this goes before the folder does.
  testsupport::ScopedEnv env{"LOCALAPPDATA", PathToUtf8(tmp.Root())};
  config::Config cfg;

  config::SelfUpdate Record() {
    return cfg.Read([](const config::Data& d) { return d.SelfUpdate; });
  }
  // Loads the config anew, so it shows what reached the disk, while Record() shows what cfg holds
  // in memory.
  config::SelfUpdate Saved() {
    auto loaded = config::Load();
    EXPECT_TRUE(loaded);
    return loaded ? (*loaded)->Read([](const config::Data& d) { return d.SelfUpdate; })
                  : config::SelfUpdate{};
  }
};

TEST_F(Attempts, TwoAttemptsAtOneDigestAreTheLimit) {
  EXPECT_TRUE(ShouldApply(&cfg, kA));
  NoteAttempt(&cfg, kA);
  EXPECT_TRUE(ShouldApply(&cfg, kA));
  NoteAttempt(&cfg, kA);
  EXPECT_FALSE(ShouldApply(&cfg, kA));
  EXPECT_TRUE(ShouldApply(&cfg, kB));
  // With no config or no digest there is nothing to count against, so the attempt is allowed even
  // though kA is used up.
  EXPECT_TRUE(ShouldApply(nullptr, kA));
  EXPECT_TRUE(ShouldApply(&cfg, ""));
  config::SelfUpdate saved = Saved();
  EXPECT_EQ(saved.Target, kA);
  EXPECT_EQ(saved.Attempts, 2);
  EXPECT_GT(saved.At, 0);

  // A newly published build starts a fresh record.
  NoteAttempt(&cfg, kB);
  EXPECT_EQ(Record().Target, kB);
  EXPECT_EQ(Record().Attempts, 1);
}

TEST_F(Attempts, ForgetTakesBackOneAttemptAndClearsAtZero) {
  NoteAttempt(&cfg, kA);
  NoteAttempt(&cfg, kA);
  ForgetAttempt(&cfg, kA);
  EXPECT_EQ(Record().Attempts, 1);
  ForgetAttempt(&cfg, kB);  // another digest: untouched
  EXPECT_EQ(Record().Attempts, 1);
  // The count goes from 1 to 0 here, which also empties the target and the time, in memory and on
  // disk.
  ForgetAttempt(&cfg, kA);
  config::SelfUpdate cleared = Record();
  EXPECT_EQ(cleared.Target, "");
  EXPECT_EQ(cleared.Attempts, 0);
  EXPECT_EQ(cleared.At, 0);
  EXPECT_EQ(Saved().Target, "");
}

TEST_F(Attempts, ReconcileClearsTheRecordOnceTheTargetRuns) {
  auto own = SelfSHA();
  ASSERT_TRUE(own);
  struct Case {
    const char* what;
    // Holds either a digest or a version; the rows cover both forms.
    std::string target;
    bool cleared;
  } cases[] = {
      {"running build is the target", ToUpper(*own), true},
      {"another build is the target", kB, false},
      {"target version reached", "1.4.0", true},
      {"target version equal", "1.5.0", true},
      {"target version not reached", "1.6.0", false},
  };
  for (const auto& c : cases) {
    // Each row writes a full record first, so a clearing in one row can't carry over to the next.
    cfg.Update(
        [&](config::Data& d) { d.SelfUpdate = {.Target = c.target, .Attempts = 1, .At = 5}; });
    Reconcile(&cfg, "1.5.0");
    EXPECT_EQ(Record().Target.empty(), c.cleared) << c.what;
  }
}

}  // namespace
}  // namespace hm::selfupdate
