#include <regex>

#include "base/cleanpath.h"
#include "base/files.h"
#include "game/game.h"
#include "platform/registry.h"

namespace hm::game {
namespace {

using platform::RegistryRoot;

std::vector<std::string> SteamFolders() {
  std::vector<std::string> out;
  for (RegistryRoot root : {RegistryRoot::CurrentUser, RegistryRoot::LocalMachine}) {
    for (const char* key : {"Software\\Valve\\Steam", "SOFTWARE\\WOW6432Node\\Valve\\Steam"}) {
      for (const char* value : {"SteamPath", "InstallPath"}) {
        auto v = platform::RegistryString(root, key, value);
        if (v && !v->empty()) out.push_back(CleanPath(*v));
      }
    }
  }
  return out;
}

void AppendUnique(std::vector<std::string>& list, std::string p) {
  for (const auto& have : list) {
    if (have == p) return;
  }
  list.push_back(std::move(p));
}

std::string Undouble(std::string s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    out += s[i];
    if (s[i] == '\\' && i + 1 < s.size() && s[i + 1] == '\\') ++i;
  }
  return out;
}

}  // namespace

std::vector<std::string> steamLibraries() {
  static const std::regex kPath(R"re("path"\s+"([^"]+)")re");
  std::vector<std::string> libs;
  for (const auto& steam : SteamFolders()) {
    fs::path vdf = PathFromUtf8(steam) / "steamapps" / "libraryfolders.vdf";
    auto text = ReadFile(vdf);
    if (!text) continue;
    for (std::sregex_iterator m(text->begin(), text->end(), kPath), end; m != end; ++m)
      AppendUnique(libs, CleanPath(Undouble((*m)[1].str())));
    AppendUnique(libs, steam);
  }
  return libs;
}

}  // namespace hm::game
