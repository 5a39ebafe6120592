#include "platform/steam_registry.h"

#include "platform/registry.h"

namespace hm::platform {

// Every SteamPath and InstallPath under Valve's two keys, as written (the
// caller cleans them); duplicates are left to the caller too.
std::vector<std::string> RegistrySteamFolders() {
  std::vector<std::string> out;
  for (RegistryRoot root : {RegistryRoot::CurrentUser, RegistryRoot::LocalMachine}) {
    for (const char* key : {"Software\\Valve\\Steam", "SOFTWARE\\WOW6432Node\\Valve\\Steam"}) {
      for (const char* value : {"SteamPath", "InstallPath"}) {
        auto v = RegistryString(root, key, value);
        if (v && !v->empty()) out.push_back(*v);
      }
    }
  }
  return out;
}

}  // namespace hm::platform
