/*
 * Checks the SKSE installer from its single decisions up to whole installs. The table tests cover
 * the rules applied to an archive's listing: where an entry goes, whether it belongs to a release,
 * and whether the unpacked sizes are acceptable. The later tests run installFrom on real archives
 * and compare the game folder with a reference extraction, or check that a refused archive left
 * existing files alone. Build supplies the manifest entry for nearly all of them, and its DLL name
 * decides which game build an archive must match.
 */
#include <gtest/gtest.h>

#include "base/files.h"
#include "base/links.h"
#include "fixtures.h"
#include "progress/progress.h"
#include "skse/internal.h"
#include "skse/skse.h"
#include "support/error_matchers.h"

using hm::testsupport::ErrorIs;

namespace hm::skse {
namespace {

using hm::testsupport::FilesUnder;
using hm::testsupport::Fixtures;
using hm::testsupport::Slurp;
using hm::testsupport::TempDir;

constexpr const char* kDll = "skse64_1_6_1170.dll";

manifest::SKSEInfo Build(std::string dll = kDll) {
  return {.version = "2.2.6", .dll = std::move(dll), .loader = "skse64_loader.exe"};
}

TEST(EntryTarget, DropsTopFolderAndRefusesWhatMustNotBeWritten) {
  // Both slashes separate elements, and the first element is dropped: "top/Data/src/x.txt" becomes
  // "Data/src/x.txt". A src folder is skipped only directly below the top, and only as a whole
  // element, so "srcfile.txt" stays. Absolute paths, "..", empty elements and names with a colon
  // give no target; on Windows a colon can mean a drive or an alternate data stream.
  struct Case {
    const char* name;
    const char* want;  // null: skipped
  } cases[] = {
      {"skse64_2_02_06/skse64_loader.exe", "skse64_loader.exe"},
      {"skse64_2_02_06\\Data\\Scripts\\Actor.pex", "Data/Scripts/Actor.pex"},
      {"top/readme \u00fc.txt", "readme \u00fc.txt"},
      {"top/srcfile.txt", "srcfile.txt"},
      {"top/Data/src/x.txt", "Data/src/x.txt"},
      {"top", nullptr},
      {"top/", nullptr},
      {"top/src/skse64/main.cpp", nullptr},
      {"top/../../x", nullptr},
      {"top/Data/../../x", nullptr},
      {"top\\..\\x", nullptr},
      {"/etc/passwd", nullptr},
      {"\\\\server\\share\\x", nullptr},
      {"C:/Windows/x.dll", nullptr},
      {"c:x.dll", nullptr},
      {"top/C:/x.dll", nullptr},
      {"top/D:x.dll", nullptr},
      {"top/file.dll:stream", nullptr},
      {"top//x", nullptr},
  };
  for (const auto& c : cases) {
    auto got = entryTarget(c.name);
    if (c.want == nullptr) {
      EXPECT_FALSE(got) << c.name << " -> " << got.value_or("");
    } else {
      // The placeholder turns an entry skipped by mistake into a readable mismatch, since no
      // wanted name equals it.
      EXPECT_EQ(got.value_or("<skipped>"), c.want) << c.name;
    }
  }
}

TEST(ReleaseFile, OnlyTheLoaderItsDllsItsTextsAndData) {
  // The paths here have already lost their top folder. Letter case is ignored, and the skse64
  // names count only directly in the game folder, so "Plugins/skse64_x.dll" is refused. Data must
  // match as a whole element, which keeps "Database/x.txt" out. Other DLLs such as dinput8.dll are
  // refused because Windows programs commonly load DLLs from their own folder.
  struct Case {
    const char* rel;
    bool want;
  } cases[] = {
      {"skse64_loader.exe", true},
      {"SKSE64_Loader.EXE", true},
      {"skse64_1_6_1170.dll", true},
      {"skse64_steam_loader.dll", true},
      {"skse64_readme.txt", true},
      {"Data/Scripts/Actor.pex", true},
      {"data/SKSE/Plugins/x.ini", true},
      {"dinput8.dll", false},
      {"d3d11.dll", false},
      {"other.exe", false},
      {"run.bat", false},
      {"SkyrimSE.exe", false},
      {"Plugins/skse64_x.dll", false},
      {"Database/x.txt", false},
  };
  for (const auto& c : cases) EXPECT_EQ(releaseFile(c.rel, Build()), c.want) << c.rel;
}

TEST(UnpackedSize, RefusesMoreThanAnyReleaseAndBombRatios) {
  using platform::ArchiveEntry;
  using platform::EntryType;
  auto file = [](const char* name, int64_t size) {
    return ArchiveEntry{.name = name, .type = EntryType::File, .size = size};
  };
  constexpr int64_t MiB = 1 << 20;
  // Two limits apply to the sizes in the listing. In the ratio case 101 * 1048576 / 100 is 1059061
  // bytes, above 100 * 10000, so it is refused; a 1 MiB entry in a 100 byte archive passes, being
  // small enough to escape the ratio. Three entries of 30 MiB each stay within the ratio of a 60
  // MiB archive, but their 90 MiB break the 64 MB total. Folders and entries that would not be
  // installed add nothing.
  struct Case {
    const char* what;
    std::vector<ArchiveEntry> entries;
    int64_t archiveSize;
    const char* want;  // "" for none
  } cases[] = {
      {"a real release",
       {file("t/skse64_1_6_1170.dll", 3 * MiB), file("t/Data/a.pex", MiB)},
       2 * MiB,
       ""},
      {"small entries pack as well as they like", {file("t/Data/a.pex", MiB)}, 100, ""},
      {"one entry a hundred times the archive",
       {file("t/Data/z.bin", 101 * MiB / 100)},
       10'000,
       "x.7z is not an SKSE64 archive: its Data/z.bin would unpack to 1059061 bytes, more than "
       "100 times the archive's size"},
      {"many entries over the total",
       {file("t/Data/a", 30 * MiB), file("t/Data/b", 30 * MiB), file("t/Data/c", 30 * MiB)},
       60 * MiB,
       "x.7z is not an SKSE64 archive: it would unpack to more than 64 MB"},
      {"what is not installed does not count",
       {file("t/src/huge.cpp", 1000 * MiB), file("t/other.bin", 1000 * MiB),
        ArchiveEntry{.name = "t/Data/dir", .type = EntryType::Dir, .size = 1000 * MiB}},
       MiB,
       ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(checkUnpackedSize(c.entries, Build(), "x.7z", c.archiveSize).message(), c.want)
        << c.what;
}

TEST(SafeName, KeepsOnlyAPlainLastElement) {
  // The last element after either slash is kept, and "skse.7z" stands in when it is empty,
  // consists of dots or holds a colon. So "C:evil.7z" falls back as a whole, while "C:\evil.7z" is
  // cut at the backslash and leaves "evil.7z".
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      {"skse64_2_02_06.7z", "skse64_2_02_06.7z"},
      {"dir/sub/skse.7z", "skse.7z"},
      {"dir\\a.7z", "a.7z"},
      {"", "skse.7z"},
      {"dir/", "skse.7z"},
      {".", "skse.7z"},
      {"..", "skse.7z"},
      {"../..", "skse.7z"},
      {"C:evil.7z", "skse.7z"},
      {"C:\\evil.7z", "evil.7z"},
  };
  for (const auto& c : cases) EXPECT_EQ(safeName(c.in), c.want) << c.in;
}

// The reference extraction of an archive, as the installer should lay it out:
// the top folder dropped and the source folder left out.
std::vector<std::string> ExpectedFiles(const std::string& refTop) {
  // FilesUnder returns sorted names and the filter keeps their order, so the result can be
  // compared directly with a listing of the game folder.
  std::vector<std::string> out;
  for (const auto& f : FilesUnder(refTop))
    if (!f.starts_with("src/")) out.push_back(f);
  return out;
}

// The parameter is a fixture's base name, used both for the archive and for its folder under ref.
class InstallVariants : public ::testing::TestWithParam<const char*> {};

TEST_P(InstallVariants, WritesTheArchiveLikeSevenZipWithoutTopAndSource) {
  TempDir game;
  std::string name = GetParam();
  // The sink holds a reference to this vector, so it is declared before the sink and the reporter
  // and outlives both.
  std::vector<progress::Event> events;
  auto sink =
      std::make_shared<progress::Func>([&](const progress::Event& e) { events.push_back(e); });
  progress::Reporter reporter(sink, std::chrono::milliseconds(0));

  InstallResult r =
      installFrom(Fixtures(name + ".7z"), PathToUtf8(game.Root()), Build(), &reporter);
  ASSERT_FALSE(r.Err) << r.Err.message();

  std::string refTop = Fixtures("ref/" + name + "/skse64_2_02_06");
  std::vector<std::string> want = ExpectedFiles(refTop);
  // Comparing whole listings catches surplus files as well as missing ones, so a staging file left
  // behind fails here too.
  EXPECT_EQ(FilesUnder(PathToUtf8(game.Root())), want);
  EXPECT_EQ(r.Files, static_cast<int>(want.size()));
  // The contents are compared inside EXPECT_TRUE so that a mismatch prints the file's name and not
  // its binary bytes.
  for (const auto& f : want)
    EXPECT_TRUE(Slurp(PathToUtf8(game.Path(f))) == Slurp(refTop + "/" + f)) << f;

  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.front().Phase, progress::Stage::Skse);
  EXPECT_EQ(events.front().Message, "Installing SKSE64 2.2.6");
  EXPECT_EQ(events.back().FilesDone, r.Files);
  EXPECT_GT(events.back().FilesTotal, r.Files);  // every entry counts, folders and sources too
}

// A new name here needs both an archive and a reference tree at ref/<name>/skse64_2_02_06, or the
// test has nothing to compare with.
INSTANTIATE_TEST_SUITE_P(SevenZip, InstallVariants,
                         ::testing::Values("lzma2-solid", "lzma2-nonsolid-plainhdr", "bcj2-solid",
                                           "bcj-nonsolid-plainhdr"));

TEST(Install, ReplacesExistingFilesAndLeavesNoPartFiles) {
  TempDir game;
  ASSERT_FALSE(WriteFile(game.Path(kDll), "old build"));
  // The null reporter is allowed: an install without progress reports must work the same way.
  InstallResult r =
      installFrom(Fixtures("lzma2-solid.7z"), PathToUtf8(game.Root()), Build(), nullptr);
  ASSERT_FALSE(r.Err) << r.Err.message();
  EXPECT_TRUE(Slurp(PathToUtf8(game.Path(kDll))) ==
              Slurp(Fixtures("ref/lzma2-solid/skse64_2_02_06/") + kDll));
  for (const auto& f : FilesUnder(PathToUtf8(game.Root()))) EXPECT_FALSE(f.ends_with(".part")) << f;
}

// Another build is refused from its listing: a working install stays as it
// was, and nothing of the other build (not even a staging folder) is left.
TEST(Install, AnotherBuildIsRefusedBeforeAnythingIsWritten) {
  TempDir game;
  ASSERT_FALSE(WriteFile(game.Path("skse64_loader.exe"), "working loader"));
  // The DLL name is given in capitals to show that the error repeats it as the manifest spells it.
  InstallResult r = installFrom(Fixtures("other-build.7z"), PathToUtf8(game.Root()),
                                Build("SKSE64_1_6_1170.DLL"), nullptr);
  ASSERT_THAT(r.Err, ErrorIs(ErrWrongBuild));
  EXPECT_EQ(r.Err.message(),
            "other-build.7z does not contain SKSE64_1_6_1170.DLL — it is the SKSE build for a "
            "different Skyrim version: wrong SKSE build");
  EXPECT_EQ(r.Files, 0);
  EXPECT_EQ(FilesUnder(PathToUtf8(game.Root())), std::vector<std::string>{"skse64_loader.exe"});
  EXPECT_EQ(Slurp(PathToUtf8(game.Path("skse64_loader.exe"))), "working loader");
}

TEST(Install, MatchesTheDllIgnoringCaseAndFolder) {
  TempDir game;
  // Only the last element of the manifest's DLL name is compared, without regard to case;
  // otherwise this matching archive would be refused as the wrong build.
  InstallResult r = installFrom(Fixtures("bcj2-solid.7z"), PathToUtf8(game.Root()),
                                Build("Sub/SKSE64_1_6_1170.dll"), nullptr);
  EXPECT_FALSE(r.Err) << r.Err.message();
}

TEST(Install, HostileEntriesNeverLeaveTheGameFolder) {
  TempDir root;
  // The game folder lies two levels below the temporary root, and the listing below starts at that
  // root, so a file that climbed out by one or two levels would show up in it.
  std::string game = PathToUtf8(root.Path("game/Skyrim"));
  ASSERT_FALSE(MkdirAll(PathFromUtf8(game)));
  InstallResult r = installFrom(Fixtures("hostile.7z"), game, Build(), nullptr);
  // Entries that must not be written are skipped one by one and do not fail the install, so the
  // two acceptable files still arrive.
  ASSERT_FALSE(r.Err) << r.Err.message();
  EXPECT_EQ(r.Files, 2);
  // Only the ordinary file and the DLL: no link, no climb, no drive name, and
  // none of the files no SKSE64 release holds (dinput8.dll, other.exe, run.bat).
  EXPECT_EQ(FilesUnder(PathToUtf8(root.Root())),
            (std::vector<std::string>{"game/Skyrim/ok.txt", "game/Skyrim/skse64_1_6_1170.dll"}));
  EXPECT_FALSE(fs::exists(PathFromUtf8(Fixtures("tree/escape/climb.txt.part"))));
}

// A linked Data/Scripts once carried the extraction out of the game folder;
// now the install stops there, and a planted link under the staging name is
// removed without emptying what it points to.
TEST(Install, NeverWritesThroughALinkInTheGameFolder) {
  TempDir root;
  fs::path game = root.Path("game");
  fs::path outside = root.Path("outside");
  ASSERT_FALSE(MkdirAll(game / "Data"));
  ASSERT_FALSE(MkdirAll(outside));
  ASSERT_FALSE(WriteFile(outside / "keep.txt", "keep"));
  std::error_code ec;
  fs::create_directory_symlink(outside, game / "Data/Scripts", ec);
  // The second link is tried only if the first succeeded, so ec holds whichever error came up, and
  // the test is skipped where links cannot be created.
  if (!ec) fs::create_directory_symlink(outside, game / ".hollowmarch-skse", ec);
  if (ec) GTEST_SKIP() << "no links here: " << ec.message();
  InstallResult r = installFrom(Fixtures("lzma2-solid.7z"), PathToUtf8(game), Build(), nullptr);
  ASSERT_THAT(r.Err, ErrorIs(ErrThroughLink));
  // The error starts with the path of the link inside the game folder, so the player can see which
  // folder stopped the install.
  EXPECT_TRUE(r.Err.message().starts_with("Data/Scripts: ")) << r.Err.message();
  EXPECT_EQ(FilesUnder(PathToUtf8(outside)), std::vector<std::string>{"keep.txt"});
  // fs::exists follows links and the outside folder still exists, so a staging link left in place
  // would make this true.
  EXPECT_FALSE(fs::exists(game / ".hollowmarch-skse"));
}

// 80 MiB of zeros in 160 KB: refused from the listing, so nothing is written.
TEST(Install, ABombIsRefusedBeforeAnythingIsWritten) {
  TempDir game;
  ASSERT_FALSE(WriteFile(game.Path("skse64_loader.exe"), "working loader"));
  InstallResult r = installFrom(Fixtures("bomb.7z"), PathToUtf8(game.Root()), Build(), nullptr);
  ASSERT_TRUE(r.Err);
  // The 80 MiB are 83886080 bytes, over a hundred times the archive of about 160 KB (some 16 MB)
  // and also over the 64 MB total. The message names the single entry, so the ratio is what gets
  // reported when both limits are broken.
  EXPECT_TRUE(
      r.Err.message().starts_with("bomb.7z is not an SKSE64 archive: its "
                                  "Data/zeros.bin would unpack to 83886080 bytes"))
      << r.Err.message();
  EXPECT_EQ(r.Files, 0);
  EXPECT_EQ(FilesUnder(PathToUtf8(game.Root())), std::vector<std::string>{"skse64_loader.exe"});
}

TEST(Install, UnreadableArchiveNamesItsBaseName) {
  TempDir game;
  ASSERT_FALSE(WriteFile(game.Path("broken.7z"), "7z? no"));
  InstallResult r = installFrom(PathToUtf8(game.Path("broken.7z")), PathToUtf8(game.Path("out")),
                                Build(), nullptr);
  ASSERT_TRUE(r.Err);
  // Only the start is compared, because the cause that follows comes from reading the archive. The
  // name appears without its folder, although a full path was passed in.
  EXPECT_TRUE(r.Err.message().starts_with("open broken.7z: ")) << r.Err.message();
  EXPECT_EQ(r.Files, 0);
}

}  // namespace
}  // namespace hm::skse
