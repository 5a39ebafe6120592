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
// Steam library folders: those listed by each Steam folder's libraryfolders.vdf,
// then the Steam folder itself.
std::vector<std::string> steamLibraries();
// The value of every "path" key of a libraryfolders.vdf text, unescaped.
std::vector<std::string> libraryPaths(std::string_view vdf);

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
// Starts the loader (a game-folder-relative path) detached, in the game folder.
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
