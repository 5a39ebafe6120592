// Where Steam is installed, and whether its Windows games run through Proton.
#pragma once

#include <string>
#include <vector>

namespace hm::platform {

// A Steam installation folder and how it was found: on Windows "registry"; on
// Linux "native", "debian", "flatpak", "snap", "~/.steam/steam",
// "~/.steam/root", or "registry" for a Wine prefix's Steam.
struct SteamRoot {
  std::string path;
  std::string source;

  bool operator==(const SteamRoot&) const = default;
};

// Every Steam root, best first, each once. On Linux the well-known folders
// below $HOME that hold a Steam installation (steamapps/ or
// config/libraryfolders.vdf), with links resolved, and then the Steam
// folders of the Wine prefix's registry; on Windows the registry's.
std::vector<SteamRoot> SteamRoots();

// True where Skyrim (a Windows program) runs through Steam's Proton.
bool GamesRunThroughProton();

}  // namespace hm::platform
