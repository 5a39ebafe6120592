/*
 * Checks how a downloaded archive is found in a folder, by a single look with findArchiveNamed and
 * by repeated looks with watchFor. File age decides many results, so Put writes files with a
 * chosen modification time, and Watch builds the options the watching tests share. Those tests run
 * on the real clock, with helper threads that send a pick or cancel, and their time bounds tell
 * which event ended the watch.
 */
#include <gtest/gtest.h>

#include <thread>

#include "base/files.h"
#include "fixtures.h"
#include "skse/internal.h"
#include "support/error_matchers.h"

using hm::testsupport::ErrorIs;

namespace hm::skse {
namespace {

using namespace std::chrono_literals;
using hm::testsupport::TempDir;

constexpr const char* kArchive = "skse64_2_02_06.7z";

// Creates a file whose modification time lies `age` in the past.
void Put(const TempDir& dir, const std::string& name, std::chrono::seconds age) {
  fs::path p = dir.Path(name);
  ASSERT_FALSE(WriteFile(p, "7z"));
  // The time is set after the write, since writing would reset it to now.
  fs::last_write_time(p, fs::file_time_type::clock::now() - age);
}

TEST(FindArchive, PicksTheExactNameElseTheNewestCopy) {
  // An empty want means no match. The exact name wins in either case of letters and whatever its
  // age against a copy; failing that, the newest " (n)" copy is taken. Ages of 0 and 1 second fall
  // below the three-second minimum, so such a file counts as absent and an older match can still
  // win.
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, int>> files;  // name, age in seconds
    std::string want;
  } cases[] = {
      {"exact name", {{kArchive, 10}}, kArchive},
      {"capitals", {{"SKSE64_2_02_06.7Z", 10}}, "SKSE64_2_02_06.7Z"},
      {"browser copy", {{"skse64_2_02_06 (1).7z", 10}}, "skse64_2_02_06 (1).7z"},
      {"the exact name beats a newer copy",
       {{kArchive, 3600}, {"skse64_2_02_06 (1).7z", 10}},
       kArchive},
      {"the exact name beats an older copy",
       {{kArchive, 10}, {"skse64_2_02_06 (1).7z", 60}},
       kArchive},
      {"the newer of two copies",
       {{"skse64_2_02_06 (1).7z", 60}, {"skse64_2_02_06 (2).7z", 10}},
       "skse64_2_02_06 (2).7z"},
      {"too fresh", {{kArchive, 1}}, ""},
      {"fresh copy passed over", {{kArchive, 60}, {"skse64_2_02_06 (1).7z", 0}}, kArchive},
      {"unfinished downloads",
       {{"skse64_2_02_06.7z.part", 10}, {"skse64_2_02_06.7z.crdownload", 10}},
       ""},
      {"other stem", {{"skse64_2_00_20.7z", 10}}, ""},
      {"look-alike", {{"skse64_2_02_06_totally_legit.7z", 10}}, ""},
      {"look-alike copy", {{"skse64_2_02_06 (1) x.7z", 10}, {"skse64_2_02_06 ().7z", 10}}, ""},
      {"not 7z", {{"skse64_2_02_06.zip", 10}}, ""},
  };
  for (const auto& c : cases) {
    TempDir dir;
    for (const auto& [name, age] : c.files) Put(dir, name, std::chrono::seconds(age));
    // A match is returned as a full path in the file's own spelling, so the capitals case expects
    // capitals back.
    std::string want = c.want.empty() ? "" : PathToUtf8(dir.Path(c.want));
    EXPECT_EQ(findArchiveNamed(PathToUtf8(dir.Root()), kArchive), want) << c.what;
  }
}

TEST(FindArchive, IgnoresFoldersAndBadInput) {
  TempDir dir;
  EXPECT_EQ(findArchiveNamed("", kArchive), "");
  EXPECT_EQ(findArchiveNamed(PathToUtf8(dir.Root()), ""), "");
  EXPECT_EQ(findArchiveNamed(PathToUtf8(dir.Path("missing")), kArchive), "");
  // A folder bearing the archive's exact name must not match. It is aged to 60 seconds so that
  // freshness cannot be the reason it is refused.
  ASSERT_FALSE(MkdirAll(dir.Path(kArchive)));
  std::error_code ec;
  fs::last_write_time(dir.Path(kArchive), fs::file_time_type::clock::now() - 60s, ec);
  if (ec) GTEST_SKIP() << "cannot age a folder here: " << ec.message();
  EXPECT_EQ(findArchiveNamed(PathToUtf8(dir.Root()), kArchive), "");
}

WatchOptions Watch(const TempDir& dir, OneSlotQueue<std::string>* picked = nullptr,
                   Duration timeout = 15min) {
  // The 15 minute default lies far beyond what these tests take, so only a test that passes its
  // own timeout can run into it.
  return {.folder = PathToUtf8(dir.Root()),
          .archiveName = kArchive,
          .timeout = timeout,
          .tick = 2s,
          .picked = picked};
}

TEST(Watch, WaitsUntilAFreshArchiveIsThreeSecondsOld) {
  TempDir dir;
  Put(dir, kArchive, 1s);
  auto start = Clock::now();
  auto found = watchFor(Background(), Watch(dir));
  ASSERT_TRUE(found) << found.error().message();
  EXPECT_EQ(*found, PathToUtf8(dir.Path(kArchive)));
  // The first tick (2 s: the file is 3 s old) finds it, not earlier.
  EXPECT_GE(Clock::now() - start, 1900ms);
  // The limit leaves room for a second tick at 4 s, should the first one come just before the file
  // is old enough.
  EXPECT_LT(Clock::now() - start, 5s);
}

TEST(Watch, APickedArchiveIsTakenAtOnce) {
  TempDir dir;
  OneSlotQueue<std::string> picked;
  // The empty pick must not come back as a path: the watch goes on and returns the second pick,
  // unchanged, though no such file was created.
  std::thread sender([&] {
    std::this_thread::sleep_for(100ms);
    picked.Send("");  // an empty pick counts as a tick
    std::this_thread::sleep_for(100ms);
    picked.Send("C:/somewhere/skse.7z");
  });
  auto start = Clock::now();
  auto got = watchFor(Background(), Watch(dir, &picked));
  sender.join();
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ(*got, "C:/somewhere/skse.7z");
  // Ending before the first 2 s tick shows that the pick itself woke the watch.
  EXPECT_LT(Clock::now() - start, 1500ms);
}

TEST(Watch, CancellingEndsTheWatchAtOnce) {
  TempDir dir;
  OneSlotQueue<std::string> picked;
  auto [ctx, cancel] = WithCancel(Background());
  // The init-capture copies the structured binding into an ordinary variable, because not every
  // compiler lets a lambda capture the binding itself.
  std::thread canceller([&, cancel = cancel] {
    std::this_thread::sleep_for(200ms);
    cancel();
  });
  auto start = Clock::now();
  auto got = watchFor(ctx, Watch(dir, &picked));
  canceller.join();
  ASSERT_FALSE(got);
  EXPECT_THAT(got, ErrorIs(Canceled));
  EXPECT_LT(Clock::now() - start, 1s);
}

TEST(Watch, GivesUpAfterTheTimeout) {
  TempDir dir;
  // The timeout is shorter than one tick. The error names both the archive and the folder, so the
  // player can tell what was expected where.
  auto got = watchFor(Background(), Watch(dir, nullptr, 300ms));
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message(),
            "SKSE archive skse64_2_02_06.7z did not appear in " + PathToUtf8(dir.Root()));
}

}  // namespace
}  // namespace hm::skse
