// The command-line tool's skse subcommands, run as real processes.
#include <gtest/gtest.h>

#include "base/files.h"
#include "base/strings.h"
#include "fixtures.h"
#include "support/run_process.h"

#ifndef _WIN32
#include <unistd.h>
#endif

namespace hm::skse {
namespace {

using namespace std::chrono_literals;
using hm::testsupport::FilesUnder;
using hm::testsupport::Fixtures;
using hm::testsupport::ProcessOutput;
using hm::testsupport::Slurp;
using hm::testsupport::TempDir;

ProcessOutput Cli(std::vector<std::string> args) {
  return testsupport::RunCli(std::move(args));
}

TEST(SkseCli, FindPrintsTheArchiveOrFails) {
  TempDir dir;
  // Exit code 1 with an empty stdout means the search ran and found nothing, so a caller can treat
  // whatever stdout holds as a path.
  auto none = Cli({"skse", "find", PathToUtf8(dir.Root()), "--archive", "skse64_2_02_06.7z"});
  EXPECT_EQ(none.exitCode, 1);
  EXPECT_EQ(none.out, "");

  fs::path copy = dir.Path("skse64_2_02_06 (1).7z");
  ASSERT_FALSE(WriteFile(copy, "7z"));
  // Files less than three seconds old are passed over by the finder, so the copy just written has
  // to be aged or this search would also end with 1.
  fs::last_write_time(copy, fs::file_time_type::clock::now() - 10s);
  // The name asked for differs in case and the file is a numbered copy; the path printed keeps the
  // spelling on disk.
  auto found = Cli({"skse", "find", PathToUtf8(dir.Root()), "--archive", "SKSE64_2_02_06.7z"});
  EXPECT_EQ(found.exitCode, 0) << found.err;
  EXPECT_EQ(found.out, PathToUtf8(dir.Path("skse64_2_02_06 (1).7z")) + "\n");

  // Exit code 2 marks a command line that is refused, here for a missing --archive and for the
  // subcommand unpack, as against 1 for a run that failed.
  EXPECT_EQ(Cli({"skse", "find", PathToUtf8(dir.Root())}).exitCode, 2);
  EXPECT_EQ(Cli({"skse", "unpack"}).exitCode, 2);
}

TEST(SkseCli, InstallPrintsTheFilesWritten) {
  TempDir game;
  auto ok = Cli({"skse", "install", Fixtures("bcj2-solid.7z"), "--game", PathToUtf8(game.Root()),
                 "--dll", "skse64_1_6_1170.dll", "--version", "2.2.6"});
  EXPECT_EQ(ok.exitCode, 0) << ok.err;
  // The expected count is taken from the folder itself, so a leftover temporary file would make it
  // differ from the number printed.
  EXPECT_EQ(ok.out, std::to_string(FilesUnder(PathToUtf8(game.Root())).size()) + "\n");
  EXPECT_TRUE(Slurp(PathToUtf8(game.Path("skse64_loader.exe"))) ==
              Slurp(Fixtures("ref/bcj2-solid/skse64_2_02_06/skse64_loader.exe")));

  TempDir other;
  auto wrong = Cli({"skse", "install", Fixtures("other-build.7z"), "--game",
                    PathToUtf8(other.Root()), "--dll", "skse64_1_6_1170.dll", "--json"});
  EXPECT_EQ(wrong.exitCode, 1);
  EXPECT_TRUE(wrong.out.starts_with(
      "{\"files\":" + std::to_string(FilesUnder(PathToUtf8(other.Root())).size()) +
      ",\"error\":\"other-build.7z does not contain"))
      << wrong.out;
  EXPECT_TRUE(wrong.err.ends_with("different Skyrim version: wrong SKSE build\n")) << wrong.err;

  EXPECT_EQ(Cli({"skse", "install", Fixtures("bcj2-solid.7z"), "--dll", "x.dll"}).exitCode, 2);
}

#ifndef _WIN32
// The bomb installed into a game folder on a small filesystem of its own (a
// tmpfs in a mount namespace of the install's own): the used space is sampled
// while the install runs, and the install must end with its own error, never
// with a full disk, leaving the filesystem as it found it.
TEST(SkseCli, ABombNeverFillsTheGameDrive) {
  if (geteuid() != 0) GTEST_SKIP() << "mounting a tmpfs needs root";
  TempDir dir;
  fs::path game = dir.Path("game");
  ASSERT_FALSE(MkdirAll(game));
  // The script takes the game folder and an output folder, then runs the remaining arguments as
  // the install. Used space is (total blocks - free blocks) * block size, measured against the
  // freshly mounted tmpfs, and polled until the process ends. Exit code 77 is kept for a failed
  // mount.
  const char* script = R"sh(
    game=$1 out=$2; shift 2
    mount -t tmpfs -o size=32m tmpfs "$game" || exit 77
    used() { echo $(( ($(stat -f -c %b "$game") - $(stat -f -c %f "$game")) * $(stat -f -c %S "$game") )); }
    base=$(used) peak=$(used)
    "$@" >"$out/stdout" 2>"$out/stderr" & pid=$!
    while kill -0 $pid 2>/dev/null; do u=$(used); [ "$u" -gt "$peak" ] && peak=$u; done
    wait $pid; echo "rc=$? peak=$((peak - base)) left=$(($(used) - base)) files=$(find "$game" -mindepth 1 | wc -l)"
  )sh";
  // The private mount namespace hides the tmpfs from the rest of the system and ends with the
  // script, so the script itself must count what is left. The install's output goes to the outer
  // folder, where it uses none of the measured space and can still be read afterwards. The extra
  // "sh" fills $0, which makes the game folder $1.
  auto run = testsupport::RunProcess(
      {"/usr/bin/unshare", "-m", "--propagation", "private", "sh", "-c", script, "sh",
       PathToUtf8(game), PathToUtf8(dir.Root()),
       PathToUtf8(
           fs::absolute(PathFromUtf8(testsupport::BuiltProgram("src/cmd/cli/hollowmarch-cli")))),
       "skse", "install", Fixtures("bomb.7z"), "--game", PathToUtf8(game), "--dll",
       "skse64_1_6_1170.dll"});
  ASSERT_TRUE(run) << run.error().message();
  if (run->exitCode == 77 || run->out.empty()) GTEST_SKIP() << "no mount namespace: " << run->err;
  std::string err = Slurp(PathToUtf8(dir.Path("stderr")));
  EXPECT_TRUE(err.find("bomb.7z is not an SKSE64 archive") != std::string::npos) << err;
  // The line reads "rc=1 peak=N left=0 files=0"; substr(5) below cuts off "peak=" to leave the
  // number, which has to stay under 65536 bytes.
  std::vector<std::string> fields = Split(TrimSpace(run->out), " ");
  ASSERT_EQ(fields.size(), 4u) << run->out;
  EXPECT_EQ(fields[0], "rc=1");
  // The peak stays below the smallest thing the bomb holds (its 150 KB DLL).
  EXPECT_LT(std::stoll(fields[1].substr(5)), 64 << 10) << run->out;
  EXPECT_EQ(fields[2], "left=0");
  EXPECT_EQ(fields[3], "files=0");
  std::printf("bomb install on a 32 MB tmpfs: %s\n", std::string(TrimSpace(run->out)).c_str());
}
#endif

// The word "pid" stands where a number belongs, so the command must fail before touching the
// target: its content stays "old" and no second file appears beside it.
TEST(SkseCli, FinishUpdateWithABadProcessIDExitsFirst) {
  TempDir dir;
  ASSERT_FALSE(WriteFile(dir.Path("target.exe"), "old"));
  auto out =
      Cli({"--hollowmarch-finish-update", PathToUtf8(dir.Path("target.exe")), "pid", "version"});
  EXPECT_EQ(out.exitCode, 1);
  EXPECT_EQ(out.out, "");
  EXPECT_EQ(Slurp(PathToUtf8(dir.Path("target.exe"))), "old");
  EXPECT_EQ(FilesUnder(PathToUtf8(dir.Root())).size(), 1u);
}

}  // namespace
}  // namespace hm::skse
