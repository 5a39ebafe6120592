// The command-line tool's skse subcommands, run as real processes.
#include <gtest/gtest.h>

#include "base/files.h"
#include "fixtures.h"
#include "support/run_process.h"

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
  // The temporary folder is still empty: a search that finds nothing ends with 1 and prints
  // nothing on standard output.
  auto none = Cli({"skse", "find", PathToUtf8(dir.Root()), "--archive", "skse64_2_02_06.7z"});
  EXPECT_EQ(none.exitCode, 1);
  EXPECT_EQ(none.out, "");

  fs::path copy = dir.Path("skse64_2_02_06 (1).7z");
  ASSERT_FALSE(WriteFile(copy, "7z"));
  // Files younger than three seconds count as unfinished downloads and are passed over, so the
  // copy is made 10 s old.
  fs::last_write_time(copy, fs::file_time_type::clock::now() - 10s);
  auto found = Cli({"skse", "find", PathToUtf8(dir.Root()), "--archive", "SKSE64_2_02_06.7z"});
  EXPECT_EQ(found.exitCode, 0) << found.err;
  EXPECT_EQ(found.out, PathToUtf8(dir.Path("skse64_2_02_06 (1).7z")) + "\n");

  // Usage errors end with 2, apart from the 1 of a failed search: here --archive is missing, below
  // the subcommand is unknown.
  EXPECT_EQ(Cli({"skse", "find", PathToUtf8(dir.Root())}).exitCode, 2);
  EXPECT_EQ(Cli({"skse", "unpack"}).exitCode, 2);
}

TEST(SkseCli, InstallPrintsTheFilesWritten) {
  TempDir game;
  auto ok = Cli({"skse", "install", Fixtures("bcj2-solid.7z"), "--game", PathToUtf8(game.Root()),
                 "--dll", "skse64_1_6_1170.dll", "--version", "2.2.6"});
  EXPECT_EQ(ok.exitCode, 0) << ok.err;
  // The expected count comes from the disk, so the number printed has to match what really
  // arrived.
  EXPECT_EQ(ok.out, std::to_string(FilesUnder(PathToUtf8(game.Root())).size()) + "\n");
  EXPECT_TRUE(Slurp(PathToUtf8(game.Path("skse64_loader.exe"))) ==
              Slurp(Fixtures("ref/bcj2-solid/skse64_2_02_06/skse64_loader.exe")));

  TempDir other;
  auto wrong = Cli({"skse", "install", Fixtures("other-build.7z"), "--game",
                    PathToUtf8(other.Root()), "--dll", "skse64_1_6_1170.dll", "--json"});
  EXPECT_EQ(wrong.exitCode, 1);
  // On failure the JSON object still carries the file count, ahead of the error; only the start is
  // compared, as the message goes on.
  EXPECT_TRUE(wrong.out.starts_with(
      "{\"files\":" + std::to_string(FilesUnder(PathToUtf8(other.Root())).size()) +
      ",\"error\":\"other-build.7z does not contain"))
      << wrong.out;
  EXPECT_TRUE(wrong.err.ends_with("different Skyrim version: wrong SKSE build\n")) << wrong.err;

  EXPECT_EQ(Cli({"skse", "install", Fixtures("bcj2-solid.7z"), "--dll", "x.dll"}).exitCode, 2);
}

TEST(SkseCli, FinishUpdateWithABadProcessIDExitsFirst) {
  TempDir dir;
  ASSERT_FALSE(WriteFile(dir.Path("target.exe"), "old"));
  // The word pid stands where a process ID belongs; the command must end with 1 while the target
  // keeps its old bytes and no second file appears beside it.
  auto out =
      Cli({"--hollowmarch-finish-update", PathToUtf8(dir.Path("target.exe")), "pid", "version"});
  EXPECT_EQ(out.exitCode, 1);
  EXPECT_EQ(out.out, "");
  EXPECT_EQ(Slurp(PathToUtf8(dir.Path("target.exe"))), "old");
  EXPECT_EQ(FilesUnder(PathToUtf8(dir.Root())).size(), 1u);
}

}  // namespace
}  // namespace hm::skse
