#include <algorithm>
#include <filesystem>

#include "base/cleanpath.h"
#include "base/files.h"
#include "platform/env.h"
#include "platform/steam.h"
#include "platform/steam_registry.h"

namespace hm::platform {
namespace {

// A folder is a Steam installation when it has a library folder or a list of
// libraries.
bool IsSteamRoot(const fs::path& dir) {
  for (const char* probe : {"steamapps", "SteamApps", "config/libraryfolders.vdf"}) {
    if (Stat(dir / probe)) return true;
  }
  return false;
}

struct Candidate {
  std::string path;
  const char* source;
};

// In the order the well-kept Linux tools probe them.
std::vector<Candidate> Candidates(const std::string& home) {
  std::string data = Getenv("XDG_DATA_HOME");
  if (data.empty() || data[0] != '/') data = home + "/.local/share";
  const std::string flatpak = home + "/.var/app/com.valvesoftware.Steam";
  return {
      {data + "/Steam", "native"},
      {home + "/.steam/debian-installation", "debian"},
      {flatpak + "/data/Steam", "flatpak"},
      {flatpak + "/.local/share/Steam", "flatpak"},
      {home + "/snap/steam/common/.local/share/Steam", "snap"},
      {home + "/.steam/steam", "~/.steam/steam"},
      {home + "/.steam/root", "~/.steam/root"},
  };
}

void AppendUnique(std::vector<SteamRoot>& roots, SteamRoot root) {
  auto same = [&](const SteamRoot& r) { return r.path == root.path; };
  if (std::none_of(roots.begin(), roots.end(), same)) roots.push_back(std::move(root));
}

}  // namespace

std::vector<SteamRoot> SteamRoots() {
  std::vector<SteamRoot> roots;
  std::string home = Getenv("HOME");
  if (!home.empty()) {
    for (const Candidate& c : Candidates(home)) {
      std::error_code ec;
      fs::path real = fs::canonical(PathFromUtf8(c.path), ec);
      if (ec || !IsSteamRoot(real)) continue;
      AppendUnique(roots, {PathToUtf8(real), c.source});
    }
  }
  // A Windows Steam inside a Wine prefix, as before.
  for (const std::string& folder : RegistrySteamFolders())
    AppendUnique(roots, {CleanPath(folder), "registry"});
  return roots;
}

bool GamesRunThroughProton() {
  return true;
}

}  // namespace hm::platform
