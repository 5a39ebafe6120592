// The hand-over for real: a running launcher-like program downloads the other
// build from a loopback server, starts it, and quits; the new process swaps
// the files and restarts itself.
#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

#ifdef _WIN32
#include <windows.h>
#endif

#include "base/files.h"
#include "base/strings.h"
#include "base/utf8.h"
#include "config/config.h"
#include "fetch/fetch.h"
#include "selfupdate/selfupdate.h"
#include "selfupdate/swap.h"
#include "support/http_server.h"
#include "support/run_process.h"
#include "support/scoped_env.h"
#include "support/small_disk.h"
#include "support/tempdir.h"

namespace hm::selfupdate {
namespace {

using namespace std::chrono_literals;

std::string Build(int n) {
  return testsupport::BuiltProgram("tests/selfupdate/selfupdate_fake_" + std::to_string(n));
}

std::string Read(const std::string& path) {
  return ReadFile(PathFromUtf8(path)).value_or("<missing>");
}

// The report the restarted program leaves beside itself, once it is there.
std::string WaitForReport(const std::string& exe, Duration limit) {
  auto deadline = Clock::now() + limit;
  while (Clock::now() < deadline) {
    if (fs::exists(PathFromUtf8(exe + ".ran"))) return Read(exe + ".ran");
    std::this_thread::sleep_for(50ms);
  }
  return "<no report>";
}

class HandOver : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(MkdirAll(PathFromUtf8(app)));
    fs::copy_file(PathFromUtf8(Build(1)), PathFromUtf8(exe));
    ASSERT_FALSE(server.Start());
    server.Serve("/launcher.exe", {.file = PathFromUtf8(Build(2))});
    auto digest = fetch::FileSHA256(PathFromUtf8(Build(2)));
    ASSERT_TRUE(digest);
    newSHA = digest->hex;
  }

  testsupport::ProcessOutput Run(std::vector<std::string> args) {
    args.insert(args.begin(), exe);
    auto r = testsupport::RunProcess(args);
    EXPECT_TRUE(r) << r.error().message();
    return r.value_or(testsupport::ProcessOutput{});
  }

  testsupport::TempDir tmp;
  testsupport::ScopedEnv env{"LOCALAPPDATA", PathToUtf8(tmp.Path("data"))};
  std::string app = PathToUtf8(tmp.Path("app"));
  std::string exe = PathToUtf8(tmp.Path("app/launcher.exe"));
  testsupport::HTTPServer server;
  std::string newSHA;
};

TEST_F(HandOver, NewBuildReplacesTheOldAndRestartsUpdated) {
  auto cfg = config::Load();
  ASSERT_TRUE(cfg);
  NoteAttempt(cfg->get(), newSHA);

  auto out = Run({"update", server.URL() + "/launcher.exe", newSHA});
  ASSERT_EQ(out.exitCode, 0) << out.err;
  std::string report = WaitForReport(exe, 40s);
  EXPECT_EQ(report, "build=2\nnew=0\ntarget=cleared\nargs=--updated x y\n");
  EXPECT_TRUE(Read(exe) == Read(Build(2)));
  EXPECT_FALSE(fs::exists(PathFromUtf8(exe + ".new")));
  // The restarted build's clean-up removed the previous one.
  EXPECT_FALSE(fs::exists(PathFromUtf8(exe + ".old")));
}

// A hand-over killed between its two renames leaves only ".old" and ".new";
// either one, started, puts a build back under the launcher's name.
TEST_F(HandOver, OnlyOldAndNewLeftAreRepairedAtTheNextStart) {
  struct Case {
    const char* name;
    bool withNew;
    const char* started;
    const char* build;
  } cases[] = {
      {"started as .new", true, ".new", "2"},
      {"started as .old, .new there", true, ".old", "2"},
      {"started as .old, no .new", false, ".old", "1"},
  };
  for (const Case& c : cases) {
    Remove(PathFromUtf8(exe + ".ran")).ignore();
    ASSERT_FALSE(Rename(PathFromUtf8(exe), PathFromUtf8(exe + ".old"))) << c.name;
    if (c.withNew) fs::copy_file(PathFromUtf8(Build(2)), PathFromUtf8(exe + ".new"));
    auto r = testsupport::RunProcess({exe + c.started, "--updated", "again"});
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(r->exitCode, 0) << c.name << ": " << r->err;
    std::string report = WaitForReport(exe, 40s);
    EXPECT_EQ(report,
              std::string("build=") + c.build + "\nnew=0\ntarget=cleared\nargs=--updated again\n")
        << c.name;
    EXPECT_TRUE(Read(exe) == Read(Build(std::atoi(c.build)))) << c.name;
    EXPECT_FALSE(fs::exists(PathFromUtf8(exe + ".old"))) << c.name;
    EXPECT_FALSE(fs::exists(PathFromUtf8(exe + ".new"))) << c.name;
    // Back to build 1 for the next case, once the restarted build has let go.
    for (int i = 0; i < 100 && Remove(PathFromUtf8(exe)); ++i) std::this_thread::sleep_for(50ms);
    fs::copy_file(PathFromUtf8(Build(1)), PathFromUtf8(exe));
  }
}

// A hand-over killed (kill -9, a power cut) after any of its steps: the
// launcher's own name still holds a whole build, so the player's shortcut
// starts one. Once the two renames of the old way left no file there.
TEST(SwapSteps, KilledAfterAnyStepTheTargetIsAWholeLauncher) {
  testsupport::TempDir dir;
  std::string target = PathToUtf8(dir.Path("hollowmarch.exe"));
  std::string self = target + ".new";
  size_t steps = swapSteps(self, target).size();
  for (size_t done = 0; done <= steps; ++done) {
    ASSERT_FALSE(WriteFile(PathFromUtf8(target), "old build"));
    ASSERT_FALSE(WriteFile(PathFromUtf8(self), "new build"));
    Remove(PathFromUtf8(target + ".old")).ignore();
    std::vector<SwapStep> all = swapSteps(self, target);
    for (size_t i = 0; i < done; ++i) ASSERT_FALSE(all[i].run()) << all[i].name;
    std::string there = Read(target);
    EXPECT_TRUE(there == "old build" || there == "new build")
        << "killed after " << done << " step(s): " << there;
  }
  EXPECT_EQ(Read(target), "new build");
  EXPECT_EQ(Read(target + ".old"), "old build");
  EXPECT_FALSE(fs::exists(PathFromUtf8(self)));
}

TEST_F(HandOver, ABadDigestNeverStartsTheDownload) {
  auto out = Run({"update", server.URL() + "/launcher.exe", std::string(64, '0')});
  EXPECT_EQ(out.exitCode, 1);
  std::this_thread::sleep_for(500ms);
  EXPECT_FALSE(fs::exists(PathFromUtf8(exe + ".new")));
  EXPECT_FALSE(fs::exists(PathFromUtf8(exe + ".ran")));
  EXPECT_TRUE(Read(exe) == Read(Build(1)));
}

// An endless body where the build should be stops at kMaxLauncherBytes, is
// not asked for again and leaves nothing beside the executable. As root the
// launcher's folder is a tmpfs of its own, whose peak use is sampled.
TEST_F(HandOver, EndlessBuildStopsAtItsBound) {
  server.Serve("/endless.exe",
               {.generatedSize = int64_t{1} << 40,
                .fill = [](int64_t, char* buf, size_t n) { std::fill_n(buf, n, 'M'); },
                .contentLength = -1});
  std::string build = Read(exe);
  // Room for the build itself (far larger in a sanitised build) beside the bound.
  testsupport::SmallDisk disk(PathFromUtf8(app),
                              static_cast<int64_t>(build.size()) + kMaxLauncherBytes + (24 << 20));
  if (disk.Mounted()) {
    ASSERT_FALSE(WriteFile(PathFromUtf8(exe), build, 0755));
  }
  int64_t before = disk.Used();
  testsupport::ProcessOutput out;
  int64_t peak = disk.PeakWhile([&] {
    out = Run({"update", server.URL() + "/endless.exe", newSHA});
  });
  EXPECT_EQ(out.exitCode, 1);
  EXPECT_EQ(TrimSpace(out.err),
            "launcher.exe.new: the server sends more than 67108864 bytes, far larger than the "
            "file can be");
  EXPECT_EQ(server.Count("/endless.exe"), 1);
  EXPECT_FALSE(fs::exists(PathFromUtf8(exe + ".new")));
  EXPECT_FALSE(fs::exists(PathFromUtf8(exe + ".new.part")));
  EXPECT_TRUE(Read(exe) == build);
  if (disk.Mounted()) {
    EXPECT_LE(peak, kMaxLauncherBytes + (1 << 20));
    EXPECT_EQ(disk.Used(), before);
    std::printf("endless launcher build: peak %lld bytes on a small tmpfs\n",
                static_cast<long long>(peak));
  }
}

// The update check takes a build only over https (plain http only from this
// computer), as publish does.
TEST_F(HandOver, TheCheckRefusesABuildNotOverHTTPS) {
  struct Case {
    std::string url;
    std::string out;  // "" when refused
  } cases[] = {
      {"https://example.org/hollowmarch.exe", "update"},
      {"http://127.0.0.1:8080/hollowmarch.exe", "update"},
      {"http://localhost/hollowmarch.exe", "update"},
      {"http://example.org/hollowmarch.exe", ""},
      {"ftp://example.org/hollowmarch.exe", ""},
      {"file:///C:/hollowmarch.exe", ""},
  };
  for (const auto& c : cases) {
    auto out = Run({"check", c.url, newSHA});
    EXPECT_EQ(TrimSpace(out.out), c.out) << c.url;
    if (c.out.empty()) {
      EXPECT_EQ(TrimSpace(out.err),
                "launcher update 2.0.0 comes from \"" + c.url +
                    "\", not an https address; refusing to replace the executable");
    }
  }
}

TEST_F(HandOver, NonNumericProcessIDExitsOneTouchingNothing) {
  std::string target = PathToUtf8(tmp.Path("app/target.exe"));
  ASSERT_FALSE(WriteFile(PathFromUtf8(target), "old"));
  auto out = Run({"--hollowmarch-finish-update", target, "12ab", "--updated"});
  EXPECT_EQ(out.exitCode, 1);
  EXPECT_EQ(Read(target), "old");
  EXPECT_FALSE(fs::exists(PathFromUtf8(target + ".old")));
  EXPECT_TRUE(Read(exe) == Read(Build(1)));
  EXPECT_FALSE(fs::exists(PathFromUtf8(exe + ".ran")));
}

// Keeps the executable from being moved while it lives. Windows: an open
// handle without delete sharing; POSIX has no such lock, so a non-empty folder
// takes the place of the ".old" name and the move fails the same way.
class TargetLock {
 public:
  explicit TargetLock(const std::string& exe) {
#ifdef _WIN32
    std::u16string w = Utf8ToUtf16(exe);
    h_ = CreateFileW(reinterpret_cast<const wchar_t*>(w.c_str()), GENERIC_READ, FILE_SHARE_READ,
                     nullptr, OPEN_EXISTING, 0, nullptr);
    EXPECT_NE(h_, INVALID_HANDLE_VALUE);
#else
    EXPECT_FALSE(MkdirAll(PathFromUtf8(exe + ".old/busy")));
#endif
  }
  ~TargetLock() {
#ifdef _WIN32
    CloseHandle(h_);
#endif
  }

 private:
#ifdef _WIN32
  HANDLE h_;
#endif
};

TEST_F(HandOver, TargetLockedPastTheRetriesRestartsTheOldBuild) {
  auto cfg = config::Load();
  ASSERT_TRUE(cfg);
  NoteAttempt(cfg->get(), newSHA);
  TargetLock lock(exe);
  auto start = Clock::now();
  auto out = Run({"update", server.URL() + "/launcher.exe", newSHA});
  ASSERT_EQ(out.exitCode, 0) << out.err;
  std::string report = WaitForReport(exe, 40s);
  // The old build came back, found the downloaded build left behind and
  // cleaned it up; the attempt stays on record.
  EXPECT_EQ(report, "build=1\nnew=1\ntarget=" + newSHA + "\nargs=--updated x y\n");
  EXPECT_GE(Clock::now() - start, 9s);
  EXPECT_TRUE(Read(exe) == Read(Build(1)));
  EXPECT_FALSE(fs::exists(PathFromUtf8(exe + ".new")));
}

}  // namespace
}  // namespace hm::selfupdate
