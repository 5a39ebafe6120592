// The Skyrim Special Edition installation: finding it (environment override,
// remembered folder, Bethesda registry entry, every Steam library), reading the
// game's version, proving the folder writable, and the small operations around
// the game (disk space, Downloads, Explorer, starting the loader, elevation,
// "is the game running", local profile numbers).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/json_writer.h"
#include "base/result.h"

namespace hm::game {

inline constexpr std::string_view kGameExe = "SkyrimSE.exe";
inline constexpr std::string_view kEnvGameDir = "HOLLOWMARCH_GAME_DIR";
inline constexpr std::string_view kEnvGameVersion = "HOLLOWMARCH_GAME_VERSION";
inline constexpr std::string_view kBethesdaKey =
    "SOFTWARE\\WOW6432Node\\Bethesda Softworks\\Skyrim Special Edition";
inline constexpr std::string_view kBethesdaDisplay =
    "HKLM\\SOFTWARE\\WOW6432Node\\Bethesda Softworks\\Skyrim Special Edition";
inline constexpr std::string_view kWriteTestFile = ".hollowmarch-write-test";

inline const Error ErrGameNotFound = NewError("Skyrim Special Edition not found");
inline const Error ErrNotWritable = NewError("game folder is not writable");

// One candidate game folder.
struct Install {
  std::string Dir;      // cleaned
  std::string Version;  // "a.b.c.d", or empty when unreadable
  std::string Source;   // "env", "config", "registry" or "steam"

  bool operator==(const Install&) const = default;
};
void EncodeJSON(json::Writer& w, const Install& i);

// Candidate folders, best first.
std::vector<Install> Detect(std::string_view configPath);
// The places Detect looks, for the "game not found" screen.
std::vector<std::string> SearchPaths(std::string_view configPath);
inline constexpr std::string_view kSteamAppID = "489830";
inline constexpr std::string_view kDefaultInstallDir = "Skyrim Special Edition";

struct KeyValue;

// One library of a libraryfolders.vdf: its path, and whether its "apps" block
// names the game (the old shape has no such block).
struct LibraryEntry {
  std::string path;
  bool listsGame = false;
  bool operator==(const LibraryEntry&) const = default;
};
std::vector<LibraryEntry> libraryEntries(const KeyValue& libraryFolders);

// A Steam library folder that exists, and the Steam root that lists it.
struct SteamLibrary {
  std::string path;        // cleaned, links resolved when the root's were
  std::string root;        // the Steam root whose list names it
  std::string rootSource;  // how that root was found (platform::SteamRoot)
  bool listsGame = false;
  bool operator==(const SteamLibrary&) const = default;
};

// What steamapps/appmanifest_489830.acf of a library says about the game.
struct SteamApp {
  bool manifest = false;  // the file was there and read
  std::string installdir = std::string(kDefaultInstallDir);
  int64_t stateFlags = 0;
  int autoUpdate = -1;  // AutoUpdateBehavior: 0 always, 1 on launch, 2 first; -1 unknown

  // StateFlags bit 4 is "fully installed"; no manifest says nothing either way.
  bool FullyInstalled() const { return !manifest || (stateFlags & 4) != 0; }
  // Steam may update the game whenever it likes (not only when it is started
  // from Steam).
  bool UpdatesAnyTime() const { return manifest && (autoUpdate == 0 || autoUpdate == 2); }
};
SteamApp ReadSteamApp(const std::string& library);

struct SteamGame {
  std::string dir;  // <library>/steamapps/common/<installdir>
  SteamLibrary library;
  SteamApp app;
};

// Every Steam library of every Steam root, those whose list names the game
// first; the game folder each would hold; and the places looked at, with the
// reason a listed library or a Steam root was passed over.
struct SteamSearch {
  std::vector<SteamLibrary> libraries;
  std::vector<SteamGame> games;
  std::vector<std::string> searched;
};
SteamSearch SearchSteam();

// The library holding gameDir when gameDir is <library>/steamapps/common/<name>.
std::optional<std::string> SteamLibraryOf(std::string_view gameDir);

// Starting the game through Steam's Proton, the way Steam does:
// <proton> waitforexitandrun <loader> in the game's prefix.
struct ProtonRun {
  std::string proton;      // the tool's proton script
  std::string compatData;  // STEAM_COMPAT_DATA_PATH: <library>/steamapps/compatdata/489830
  std::string steamRoot;   // STEAM_COMPAT_CLIENT_INSTALL_PATH
  std::vector<std::pair<std::string, std::string>> Environment() const;
};

inline const Error ErrNoProtonPrefix = NewError("Skyrim Special Edition has no Proton prefix yet");

// Nothing where the game starts without Proton (Windows, or a game folder
// outside every Steam library). ErrNoProtonPrefix (wrapped, naming the places
// looked at) until Steam has started the game once; an error naming the tool
// when its Proton cannot be found.
Result<std::optional<ProtonRun>> ProtonFor(std::string_view gameDir);
// The game's compat data folder on any library (it need not be the game's):
// one holding a Wine prefix, the newest pfx.lock when several do.
std::optional<std::string> FindPrefix(const std::vector<SteamLibrary>& libraries);
// The name of the tool Steam runs the game with (config.vdf's
// CompatToolMapping: the game's entry, else the default); "" when none.
std::string ProtonToolName(const std::string& steamRoot);
// The proton script of tool `name` (the default Proton when empty).
Result<std::string> FindProton(std::string_view name, const std::string& steamRoot,
                               const std::vector<SteamLibrary>& libraries);

bool IsGameDir(std::string_view dir);
// The executable's file version; HOLLOWMARCH_GAME_VERSION when it has no
// version resource, else "no version info".
Result<std::string> ExeVersion(std::string_view exePath);
Error CheckWritable(std::string_view gameDir);

// A random local profile number in 100,000,000 .. 2,147,483,647.
int64_t NewProfileID();
// The profile number for 4 random bytes (big-endian, top bit cleared, raised
// by 100,000,000 when below it).
int64_t ProfileIDFromBytes(const std::array<uint8_t, 4>& b);

std::string DownloadsDir();
void OpenFolder(std::string_view dir);
Result<uint64_t> FreeBytes(std::string_view dir);
// Starts the loader (a game-folder-relative path) detached, in the game
// folder: through Proton where ProtonFor says so, else directly.
Error Launch(std::string_view gameDir, std::string_view loader);
Error RestartElevated(const std::vector<std::string>& args);
// True while the game started from gameDir (or a folder below it) runs.
bool Running(std::string_view gameDir);

// Forwards to the auth-data writer; an absent display name is written as none.
Result<std::string> WriteAuthData(std::string_view gameDir, std::string_view session,
                                  int64_t masterApiId,
                                  const std::optional<std::string>& displayName,
                                  std::string_view realmKey, std::string_view realmName,
                                  std::string_view realmHost, int64_t realmPort);

}  // namespace hm::game
