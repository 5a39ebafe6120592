/*
 * Turns the Steam folders named in the registry into roots, cleaning each path before the
 * comparison that drops repeats, and keeps their order.
 */
#include <algorithm>

#include "base/cleanpath.h"
#include "platform/steam.h"
#include "platform/steam_registry.h"

namespace hm::platform {

std::vector<SteamRoot> SteamRoots() {
  std::vector<SteamRoot> out;
  for (const std::string& folder : RegistrySteamFolders()) {
    SteamRoot root{CleanPath(folder), "registry"};
    if (std::find(out.begin(), out.end(), root) == out.end()) out.push_back(std::move(root));
  }
  return out;
}

bool GamesRunThroughProton() {
  return false;
}

}  // namespace hm::platform
