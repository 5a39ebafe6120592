// The command-line tool's skse subcommands, run as real processes.
#include <gtest/gtest.h>

#include "base/files.h"
#include "fixtures.h"
#include "support/run_process.h"

namespace hm::skse {
namespace {

using namespace std::chrono_literals;
using hm::testing::FilesUnder;
using hm::testing::Fixtures;
using hm::testing::ProcessOutput;
using hm::testing::Slurp;
using hm::testing::TempDir;

ProcessOutput Cli(std::vector<std::string> args) {
  args.insert(args.begin(), testing::BuiltProgram("src/cmd/cli/hollowmarch-cli"));
  auto r = testing::RunProcess(args);
  EXPECT_TRUE(r) << r.error().message();
  return r.value_or(ProcessOutput{});
}

TEST(SkseCli, FindPrintsTheArchiveOrFails) {
  TempDir dir;
  auto none = Cli({"skse", "find", dir.path(), "--archive", "skse64_2_02_06.7z"});
  EXPECT_EQ(none.exitCode, 1);
  EXPECT_EQ(none.out, "");

  fs::path copy = PathFromUtf8(dir / "skse64_2_02_06 (1).7z");
  ASSERT_FALSE(WriteFile(copy, "7z"));
  fs::last_write_time(copy, fs::file_time_type::clock::now() - 10s);
  auto found = Cli({"skse", "find", dir.path(), "--archive", "SKSE64_2_02_06.7z"});
  EXPECT_EQ(found.exitCode, 0) << found.err;
  EXPECT_EQ(found.out, dir / "skse64_2_02_06 (1).7z" + "\n");

  EXPECT_EQ(Cli({"skse", "find", dir.path()}).exitCode, 2);
  EXPECT_EQ(Cli({"skse", "unpack"}).exitCode, 2);
}

TEST(SkseCli, InstallPrintsTheFilesWritten) {
  TempDir game;
  auto ok = Cli({"skse", "install", Fixtures("bcj2-solid.7z"), "--game", game.path(), "--dll",
                 "skse64_1_6_1170.dll", "--version", "2.2.6"});
  EXPECT_EQ(ok.exitCode, 0) << ok.err;
  EXPECT_EQ(ok.out, std::to_string(FilesUnder(game.path()).size()) + "\n");
  EXPECT_TRUE(Slurp(game / "skse64_loader.exe") ==
              Slurp(Fixtures("ref/bcj2-solid/skse64_2_02_06/skse64_loader.exe")));

  TempDir other;
  auto wrong = Cli({"skse", "install", Fixtures("other-build.7z"), "--game", other.path(), "--dll",
                    "skse64_1_6_1170.dll", "--json"});
  EXPECT_EQ(wrong.exitCode, 1);
  EXPECT_TRUE(
      wrong.out.starts_with("{\"files\":" + std::to_string(FilesUnder(other.path()).size()) +
                            ",\"error\":\"other-build.7z does not contain"))
      << wrong.out;
  EXPECT_TRUE(wrong.err.ends_with("different Skyrim version: wrong SKSE build\n")) << wrong.err;

  EXPECT_EQ(Cli({"skse", "install", Fixtures("bcj2-solid.7z"), "--dll", "x.dll"}).exitCode, 2);
}

TEST(SkseCli, FinishUpdateWithABadProcessIDExitsFirst) {
  TempDir dir;
  ASSERT_FALSE(WriteFile(PathFromUtf8(dir / "target.exe"), "old"));
  auto out = Cli({"--hollowmarch-finish-update", dir / "target.exe", "pid", "version"});
  EXPECT_EQ(out.exitCode, 1);
  EXPECT_EQ(out.out, "");
  EXPECT_EQ(Slurp(dir / "target.exe"), "old");
  EXPECT_EQ(FilesUnder(dir.path()).size(), 1u);
}

}  // namespace
}  // namespace hm::skse
