#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "base/files.h"
#include "base/timeutil.h"
#include "fetch/fetch.h"
#include "fixtures.h"
#include "progress/progress.h"
#include "skse/skse.h"
#include "support/error_matchers.h"
#include "support/http_server.h"
#include "support/scoped_env.h"
#include "support/small_disk.h"

using hm::testsupport::ErrorIs;

namespace hm::skse {
namespace {

using namespace std::chrono_literals;
using hm::testsupport::Fixtures;
using hm::testsupport::ScopedEnv;
using hm::testsupport::Slurp;
using hm::testsupport::TempDir;

// Comes back from Ensure when the player was asked, which lets a test tell that ending from a real
// failure.
const Error ErrAsked = NewError("asked the player");

class EnsureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fetch::SetTimings({.retryUnit = 10ms, .replaceUnit = 10ms});
    ASSERT_FALSE(server.Start());
    server.Serve("/skse.7z", {.file = PathFromUtf8(Fixtures("lzma2-solid.7z"))});
    auto digest = fetch::FileSHA256(PathFromUtf8(Fixtures("lzma2-solid.7z")));
    ASSERT_TRUE(digest);
    archiveSHA = digest->hex;
    ASSERT_FALSE(MkdirAll(PathFromUtf8(downloads)));
    opts.SKSE = {.version = "2.2.6",
                 .dll = "skse64_1_6_1170.dll",
                 .loader = "skse64_loader.exe",
                 .archiveName = "skse64_2_02_06.7z",
                 .downloadPage = "https://skse.example/"};
    opts.DownloadsDir = downloads;
    opts.FetchDir = fetchDir;
    opts.Reporter = &reporter;
    opts.Ask = [this](const std::string& page, const std::string& name) {
      asked.push_back(page + " " + name);
      return askResult;
    };
    opts.Confirm = [this](const Candidate& c) -> Result<bool> {
      offered.push_back(c);
      if (confirmResult) return confirmResult;
      return confirmAnswer;
    };
  }

  // Puts an archive into the Downloads folder as a finished download.
  void Download(const std::string& fixture, const std::string& name) {
    fs::path p = PathFromUtf8(downloads + "/" + name);
    fs::copy_file(PathFromUtf8(Fixtures(fixture)), p);
    fs::last_write_time(p, fs::file_time_type::clock::now() - 10s);
  }
  bool LoaderInstalled() { return fs::exists(PathFromUtf8(game + "/skse64_loader.exe")); }
  // Collects the non-empty details in order and folds neighbouring repeats: a, a, b, a becomes a,
  // b, a.
  std::vector<std::string> Details() {
    std::vector<std::string> out;
    for (const auto& e : events)
      if (!e.Detail.empty() && (out.empty() || out.back() != e.Detail)) out.push_back(e.Detail);
    return out;
  }

  TempDir root;
  std::string fetchDir = PathToUtf8(root.Path("data/downloads"));
  std::string game = PathToUtf8(root.Path("game"));
  std::string downloads = PathToUtf8(root.Path("Downloads"));
  testsupport::HTTPServer server;
  std::string archiveSHA;
  std::vector<progress::Event> events;
  progress::Reporter reporter{
      std::make_shared<progress::Func>([this](const progress::Event& e) { events.push_back(e); }),
      0ms};
  std::vector<std::string> asked;
  Error askResult = ErrAsked;
  std::vector<Candidate> offered;
  bool confirmAnswer = true;
  Error confirmResult;
  Options opts;
};

TEST_F(EnsureTest, InstalledBuildNeedsNothing) {
  ASSERT_FALSE(MkdirAll(PathFromUtf8(game)));
  ASSERT_FALSE(WriteFile(PathFromUtf8(game + "/skse64_loader.exe"), "x"));
  ASSERT_FALSE(WriteFile(PathFromUtf8(game + "/skse64_1_6_1170.dll"), "x"));
  EXPECT_TRUE(Installed(game, opts.SKSE));
  EXPECT_FALSE(Ensure(Background(), game, opts));
  EXPECT_TRUE(events.empty());
  // Seen from the game folder this path leads back to the very loader written above, yet a loader
  // name with folders in it does not count as installed.
  EXPECT_FALSE(
      Installed(game, {.dll = "skse64_1_6_1170.dll", .loader = "../game/skse64_loader.exe"}));
}

TEST_F(EnsureTest, EntryWithoutLoaderOrDllIsUnusable) {
  opts.SKSE.loader = "";
  EXPECT_EQ(Ensure(Background(), game, opts).message(), "manifest has no usable SKSE entry");
}

TEST_F(EnsureTest, VerifiedDirectURLIsDownloadedAndInstalled) {
  opts.SKSE.directUrl = server.URL() + "/skse.7z";
  opts.SKSE.sha256 = archiveSHA;
  opts.SKSE.archiveName = "../skse64_2_02_06.7z";
  ASSERT_FALSE(Ensure(Background(), game, opts));
  EXPECT_TRUE(LoaderInstalled());
  EXPECT_TRUE(asked.empty());
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.front().Message, "SKSE64 2.2.6 has to be installed once");
  EXPECT_EQ(Details().front(), "downloading " + opts.SKSE.directUrl);
  // Left in the launcher's own folder, under the archive's plain name.
  EXPECT_TRUE(Slurp(fetchDir + "/skse64_2_02_06.7z") == Slurp(Fixtures("lzma2-solid.7z")));
}

// An endless body from the direct URL stops at the bound (the manifest's size
// when given, else kMaxArchiveBytes), is not asked for again, and leaves
// nothing; the player is asked instead. On a tmpfs of its own (root only)
// the peak use of the download folder is sampled while it runs.
TEST_F(EnsureTest, EndlessDirectDownloadStopsAtItsBound) {
  opts.SKSE.sha256 = archiveSHA;
  ASSERT_FALSE(MkdirAll(PathFromUtf8(fetchDir)));
  testsupport::SmallDisk disk(PathFromUtf8(fetchDir), 32 << 20);
  struct Case {
    const char* path;
    int64_t size;  // in the manifest
    int64_t bound;
    int requests;  // a wrong size is asked for once more, a body past the bound never
  } cases[] = {{"/endless.7z", 0, kMaxArchiveBytes, 1}, {"/endless-sized.7z", 3 << 20, 3 << 20, 2}};
  for (const Case& c : cases) {
    server.Serve(c.path, {.generatedSize = int64_t{1} << 40,
                          .fill = [](int64_t, char* buf, size_t n) { std::fill_n(buf, n, 'z'); },
                          .contentLength = -1});
    opts.SKSE.directUrl = server.URL() + c.path;
    opts.SKSE.size = c.size;
    asked.clear();
    Error err;
    int64_t peak = disk.PeakWhile([&] { err = Ensure(Background(), game, opts); });
    EXPECT_EQ(err, ErrAsked) << err.message();
    EXPECT_EQ(asked.size(), 1u) << c.path;
    EXPECT_EQ(server.Count(c.path), c.requests) << c.path;
    EXPECT_TRUE(testsupport::FilesUnder(fetchDir).empty()) << c.path;
    if (disk.Mounted()) {
      EXPECT_LE(peak, c.bound + (1 << 20)) << c.path;
      EXPECT_EQ(disk.Used(), 0) << c.path;
      std::printf("endless SKSE download, bound %lld: peak %lld bytes on a 32 MB tmpfs\n",
                  static_cast<long long>(c.bound), static_cast<long long>(peak));
    }
  }
}

TEST_F(EnsureTest, DirectURLWithoutValidDigestIsNeverFetched) {
  opts.SKSE.directUrl = server.URL() + "/skse.7z";
  // Four hex digits instead of the 64 of a SHA-256. Ensure passes over the URL without a request
  // and goes on to ask the player.
  opts.SKSE.sha256 = "1234";
  EXPECT_EQ(Ensure(Background(), game, opts), ErrAsked);
  EXPECT_EQ(server.Count("/skse.7z"), 0);
  EXPECT_EQ(asked, (std::vector<std::string>{"https://skse.example/ skse64_2_02_06.7z"}));
}

TEST_F(EnsureTest, FailedDirectDownloadFallsBackToTheDownloadsFolder) {
  opts.SKSE.directUrl = server.URL() + "/skse.7z";
  // The host serves another file than the one the digest names; the player's
  // download is the right one.
  auto digest = fetch::FileSHA256(PathFromUtf8(Fixtures("bcj2-solid.7z")));
  ASSERT_TRUE(digest);
  opts.SKSE.sha256 = digest->hex;
  Download("bcj2-solid.7z", "skse64_2_02_06 (1).7z");
  ASSERT_FALSE(Ensure(Background(), game, opts));
  EXPECT_GT(server.Count("/skse.7z"), 0);
  EXPECT_TRUE(LoaderInstalled());
  EXPECT_TRUE(asked.empty());
}

TEST_F(EnsureTest, ArchiveInDownloadsOfAnotherBuildFailsWithWrongBuild) {
  Download("other-build.7z", "SKSE64_2_02_06.7z");
  Error err = Ensure(Background(), game, opts);
  EXPECT_THAT(err, ErrorIs(ErrWrongBuild));
  EXPECT_TRUE(asked.empty());
}

// With a digest in the manifest, an archive of the right name but other bytes
// is passed over (and said so) until the right one turns up.
TEST_F(EnsureTest, ArchiveNotMatchingTheDigestIsPassedOver) {
  opts.SKSE.sha256 = archiveSHA;  // lzma2-solid.7z's
  Download("lzma2-solid.7z", "skse64_2_02_06 (1).7z");
  Download("bcj2-solid.7z", "skse64_2_02_06.7z");
  fs::last_write_time(PathFromUtf8(downloads + "/skse64_2_02_06 (1).7z"),
                      fs::file_time_type::clock::now() - 60s);  // the older of the two
  // With no error from Ask, Ensure goes on to watch the folder after asking.
  askResult = Error();
  ASSERT_FALSE(Ensure(Background(), game, opts));
  EXPECT_TRUE(LoaderInstalled());
  // One question shows that the refused newer file did not end the run, and that the older one was
  // taken after asking.
  EXPECT_EQ(asked.size(), 1u);
  std::vector<std::string> details = Details();
  std::string refusal = PathToUtf8(PathFromUtf8(downloads) / "skse64_2_02_06.7z") +
                        " is not the SKSE64 archive skse64_2_02_06.7z the server names: its "
                        "SHA-256 differs";
  // Details folds only neighbouring repeats, so a refusal reported again after another detail
  // would make this 2.
  EXPECT_EQ(std::count(details.begin(), details.end(), refusal), 1)
      << ::testing::PrintToString(details);
}

// No digest in the manifest: the archive found is shown to the player (its
// name, size and time) before anything of it is extracted, and installed
// only once they vouch for it; the exact name is offered over a newer
// numbered copy (a drive-by download seconds old).
TEST_F(EnsureTest, WithoutADigestThePlayerConfirmsTheFileFirst) {
  Download("lzma2-solid.7z", "skse64_2_02_06.7z");
  Download("other-build.7z", "skse64_2_02_06 (1).7z");
  fs::path exact = PathFromUtf8(downloads) / "skse64_2_02_06.7z";
  fs::last_write_time(exact, fs::file_time_type::clock::now() - 1h);
  confirmAnswer = false;  // the player does not answer at once
  askResult = Error();
  OneSlotQueue<std::string> picked;
  opts.Picked = &picked;
  std::thread player([&] {
    std::this_thread::sleep_for(300ms);
    EXPECT_FALSE(LoaderInstalled()) << "installed before the player vouched for it";
    // A newer copy turns up while the player looks: it does not take the
    // place of the file shown.
    Download("other-build.7z", "skse64_2_02_06 (2).7z");
    std::this_thread::sleep_for(2500ms);
    picked.Send(PathToUtf8(exact));  // "Install this file"
  });
  Error err = Ensure(Background(), game, opts);
  player.join();
  ASSERT_FALSE(err) << err.message();
  EXPECT_TRUE(LoaderInstalled());
  ASSERT_EQ(offered.size(), 1u);
  EXPECT_EQ(offered[0].Path, PathToUtf8(exact));
  EXPECT_EQ(offered[0].Name, "skse64_2_02_06.7z");
  EXPECT_EQ(offered[0].Size, static_cast<int64_t>(fs::file_size(exact)));
  EXPECT_NEAR(static_cast<double>(offered[0].ModifiedUnixMilli),
              static_cast<double>(NowUnixMilli() - 3'600'000), 60'000);
  EXPECT_TRUE(asked.empty()) << "the confirmation is the SKSE prompt";

  // A refusal from the prompt (no front end) ends it with nothing written.
  TempDir other;
  offered.clear();
  confirmResult = NewError("SKSE is missing and cannot be downloaded without a front end");
  EXPECT_EQ(Ensure(Background(), PathToUtf8(other.Root()), opts), confirmResult);
  EXPECT_EQ(offered.size(), 1u);
  EXPECT_TRUE(testsupport::FilesUnder(PathToUtf8(other.Root())).empty());
}

// A player who says yes at once (the terminal's prompt) gets it installed;
// without any way to ask, a found archive is never installed on a guess.
TEST_F(EnsureTest, WithoutADigestOrAPromptNothingIsInstalledUnpicked) {
  Download("lzma2-solid.7z", "skse64_2_02_06.7z");
  ASSERT_FALSE(Ensure(Background(), game, opts));
  EXPECT_EQ(offered.size(), 1u);
  EXPECT_TRUE(LoaderInstalled());

  TempDir other;
  opts.Confirm = nullptr;
  opts.WaitTimeout = 2500ms;
  askResult = Error();
  Error err = Ensure(Background(), PathToUtf8(other.Root()), opts);
  EXPECT_EQ(err.message(), "SKSE archive skse64_2_02_06.7z did not appear in " + downloads);
  EXPECT_EQ(asked.size(), 1u);
  EXPECT_TRUE(testsupport::FilesUnder(PathToUtf8(other.Root())).empty());
}

TEST_F(EnsureTest, NoDownloadsFolder) {
  opts.DownloadsDir = "";
  EXPECT_EQ(Ensure(Background(), game, opts).message(),
            "no Downloads folder to watch for skse64_2_02_06.7z");
}

TEST_F(EnsureTest, WatchInstallsAPickedArchiveAtOnce) {
  askResult = Error();
  OneSlotQueue<std::string> picked;
  opts.Picked = &picked;
  std::thread player([&] {
    std::this_thread::sleep_for(200ms);
    picked.Send(Fixtures("bcj-nonsolid-plainhdr.7z"));
  });
  auto start = Clock::now();
  Error err = Ensure(Background(), game, opts);
  player.join();
  ASSERT_FALSE(err) << err.message();
  // The pick is sent after 200 ms, which leaves 1.3 s to notice it and install.
  EXPECT_LT(Clock::now() - start, 1500ms);
  EXPECT_TRUE(LoaderInstalled());
  EXPECT_EQ(asked.size(), 1u);
  EXPECT_EQ(Details().front(), "watching " + downloads);
}

TEST_F(EnsureTest, ZeroWaitWatchesOnUntilCancelled) {
  askResult = Error();
  auto [ctx, cancel] = WithCancel(Background());
  std::thread player([&, cancel = cancel] {
    std::this_thread::sleep_for(2500ms);  // past the first look
    cancel();
  });
  auto start = Clock::now();
  Error err = Ensure(ctx, game, opts);
  player.join();
  EXPECT_THAT(err, ErrorIs(Canceled));
  EXPECT_GE(Clock::now() - start, 2400ms);
  EXPECT_LT(Clock::now() - start, 3500ms);
}

TEST_F(EnsureTest, ArchiveAppearingWhileWatchingIsInstalled) {
  askResult = Error();
  std::thread browser([&] {
    std::this_thread::sleep_for(300ms);
    // Download back-dates the file, so the next look can take it without waiting for it to age.
    Download("lzma2-nonsolid-plainhdr.7z", "skse64_2_02_06.7z");
  });
  Error err = Ensure(Background(), game, opts);
  browser.join();
  ASSERT_FALSE(err) << err.message();
  EXPECT_TRUE(LoaderInstalled());
}

}  // namespace
}  // namespace hm::skse
