#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <thread>

#ifndef _WIN32
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "base/cleanpath.h"
#include "base/files.h"
#include "base/strings.h"
#include "game/game.h"
#include "game/test_env.h"
#include "platform/process.h"
#include "support/error_matchers.h"
#include "support/tempdir.h"

using hm::testsupport::ErrorIs;

namespace hm::game {
namespace {

using testsupport::TempDir;

std::string U(const fs::path& p) {
  return PathToUtf8(p);
}

// Makes dir a game folder whose executable carries the test version resource.
std::string MakeGame(const fs::path& dir, bool versioned = true) {
  // The versioned executable reports 1.6.1170.0. The plain one has no version resource, so its
  // version comes from the override variable or stays empty.
  fs::create_directories(dir);
  fs::copy_file(PathFromUtf8(FixturePath("HM_GAME_FIXTURES", versioned ? "versioned/SkyrimSE.exe"
                                                                       : "plain/SkyrimSE.exe")),
                dir / "SkyrimSE.exe", fs::copy_options::overwrite_existing);
  // Returned in cleaned form, so tests can compare it directly with the folders Detect reports.
  return CleanPath(U(dir));
}

TEST(IsGameDir, NeedsTheExecutableAsAFile) {
  TempDir dir;
  EXPECT_FALSE(IsGameDir(U(dir.Root())));
  // A folder that happens to be named SkyrimSE.exe must not pass for the program.
  fs::create_directories(dir.Path("folder/SkyrimSE.exe"));
  EXPECT_FALSE(IsGameDir(U(dir.Path("folder"))));
  MakeGame(dir.Path("game"));
  EXPECT_TRUE(IsGameDir(U(dir.Path("game"))));
}

TEST(Detect, EnvironmentOverrideRules) {
  TempDir dir;
  std::string envGame = MakeGame(dir.Path("env game"));
  std::string configGame = MakeGame(dir.Path("config game"), false);
  // Applies only to the plain executable in configGame. The one in envGame has a real version,
  // which wins over the override.
  ScopedEnv version(std::string(kEnvGameVersion), "1.5.97.0");
  {
    ScopedEnv env(std::string(kEnvGameDir), envGame);
    // The folder from the environment comes first and the remembered one second. Nothing else is
    // listed, so setting the variable also keeps the registry and Steam out of the search.
    EXPECT_EQ(Detect(configGame), (std::vector<Install>{{envGame, "1.6.1170.0", "env"},
                                                        {configGame, "1.5.97.0", "config"}}));
    EXPECT_EQ(SearchPaths(configGame), (std::vector<std::string>{envGame, configGame}));
  }
  {
    // Set but empty: only the remembered folder is looked at.
    ScopedEnv env(std::string(kEnvGameDir), "");
    EXPECT_EQ(Detect(configGame), (std::vector<Install>{{configGame, "1.5.97.0", "config"}}));
    EXPECT_EQ(SearchPaths(configGame), (std::vector<std::string>{configGame}));
    // A remembered folder without the game is dropped from the result and is not an error.
    EXPECT_EQ(Detect(U(dir.Path("nothing here"))), std::vector<Install>{});
  }
  {
    // The same folder twice (spelled differently) keeps its first source.
    std::string spelled = U(dir.Root()) + "/./env game/";
#ifdef _WIN32
    // Windows paths ignore case, so there the upper-case spelling still has to count as the same
    // folder.
    spelled = ToUpper(spelled);
#endif
    ScopedEnv env(std::string(kEnvGameDir), envGame);
    auto found = Detect(spelled);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].Source, "env");
  }
}

TEST(Install, JSON) {
  // Fixes the key names and their order, and shows that each backslash in the folder is escaped.
  EXPECT_EQ(json::Encode(Install{"C:\\Games\\Skyrim", "1.6.1170.0", "steam"}),
            R"({"dir":"C:\\Games\\Skyrim","version":"1.6.1170.0","source":"steam"})");
}

#ifndef _WIN32
// A Wine prefix written by hand in the format of registry_prefix.sh's output,
// pointing at Steam folders and a game folder in the temporary folder.
void WritePrefix(const TempDir& dir, const std::string& steamA, const std::string& steamB,
                 const std::string& bethesda) {
  // An ASSERT that fails in here returns only from this helper, not from the test that called it.
  // It also requires the function to return void.
  fs::create_directories(dir.Path("prefix"));
  // SteamPath and InstallPath name the same folder, the second with a trailing slash, so the
  // reader has to merge them into one.
  ASSERT_FALSE(WriteFile(dir.Path("prefix/user.reg"),
                         "WINE REGISTRY Version 2\n;; All keys relative to \\\\User\\\\S-1-5-21\n\n"
                         "[Software\\\\Valve\\\\Steam] 1797319706\n#time=1dd8c65df97c8da\n"
                         "\"SteamPath\"=\"" +
                             steamA + "\"\n\"InstallPath\"=\"" + steamA + "/\"\n\n"));
  ASSERT_FALSE(
      WriteFile(dir.Path("prefix/system.reg"),
                "WINE REGISTRY Version 2\n;; All keys relative to \\\\Machine\n\n"
                "[Software\\\\Wow6432Node\\\\Bethesda Softworks\\\\Skyrim Special Edition] 1\n"
                "\"Installed Path\"=\"" +
                    bethesda +
                    "\"\n\n"
                    "[Software\\\\Wow6432Node\\\\Valve\\\\Steam] 1\n"
                    "\"InstallPath\"=\"" +
                    steamB + "\"\n"));
}

// libraryfolders.vdf as Steam writes it (tabs, nested app lists).
std::string LibraryFolders(const std::vector<std::string>& paths) {
  // Paths are pasted in as they are, so the caller passes them already escaped: two backslashes in
  // the file stand for one in the path.
  std::string out = "\"libraryfolders\"\n{\n";
  for (size_t i = 0; i < paths.size(); ++i) {
    out += "\t\"" + std::to_string(i) + "\"\n\t{\n";
    out += "\t\t\"path\"\t\t\"" + paths[i] + "\"\n";
    out += "\t\t\"label\"\t\t\"\"\n\t\t\"contentid\"\t\t\"7052315384391133158\"\n";
    out += "\t\t\"totalsize\"\t\t\"0\"\n\t\t\"apps\"\n\t\t{\n\t\t\t\"489830\"\t\t\"12884901888\"\n";
    out += "\t\t}\n\t}\n";
  }
  return out + "}\n";
}

TEST(Detect, RegistryAndSteamLibraries) {
  TempDir dir;
  std::string steamA = U(dir.Path("steam"));
  std::string steamB = U(dir.Path("steam-without-list"));  // no libraryfolders.vdf
  std::string lib1 = U(dir.Path("lib1"));
  std::string lib2 = U(dir.Path("lib2"));
  std::string bethesda = MakeGame(dir.Path("bethesda"));
  std::string game1 = MakeGame(dir.Path("lib1/steamapps/common/Skyrim Special Edition"));
  std::string game2 = MakeGame(dir.Path("lib2/steamapps/common/Skyrim Special Edition"), false);
  fs::create_directories(steamB);
  WritePrefix(dir, steamA, steamB, bethesda);
  fs::create_directories(dir.Path("steam/steamapps"));
  // Doubled backslashes (as Steam escapes them) come out single; a library
  // listed twice (once with a trailing separator) counts once.
  ASSERT_FALSE(WriteFile(dir.Path("steam/steamapps/libraryfolders.vdf"),
                         LibraryFolders({lib1, "D:\\\\SteamLibrary", lib1 + "/", lib2})));
  ScopedEnv prefix("WINEPREFIX", U(dir.Path("prefix")));
  ScopedEnv home("HOME", U(dir.Path("home")));  // no Linux Steam
  ScopedEnv env(std::string(kEnvGameDir), std::nullopt);
  ScopedEnv version(std::string(kEnvGameVersion), std::nullopt);

  std::vector<std::string> libs;
  for (const SteamLibrary& l : SearchSteam().libraries) libs.push_back(l.path);
  EXPECT_EQ(libs, (std::vector<std::string>{lib1, lib2, steamA}));
  // The remembered folder is the Steam one, spelled with a trailing separator.
  EXPECT_EQ(Detect(game1 + "/"), (std::vector<Install>{{game1, "1.6.1170.0", "config"},
                                                       {bethesda, "1.6.1170.0", "registry"},
                                                       {game2, "", "steam"}}));
  // What was passed over is named with its reason.
  EXPECT_EQ(SearchPaths(""),
            (std::vector<std::string>{
                std::string(kBethesdaDisplay),
                "D:\\SteamLibrary (listed by Steam, but the folder is gone)",
                steamB + " (Steam folder without a libraryfolders.vdf)", game1, game2,
                U(dir.Path("steam/steamapps/common/Skyrim Special Edition"))}));
}

// A library list that is no regular file is passed over at once: a FIFO
// there once stopped detection for good.
TEST(Detect, SpecialLibraryListsArePassedOver) {
  TempDir dir;
  std::string steamA = U(dir.Path("steam")), steamB = U(dir.Path("steam-b"));
  fs::create_directories(dir.Path("steam/steamapps"));
  fs::create_directories(dir.Path("steam-b/steamapps"));
  WritePrefix(dir, steamA, steamB, U(dir.Path("bethesda")));
  ASSERT_EQ(mkfifo(dir.Path("steam/steamapps/libraryfolders.vdf").c_str(), 0600), 0);
  fs::create_symlink("/dev/zero", dir.Path("steam-b/steamapps/libraryfolders.vdf"));
  ScopedEnv prefix("WINEPREFIX", U(dir.Path("prefix")));
  ScopedEnv home("HOME", U(dir.Path("home")));  // no Linux Steam
  auto listing = std::async(std::launch::async, [] { return SearchSteam(); });
  if (listing.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
    // Lets the stuck open go on, so that the test can end.
    int unblock =
        ::open(dir.Path("steam/steamapps/libraryfolders.vdf").c_str(), O_WRONLY | O_NONBLOCK);
    listing.wait();
    ::close(unblock);
    FAIL() << "detection waited on a FIFO";
  }
  // Neither Steam folder has a list that can be read, so neither adds a library.
  SteamSearch found = listing.get();
  EXPECT_TRUE(found.libraries.empty());
  EXPECT_EQ(found.searched,
            (std::vector<std::string>{steamA + " (Steam folder without a libraryfolders.vdf)",
                                      steamB + " (Steam folder without a libraryfolders.vdf)"}));
}

TEST(DownloadsDir, FollowsXdgUserDirs) {
  TempDir dir;
  ScopedEnv home("HOME", U(dir.Root()));
  // Both variables are cleared so that the settings of the person running the tests can't change
  // the result.
  ScopedEnv config("XDG_CONFIG_HOME", std::nullopt);
  ScopedEnv direct("XDG_DOWNLOAD_DIR", std::nullopt);
  // With no user-dirs file the answer is Downloads under HOME, even though that folder doesn't
  // exist here.
  EXPECT_EQ(DownloadsDir(), U(dir.Root()) + "/Downloads");
  fs::create_directories(dir.Path(".config"));
  ASSERT_FALSE(WriteFile(dir.Path(".config/user-dirs.dirs"),
                         "# written by xdg-user-dirs-update\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\n"
                         "XDG_DOWNLOAD_DIR=\"$HOME/Fetched\"\n"));
  // $HOME inside the quoted value is replaced, and the comment and the desktop entry before it are
  // passed over.
  EXPECT_EQ(DownloadsDir(), U(dir.Root()) + "/Fetched");
}
#endif

TEST(CheckWritable, WritesAndRemovesTheProbe) {
  TempDir dir;
  EXPECT_FALSE(CheckWritable(U(dir.Root())));
  EXPECT_TRUE(fs::is_directory(dir.Path("Data")));
  EXPECT_TRUE(fs::is_empty(dir.Path("Data")));
  // A file where the folder should be: nothing can be written below it.
  ASSERT_FALSE(WriteFile(dir.Path("blocked"), "x"));
  std::string blocked = U(dir.Path("blocked"));
  Error err = CheckWritable(blocked);
  ASSERT_TRUE(err);
  EXPECT_THAT(err, ErrorIs(ErrNotWritable));
  EXPECT_EQ(err.message(), "cannot write to " + blocked +
                               " — run the launcher as administrator once, or move Skyrim out of "
                               "Program Files: game folder is not writable");
}

// The state's refresh and a job check the same folder at the same time.
TEST(CheckWritable, ProbesAtOnceNeverSayNotWritable) {
  TempDir dir;
  std::vector<std::future<int>> probers;
  for (int t = 0; t < 4; t++)
    probers.push_back(std::async(std::launch::async, [&] {
      int refused = 0;
      for (int i = 0; i < 100; i++) refused += CheckWritable(U(dir.Root())) ? 1 : 0;
      return refused;
    }));
  for (auto& p : probers) EXPECT_EQ(p.get(), 0);
  EXPECT_TRUE(fs::is_empty(dir.Path("Data")));
}

TEST(ProfileID, Range) {
  const std::pair<std::array<uint8_t, 4>, int64_t> cases[] = {
      {{0, 0, 0, 0}, 100000000},
      {{0xff, 0xff, 0xff, 0xff}, 2147483647},
      {{0x80, 0, 0, 0}, 100000000},
      {{0x05, 0xf5, 0xe1, 0x00}, 100000000},
      {{0x05, 0xf5, 0xe0, 0xff}, 199999999},
      {{0x85, 0xf5, 0xe1, 0x01}, 100000001},
  };
  // The four bytes are read with the highest first and the top bit is dropped. Results below
  // 100000000 then have 100000000 added: 05 f5 e0 ff is 99999999 and becomes 199999999, while 05
  // f5 e1 00 is exactly 100000000 and stays. The ID therefore lies between 100000000 and
  // 2147483647.
  for (const auto& [bytes, want] : cases) EXPECT_EQ(ProfileIDFromBytes(bytes), want);
}

TEST(FreeBytes, ReportsTheVolume) {
  TempDir dir;
  auto free = FreeBytes(U(dir.Root()) + "/");
  ASSERT_TRUE(free) << free.error().message();
  EXPECT_GT(*free, 0u);
  EXPECT_FALSE(FreeBytes(U(dir.Path("missing"))));
}

#ifdef _WIN32
// The process checks below look only for games started from the test's own
// folders, so a stand-in game of another suite running beside them is not seen.
bool WaitRunning(std::string_view dir, bool want) {
  for (int i = 0; i < 100; ++i) {
    if (Running(dir) == want) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

// Starts the stand-in game (it lives three seconds) under a capitalised name.
TEST(Launch, StartsDetachedAndIsSeenRunning) {
  TempDir dir;
  MakeGame(dir.Path("game"));
  fs::create_directories(dir.Path("other"));
  fs::rename(dir.Path("game/SkyrimSE.exe"), dir.Path("game/SKYRIMSE.EXE"));
  std::string game = U(dir.Path("game")), other = U(dir.Path("other"));
  ASSERT_FALSE(Running(game));
  ASSERT_FALSE(Launch(game, "SKYRIMSE.EXE"));
  EXPECT_TRUE(WaitRunning(game, true));
  EXPECT_FALSE(Running(other)) << "a game started from another folder";
  EXPECT_TRUE(WaitRunning(game, false));
  EXPECT_TRUE(Launch(game, "missing.exe"));
}
#else
// True once process pid runs with arg0 as its first argument.
bool WaitStarted(pid_t pid, const std::string& arg0) {
  for (int i = 0; i < 100; ++i) {
    auto cmdline = ReadFile(PathFromUtf8("/proc/" + std::to_string(pid) + "/cmdline"));
    if (cmdline && std::string_view(cmdline->c_str()) == arg0) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

// Processes started the way Wine and Proton start a Windows program: the first
// argument is the Windows path of the executable. Where it names a folder the
// launcher can read (drive Z:, a Linux path, a path relative to the working
// folder), only a game in the folder asked about counts. The program's name
// is this test's own, so that no stand-in game of a suite running beside it
// counts here, nor this test's for theirs (one that cannot tell its folder
// counts for every folder).
TEST(Running, TakesTheFolderFromTheFirstArgument) {
  const std::string name = "HM-TEST-" + std::to_string(::getpid()) + ".EXE";
  auto running = [&](const std::string& dir) {
    return platform::ProcessRunning(ToLower(name), dir);
  };
  TempDir dir;
  fs::create_directories(dir.Path("game/stand-in"));
  fs::create_directories(dir.Path("elsewhere"));
  std::string game = U(dir.Path("game"));
  std::string zGame = "Z:" + U(dir.Path("game"));
  std::replace(zGame.begin(), zGame.end(), '/', '\\');
  struct Case {
    std::string arg0;
    std::string workDir;
    bool inGame;    // counts for the game folder
    bool anywhere;  // counts for any folder: where it runs cannot be told
    std::string winePrefix = "";
  };
  const Case cases[] = {
      {zGame + "\\" + name, "", true, false},
      {zGame + "\\stand-in\\" + name, "", true, false},
      {zGame + "2\\" + name, "", false, false},
      {U(dir.Path("game")) + "/" + name, "", true, false},
      {U(dir.Path("elsewhere")) + "/" + name, "", false, false},
      {"stand-in/" + name, U(dir.Path("game")), true, false},
      {"stand-in/" + name, U(dir.Path("elsewhere")), false, false},
      {"C:\\Games\\Skyrim Special Edition\\" + name, "", true, true},
      // Another drive of a known prefix: its dosdevices link names the folder.
      {"C:\\game\\" + name, "", true, false, U(dir.Path("prefix"))},
      {"c:\\elsewhere\\" + name, "", false, false, U(dir.Path("prefix"))},
  };
  fs::create_directories(dir.Path("prefix/dosdevices"));
  fs::create_directory_symlink(dir.Root(), dir.Path("prefix/dosdevices/c:"));
  ASSERT_FALSE(running(game));
  for (const Case& c : cases) {
    std::string arg0 = c.arg0, arg1 = "30";
    char* argv[] = {arg0.data(), arg1.data(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (!c.workDir.empty()) posix_spawn_file_actions_addchdir_np(&actions, c.workDir.c_str());
    pid_t pid = 0;
    std::string prefixVar = "WINEPREFIX=" + c.winePrefix;
    char* envp[] = {prefixVar.data(), nullptr};
    ASSERT_EQ(posix_spawn(&pid, "/bin/sleep", &actions, nullptr, argv,
                          c.winePrefix.empty() ? nullptr : envp),
              0);
    posix_spawn_file_actions_destroy(&actions);
    EXPECT_TRUE(WaitStarted(pid, arg0)) << arg0;
    EXPECT_EQ(running(game), c.inGame) << arg0;
    EXPECT_EQ(running(U(dir.Path("nowhere"))), c.anywhere) << arg0;
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    EXPECT_FALSE(running(game)) << arg0;
  }
}

TEST(Launch, StartsInTheGameFolderInItsOwnSession) {
  TempDir dir;
  fs::create_directories(dir.Path("game/loader"));
  // Writes its folder, process id and session id. The text goes to out.tmp and is then renamed, so
  // the loop below can't find a half-written started.txt.
  ASSERT_FALSE(WriteFile(dir.Path("game/loader/start.sh"),
                         "#!/bin/sh\necho \"$(pwd) $$ $(ps -o sid= -p $$)\" > out.tmp\n"
                         "mv out.tmp started.txt\n",
                         0755));
  ASSERT_FALSE(Launch(U(dir.Path("game")), "loader/start.sh"));
  for (int i = 0; i < 100 && !fs::exists(dir.Path("game/started.txt")); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  auto out = ReadFile(dir.Path("game/started.txt"));
  ASSERT_TRUE(out);
  auto parts = Split(TrimSpace(*out), " ");
  // ps may pad the session id with spaces, which gives extra empty parts. So the test asks for at
  // least three and takes the last one as the session id.
  ASSERT_GE(parts.size(), 3u) << *out;
  EXPECT_EQ(parts[0], U(dir.Path("game")));
  // A process that leads its own session has a session id equal to its process id, so the game
  // doesn't belong to the launcher's session.
  EXPECT_EQ(parts[1], parts.back()) << "session id differs from the process id: " << *out;
  EXPECT_TRUE(Launch(U(dir.Path("game")), "missing.exe"));
}

TEST(RestartElevated, IsAWindowsFeature) {
  Error err = RestartElevated({"--updated"});
  ASSERT_TRUE(err);
  EXPECT_NE(err.message().find("Windows"), std::string::npos);
}
#endif

}  // namespace
}  // namespace hm::game
