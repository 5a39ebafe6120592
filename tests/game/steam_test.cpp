/*
 * Checks how the game, its libraries and its Proton setup are found in Steam's own files. The
 * first tests feed library lists, paths and app manifests straight to the parsers. The others,
 * built only off Windows, let SteamTree write a whole fake home below a temporary folder and point
 * HOME at it, with the other variables cleared or redirected so that the real account does not
 * leak in. The libraries SearchSteam returns are then handed to FindPrefix and FindProton, so a
 * test builds its tree before it searches.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <functional>

#include "base/cleanpath.h"
#include "base/files.h"
#include "game/game.h"
#include "game/vdf.h"
#include "support/error_matchers.h"
#include "support/scoped_env.h"
#include "support/tempdir.h"

using hm::testsupport::ErrorIs;

namespace hm::game {
namespace {

using testsupport::ScopedEnv;
using testsupport::TempDir;

TEST(KeyValues, LibraryListsOfAnyShape) {
  // A backslash is escaped in VDF, so the text holds D: with two backslashes and the parsed path
  // has one. The 30000 characters after it rule out a short fixed token buffer.
  const std::string longPath = "D:\\\\" + std::string(30000, 'x');
  // The bool in want says whether the library's apps block names 489830. In the first row library
  // 0 lists just 228980 and gives false, library 1 lists 489830 and gives true. The old shape has
  // no apps block, so its entries are false. Broken input still yields what can be read: an
  // unterminated "/a counts as a path, stray closing braces are passed over, and 100000 open
  // braces must not exhaust the stack.
  struct Case {
    const char* name;
    std::string vdf;
    std::vector<LibraryEntry> want;
  } cases[] = {
      {"as Steam writes it",
       "\"libraryfolders\"\n{\n\t\"contentstatsid\"\t\t\"-123\"\n\t\"0\"\n\t{\n"
       "\t\t\"path\"\t\t\"/a\"\n\t\t\"apps\"\n\t\t{\n\t\t\t\"228980\"\t\t\"1\"\n\t\t}\n\t}\n"
       "\t\"1\"\n\t{\n\t\t\"path\"\t\t\"D:\\\\Steam Library\"\n\t\t\"apps\"\n\t\t{\n"
       "\t\t\t\"489830\"\t\t\"14000000000\"\n\t\t}\n\t}\n}\n",
       {{"/a", false}, {"D:\\Steam Library", true}}},
      {"the old shape",
       "\"LibraryFolders\"\n{\n\t\"TimeNextStatsReport\"\t\t\"1\"\n\t\"ContentStatsID\"\t\t\"-1\"\n"
       "\t\"1\"\t\t\"/mnt/games/SteamLibrary\"\n\t\"2\"\t\t\"/run/media/deck/SD/"
       "SteamLibrary\"\n}\n",
       {{"/mnt/games/SteamLibrary", false}, {"/run/media/deck/SD/SteamLibrary", false}}},
      {"a very long path",
       "\"libraryfolders\" { \"0\" { \"path\" \"" + longPath + "\" } }",
       {{"D:\\" + std::string(30000, 'x'), false}}},
      {"escaped quote, comment, keys in capitals",
       "// \"path\" \"/not\"\n\"LIBRARYFOLDERS\" { \"0\" { \"PATH\" \"/a\\\"b\" \"APPS\" { "
       "\"489830\" \"1\" } } }",
       {{"/a\"b", true}}},
      {"path as a block or empty",
       R"("libraryfolders" { "0" { "path" { "x" "y" } } "1" { "path" "" } })",
       {}},
      {"unterminated", "\"libraryfolders\" { \"0\" { \"path\" \"/a", {{"/a", false}}},
      {"only braces", std::string(100000, '{'), {}},
      {"closing braces first",
       std::string(1000, '}') + R"("libraryfolders" { "1" "/b" })",
       {{"/b", false}}},
  };
  // EXPECT rather than ASSERT, so one failing row does not hide the rows after it.
  for (const Case& c : cases) EXPECT_EQ(libraryEntries(ParseKeyValues(c.vdf)), c.want) << c.name;
}

TEST(SteamLibraryOf, OnlyAGameFolderInALibrary) {
  const std::string lib = CleanPath("/lib");  // in the system's own separators
  EXPECT_EQ(SteamLibraryOf("/lib/steamapps/common/Skyrim Special Edition"), lib);
  // Another case of steamapps and a trailing slash still give the same library.
  EXPECT_EQ(SteamLibraryOf("/lib/SteamApps/common/SkyrimSE/"), lib);
  EXPECT_EQ(SteamLibraryOf("/games/Skyrim Special Edition"), std::nullopt);
  // The common folder itself is no game folder: a name has to follow it.
  EXPECT_EQ(SteamLibraryOf("/lib/steamapps/common"), std::nullopt);
}

TEST(ReadSteamApp, WhatTheAppManifestSays) {
  // Each want lists manifest, installdir, stateFlags and autoUpdate. A missing installdir reads as
  // "Skyrim Special Edition" and a missing AutoUpdateBehavior as -1. UpdatesAnyTime is true for 0
  // and 2, false for 1 and -1. An installdir with ../ in it falls back to the default name, so the
  // game path stays below common. Without an AppState block the result equals a default SteamApp,
  // although the file exists.
  struct Case {
    const char* name;
    std::string acf;
    SteamApp want;
    bool anyTime;
  } cases[] = {
      {"always keep updated",
       R"("AppState" { "appid" "489830" "StateFlags" "4" "installdir" "Skyrim SE" "AutoUpdateBehavior" "0" })",
       {true, "Skyrim SE", 4, 0},
       true},
      {"only on launch",
       R"("AppState" { "StateFlags" "4" "AutoUpdateBehavior" "1" })",
       {true, "Skyrim Special Edition", 4, 1},
       false},
      {"high priority",
       R"("AppState" { "StateFlags" "6" "AutoUpdateBehavior" "2" })",
       {true, "Skyrim Special Edition", 6, 2},
       true},
      {"an installdir that would leave common/",
       R"("AppState" { "StateFlags" "4" "installdir" "../../../etc" })",
       {true, "Skyrim Special Edition", 4, -1},
       false},
      {"no AppState", R"("Other" { })", {}, false},
  };
  for (const Case& c : cases) {
    // A fresh folder per row keeps one row's manifest from being read by the next.
    TempDir dir;
    fs::create_directories(dir.Path("steamapps"));
    ASSERT_FALSE(WriteFile(dir.Path("steamapps/appmanifest_489830.acf"), c.acf));
    SteamApp app = ReadSteamApp(PathToUtf8(dir.Root()));
    // The tuples of references compare four fields at once; the name in the message tells which
    // row differed.
    EXPECT_EQ(std::tie(app.manifest, app.installdir, app.stateFlags, app.autoUpdate),
              std::tie(c.want.manifest, c.want.installdir, c.want.stateFlags, c.want.autoUpdate))
        << c.name;
    EXPECT_EQ(app.UpdatesAnyTime(), c.anyTime) << c.name;
  }
}

#ifndef _WIN32
// A fake home with Steam installations in it, the way Steam lays them out.
class SteamTree {
 public:
  // Home is a subfolder, which leaves room beside it for things that must lie outside the home,
  // such as the empty prefix. The tree keeps a path and not the TempDir, so the TempDir has to
  // outlive it.
  explicit SteamTree(const TempDir& dir) : home_(dir.Path("home")) {
    fs::create_directories(home_);
  }
  const fs::path& Home() const { return home_; }
  // Turns a path below home into the absolute UTF-8 form in which the tests compare search
  // results.
  std::string At(std::string_view rel) const { return PathToUtf8(home_ / PathFromUtf8(rel)); }

  struct Lib {
    std::string rel;  // below home; "$HOME/..." is written as the absolute path
    // Even when false, the library gets an apps block with 228980 in it, so "does not list the
    // game" differs from "lists nothing".
    bool listsGame = false;
  };
  // A Steam root at rel listing libs in the current libraryfolders.vdf shape.
  void Root(std::string_view rel, const std::vector<Lib>& libs) const {
    std::string vdf = "\"libraryfolders\"\n{\n\t\"contentstatsid\"\t\t\"-1\"\n";
    for (size_t i = 0; i < libs.size(); ++i) {
      // Paths go in unescaped, so they must hold no quote or backslash.
      vdf += "\t\"" + std::to_string(i) + "\"\n\t{\n\t\t\"path\"\t\t\"" + Path(libs[i].rel) +
             "\"\n\t\t\"apps\"\n\t\t{\n\t\t\t\"228980\"\t\t\"1\"\n";
      if (libs[i].listsGame) vdf += "\t\t\t\"489830\"\t\t\"14000000000\"\n";
      vdf += "\t\t}\n\t}\n";
    }
    Write(std::string(rel) + "/steamapps/libraryfolders.vdf", vdf + "}\n");
  }
  // In this shape the number maps straight to the path and counting starts at 1. Nothing says
  // which library has the game, so the search has to look into the libraries themselves.
  void OldRoot(std::string_view rel, const std::vector<std::string>& libs) const {
    std::string vdf = "\"LibraryFolders\"\n{\n\t\"TimeNextStatsReport\"\t\t\"1700000000\"\n";
    for (size_t i = 0; i < libs.size(); ++i)
      vdf += "\t\"" + std::to_string(i + 1) + "\"\t\t\"" + Path(libs[i]) + "\"\n";
    Write(std::string(rel) + "/steamapps/libraryfolders.vdf", vdf + "}\n");
  }
  // The game in library lib, with its app manifest.
  void Game(std::string_view lib, std::string_view installdir = "Skyrim Special Edition",
            int stateFlags = 4, int autoUpdate = 1) const {
    // A string_view cannot be joined to a literal with +, hence the copy.
    std::string l(lib);
    Write(l + "/steamapps/appmanifest_489830.acf",
          "\"AppState\"\n{\n\t\"appid\"\t\t\"489830\"\n\t\"name\"\t\t\"The Elder Scrolls V: "
          "Skyrim Special Edition\"\n\t\"StateFlags\"\t\t\"" +
              std::to_string(stateFlags) + "\"\n\t\"installdir\"\t\t\"" + std::string(installdir) +
              "\"\n\t\"AutoUpdateBehavior\"\t\t\"" + std::to_string(autoUpdate) + "\"\n}\n");
    // Two bytes are enough here: these tests need the executable to exist, not to run.
    Write(l + "/steamapps/common/" + std::string(installdir) + "/SkyrimSE.exe", "MZ");
  }
  // The game's Proton prefix in library lib, its pfx.lock of the given age.
  void Prefix(std::string_view lib, int64_t lockSeconds) const {
    std::string data = std::string(lib) + "/steamapps/compatdata/489830";
    // The pfx folder is what makes this a prefix that was created; a compatdata folder holding
    // just a version file is not expected to count.
    fs::create_directories(home_ / PathFromUtf8(data + "/pfx/drive_c"));
    Write(data + "/version", "9.0-200");
    Write(data + "/pfx.lock", "");
    // lockSeconds counts forward from one hour ago, so a larger number is a newer lock: 1000 lies
    // 2600 seconds in the past, 2000 only 1600. Values above 3600 would lie in the future.
    fs::last_write_time(home_ / PathFromUtf8(data + "/pfx.lock"),
                        fs::file_time_type::clock::now() - std::chrono::hours(1) +
                            std::chrono::seconds(lockSeconds));
  }
  // A Proton build at rel (its proton script).
  void Tool(std::string_view rel, std::string_view declares = "") const {
    Write(std::string(rel) + "/proton", "#!/bin/sh\n");
    // With declares set, the build goes by that name instead of its folder's name; without it
    // there is no compatibilitytool.vdf at all.
    if (!declares.empty())
      Write(std::string(rel) + "/compatibilitytool.vdf",
            "\"compatibilitytools\" { \"compat_tools\" { \"" + std::string(declares) +
                "\" { \"install_path\" \".\" \"display_name\" \"" + std::string(declares) +
                "\" } } }");
  }
  // config.vdf mapping the game (and all games, "0") to tools.
  void Mapping(std::string_view root, std::string_view game, std::string_view all) const {
    // An empty argument leaves its entry out, so two empty ones write a CompatToolMapping block
    // with nothing in it.
    std::string m;
    if (!game.empty())
      m += "\"489830\" { \"name\" \"" + std::string(game) + "\" \"Priority\" \"250\" }";
    if (!all.empty()) m += "\"0\" { \"name\" \"" + std::string(all) + "\" \"Priority\" \"75\" }";
    Write(std::string(root) + "/config/config.vdf",
          "\"InstallConfigStore\" { \"Software\" { \"Valve\" { \"Steam\" { "
          "\"CompatToolMapping\" { " +
              m + " } } } } }");
  }
  // A game folder without an app manifest (copied in by hand).
  void BareGame(std::string_view lib) const {
    Write(std::string(lib) + "/steamapps/common/Skyrim Special Edition/SkyrimSE.exe", "MZ");
  }
  void Link(std::string_view rel, std::string_view target) const {
    // Creating a symlink does not create its parent folder, so .steam has to be made first.
    fs::create_directories((home_ / PathFromUtf8(rel)).parent_path());
    fs::create_directory_symlink(home_ / PathFromUtf8(target), home_ / PathFromUtf8(rel));
  }
  void Write(const std::string& rel, const std::string& text) const {
    fs::path p = home_ / PathFromUtf8(rel);
    fs::create_directories(p.parent_path());
    // A failed ASSERT leaves only this helper; the calling test goes on with the file missing.
    ASSERT_FALSE(WriteFile(p, text));
  }

 private:
  std::string Path(const std::string& rel) const {
    // "$HOME" is five characters, so substr(5) keeps the slash: "$HOME/.local" becomes the home
    // path followed by "/.local". Other absolute paths pass unchanged, which lets a row list a
    // folder that does not exist.
    if (rel.rfind("$HOME", 0) == 0) return PathToUtf8(home_) + rel.substr(5);
    if (!rel.empty() && rel[0] == '/') return rel;
    return At(rel);
  }
  fs::path home_;
};

// Each tree finds its game (or rightly none), names the Steam root it came
// from, and tells the player what it passed over.
TEST(SearchSteam, FakeSteamTrees) {
  const std::string native = ".local/share/Steam";
  const std::string flatpak = ".var/app/com.valvesoftware.Steam/data/Steam";
  const std::string snap = "snap/steam/common/.local/share/Steam";
  // The build functions capture the root names by reference; those strings live until the test
  // ends, past the last call. An empty game means that nothing may be found, an empty searched
  // means no line is checked, and an empty prefix means that FindPrefix must return nothing.
  struct Case {
    const char* name;
    std::function<void(const SteamTree&)> build;
    std::string game;         // below home; empty: none found
    std::string rootSource;   // of the library the game is in
    std::string searched;     // a line the searched places hold
    std::string prefix = "";  // below home: the compat data folder found
  } cases[] = {
      {"native",
       [&](const SteamTree& t) {
         t.Root(native, {{native, true}});
         t.Game(native);
       },
       native + "/steamapps/common/Skyrim Special Edition", "native", ""},
      {"~/.steam/steam as a link to a folder of its own",
       [&](const SteamTree& t) {
         t.Root("Games/Steam", {{"Games/Steam", true}});
         t.Game("Games/Steam");
         // The expected game path runs through the link's target, not through .steam/steam, while
         // the source is still named after the link.
         t.Link(".steam/steam", "Games/Steam");
       },
       "Games/Steam/steamapps/common/Skyrim Special Edition", "~/.steam/steam", ""},
      {"native reached twice through ~/.steam/root",
       [&](const SteamTree& t) {
         t.Root(native, {{native, true}});
         t.Game(native);
         // The same folder is now reachable by two names. The game must still be reported under
         // "native".
         t.Link(".steam/root", native);
       },
       native + "/steamapps/common/Skyrim Special Edition", "native", ""},
      {"Flatpak, its own root written as the sandbox sees it",
       [&](const SteamTree& t) {
         // Inside the sandbox Steam sees its root as ~/.local/share/Steam. That path does not
         // exist in this home, so the search must also treat the root it came from as a library.
         t.Root(flatpak, {{"$HOME/.local/share/Steam", true}});
         t.Game(flatpak);
       },
       flatpak + "/steamapps/common/Skyrim Special Edition", "flatpak", ""},
      {"Snap",
       [&](const SteamTree& t) {
         t.Root(snap, {{snap, true}});
         t.Game(snap);
       },
       snap + "/steamapps/common/Skyrim Special Edition", "snap", ""},
      {"two libraries, the second lists the game",
       [&](const SteamTree& t) {
         t.Root(native, {{native, false}, {"SD/SteamLibrary", true}});
         // This copy has no app manifest and its library does not list the game, so the second
         // library must come first in the results.
         t.BareGame(native);  // a stray copy in the first
         t.Game("SD/SteamLibrary");
       },
       "SD/SteamLibrary/steamapps/common/Skyrim Special Edition", "native", ""},
      {"old-format libraryfolders.vdf",
       [&](const SteamTree& t) {
         t.OldRoot(native, {"Games/Library"});
         t.Game("Games/Library");
       },
       "Games/Library/steamapps/common/Skyrim Special Edition", "native", ""},
      {"a stale library entry",
       [&](const SteamTree& t) {
         // The missing library claims the game too, yet it must neither win nor stop the search;
         // it is only named among the searched places.
         t.Root(native, {{"/run/media/deck/gone/SteamLibrary", true}, {native, true}});
         t.Game(native);
       },
       native + "/steamapps/common/Skyrim Special Edition", "native",
       "/run/media/deck/gone/SteamLibrary (listed by Steam, but the folder is gone)"},
      {"an installdir that is not the default",
       [&](const SteamTree& t) {
         t.Root(native, {{native, true}});
         t.Game(native, "Skyrim SE");
       },
       native + "/steamapps/common/Skyrim SE", "native", ""},
      {"a game Steam is still downloading",
       [&](const SteamTree& t) {
         t.Root(native, {{native, true}});
         // 1026 is 1024 + 2 and lacks the 4 that the installed games here carry.
         t.Game(native, "Skyrim Special Edition", 1026);
       },
       "", "", "/steamapps/common/Skyrim Special Edition (Steam has not finished installing it)"},
      {"a prefix on another library than the game",
       [&](const SteamTree& t) {
         t.Root(native, {{native, true}, {"SD/SteamLibrary", false}, {"Old/Library", false}});
         t.Game(native);
         t.Prefix("Old/Library", 1000);
         // Both prefixes belong to listed libraries, so the newer pfx.lock decides between them.
         t.Prefix("SD/SteamLibrary", 2000);  // started from Steam more recently
         t.Write("Games/Unused/steamapps/compatdata/489830/version", "");  // never created
       },
       native + "/steamapps/common/Skyrim Special Edition", "native", "",
       "SD/SteamLibrary/steamapps/compatdata/489830"},
      {"a Steam folder without a library list",
       [&](const SteamTree& t) { t.Write(native + "/steamapps/appmanifest_0.acf", ""); }, "", "",
       native + " (Steam folder without a libraryfolders.vdf)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    SteamTree tree(dir);
    c.build(tree);
    // This prefix folder exists but holds no registry files, so the lookup finds no install paths
    // there.
    fs::create_directories(dir.Path("empty prefix"));
    ScopedEnv home("HOME", PathToUtf8(tree.Home()));
    ScopedEnv data("XDG_DATA_HOME", std::nullopt);
    ScopedEnv winePrefix("WINEPREFIX", PathToUtf8(dir.Path("empty prefix")));
    // A game folder named in the environment could answer in place of the Steam search, so the
    // variable is cleared.
    ScopedEnv env(std::string(kEnvGameDir), std::nullopt);

    std::vector<Install> found = Detect("");
    SteamSearch search = SearchSteam();
    if (c.game.empty()) {
      EXPECT_EQ(found, std::vector<Install>{});
    } else {
      // ASSERT, because found[0] below is undefined on an empty vector.
      ASSERT_FALSE(found.empty());  // the best first
      EXPECT_EQ(found[0].Dir, tree.At(c.game));
      EXPECT_EQ(found[0].Source, "steam");
      // An Install says only "steam" as its source. The root it came from is kept in the
      // SteamGame, so the entry with the same folder is looked up first.
      auto game = std::find_if(search.games.begin(), search.games.end(),
                               [&](const SteamGame& g) { return g.dir == found[0].Dir; });
      ASSERT_NE(game, search.games.end());
      EXPECT_EQ(game->library.rootSource, c.rootSource);
    }
    std::optional<std::string> prefix = FindPrefix(search.libraries);
    if (c.prefix.empty())
      EXPECT_EQ(prefix, std::nullopt);
    else
      EXPECT_EQ(prefix, tree.At(c.prefix));
    if (!c.searched.empty()) {
      std::vector<std::string> searched = SearchPaths("");
      // A substring match is enough, since the rows give only the telling part of a line and some
      // leave out the path of the temporary home.
      bool named = std::any_of(searched.begin(), searched.end(), [&](const std::string& s) {
        return s.find(c.searched) != std::string::npos;
      });
      EXPECT_TRUE(named) << "searched places lack " << c.searched;
    }
  }
}

// One fake home shared by the Proton tests. The members are built in the order they are declared:
// dir_ before tree_, which needs it, and tree_ before home_, which takes its path. They are
// destroyed in reverse, so the variables go before the folders they name.
class SteamHome : public ::testing::Test {
 protected:
  SteamHome()
      : tree_(dir_),
        home_("HOME", PathToUtf8(tree_.Home())),
        data_("XDG_DATA_HOME", std::nullopt),
        prefix_("WINEPREFIX", PathToUtf8(dir_.Path("empty prefix"))),
        extra_("STEAM_EXTRA_COMPAT_TOOLS_PATHS", std::nullopt) {}

  TempDir dir_;
  SteamTree tree_;
  ScopedEnv home_, data_, prefix_, extra_;
};

// The tool Steam maps the game to, found where Steam keeps each kind.
TEST_F(SteamHome, ProtonTheWaySteamPicksIt) {
  const std::string root = ".local/share/Steam";
  // The game's own entry beats the one for all games. The wanted paths show how names map to
  // places: a custom build is found by folder or declared name below compatibilitytools.d, while
  // proton_9 stands for the folder "Proton 9.0" and proton_513 for "Proton 5.13".
  struct Case {
    const char* name;
    std::string game, all;  // the mapping
    std::string want;       // below home; empty: an error naming the tool
  } cases[] = {
      {"the game's own mapping, a custom build", "GE-Proton10-28", "proton_9",
       root + "/compatibilitytools.d/GE-Proton10-28/proton"},
      {"a custom build declared under another folder name", "GE-Proton9-20", "",
       root + "/compatibilitytools.d/ge9/proton"},
      {"the default for all games", "", "proton_9", "SD/steamapps/common/Proton 9.0/proton"},
      {"an old numbered Proton", "proton_513", "", "SD/steamapps/common/Proton 5.13/proton"},
      {"no mapping: Steam's current Proton", "", "",
       root + "/steamapps/common/Proton - Experimental/proton"},
      {"a mapped tool that is not installed", "GE-Proton7-1", "", ""},
  };
  // SD is listed without the game. The numbered Protons live there, so they can be found only if
  // the other libraries are searched too.
  tree_.Root(root, {{root, true}, {"SD", false}});
  tree_.Tool(root + "/compatibilitytools.d/GE-Proton10-28");
  tree_.Tool(root + "/compatibilitytools.d/ge9", "GE-Proton9-20");
  tree_.Tool(root + "/steamapps/common/Proton - Experimental");
  tree_.Tool("SD/steamapps/common/Proton 9.0");
  tree_.Tool("SD/steamapps/common/Proton 5.13");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Only config.vdf changes from row to row, so the tools above are laid out once.
    tree_.Mapping(root, c.game, c.all);
    std::string steamRoot = tree_.At(root);
    std::string name = ProtonToolName(steamRoot);
    // With neither mapping set the name is empty, and FindProton then has to pick Experimental.
    EXPECT_EQ(name, c.game.empty() ? c.all : c.game);
    auto proton = FindProton(name, steamRoot, SearchSteam().libraries);
    if (c.want.empty()) {
      ASSERT_FALSE(proton);
      // The quotes are part of the search text, so the message has to name the tool exactly.
      EXPECT_NE(proton.error().message().find("\"" + c.game + "\""), std::string::npos)
          << proton.error().message();
    } else {
      ASSERT_TRUE(proton) << proton.error().message();
      EXPECT_EQ(*proton, tree_.At(c.want));
    }
  }
}

TEST_F(SteamHome, ProtonForTheGameFolder) {
  const std::string root = ".local/share/Steam";
  const std::string game = root + "/steamapps/common/Skyrim Special Edition";
  tree_.Root(root, {{root, true}});
  tree_.Game(root);
  // Proton is in place before the first lookup, which leaves the prefix as the one thing missing.
  tree_.Tool(root + "/steamapps/common/Proton - Experimental");
  // A game folder outside every library starts without Proton.
  EXPECT_EQ(ProtonFor(PathToUtf8(dir_.Path("elsewhere/Skyrim"))), std::nullopt);

  // The folder is in a library but was never started from Steam: this is an error that names the
  // expected compat data folder, not the empty result of a game outside Steam.
  auto missing = ProtonFor(tree_.At(game));
  ASSERT_FALSE(missing);
  EXPECT_THAT(missing, ErrorIs(ErrNoProtonPrefix));
  EXPECT_NE(missing.error().message().find(tree_.At(root + "/steamapps/compatdata/489830")),
            std::string::npos);

  tree_.Prefix(root, 1000);
  auto run = ProtonFor(tree_.At(game));
  ASSERT_TRUE(run) << run.error().message();
  // Success has two layers: no error, and a value inside the optional. An empty optional would
  // mean starting without Proton.
  ASSERT_TRUE(run->has_value());
  EXPECT_EQ((*run)->proton, tree_.At(root + "/steamapps/common/Proton - Experimental/proton"));
  EXPECT_EQ((*run)->compatData, tree_.At(root + "/steamapps/compatdata/489830"));
  EXPECT_EQ((*run)->steamRoot, tree_.At(root));
}
#endif

}  // namespace
}  // namespace hm::game
