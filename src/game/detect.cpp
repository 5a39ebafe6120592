/*
 * Gathers candidate game folders in order of preference, and lists the places searched. Detect
 * passes what its sources name through one Offers, which drops repeats and folders without the
 * executable, so the order of the calls decides both rank and reported source. SearchPaths walks
 * the same sources unchecked and has to stay in step with Detect.
 */
#include <set>

#include "base/cleanpath.h"
#include "base/files.h"
#include "base/strings.h"
#include "game/game.h"
#include "platform/env.h"
#include "platform/registry.h"

namespace hm::game {
namespace {

class Offers {
 public:
  void Offer(std::string_view dir, const char* source) {
    if (dir.empty() || !IsGameDir(dir)) return;
    std::string clean = CleanPath(dir);
    // Compared in lower case: C:\Games\Sky from the config and c:\games\sky from the registry give
    // one entry, marked "config".
    if (!seen_.insert(ToLower(clean)).second) return;
    auto exe = PathToUtf8(PathFromUtf8(clean) / PathFromUtf8(kGameExe));
    auto version = ExeVersion(exe);
    list_.push_back({clean, version ? *version : "", source});
  }
  std::vector<Install> Take() { return std::move(list_); }

 private:
  std::set<std::string> seen_;
  std::vector<Install> list_;
};

}  // namespace

void EncodeJSON(json::Writer& w, const Install& i) {
  w.BeginObject().Field("dir", i.Dir).Field("version", i.Version).Field("source", i.Source);
  w.EndObject();
}

bool IsGameDir(std::string_view dir) {
  auto info = Stat(PathFromUtf8(dir) / PathFromUtf8(kGameExe));
  return info && !info->isDir;
}

std::vector<Install> Detect(std::string_view configPath) {
  Offers offers;
  auto env = platform::LookupEnv(kEnvGameDir);
  if (env) offers.Offer(*env, "env");
  offers.Offer(configPath, "config");
  // A set variable, even one that names no game folder, shuts out the registry and Steam;
  // configPath is still offered.
  if (!env) {
    auto installed = platform::RegistryString(platform::RegistryRoot::LocalMachine, kBethesdaKey,
                                              "Installed Path");
    if (installed) offers.Offer(*installed, "registry");
    for (const SteamGame& g : SearchSteam().games) {
      // A library without a manifest passes too, which leaves the decision to IsGameDir.
      if (g.app.FullyInstalled()) offers.Offer(g.dir, "steam");
    }
  }
  return offers.Take();
}

std::vector<std::string> SearchPaths(std::string_view configPath) {
  std::vector<std::string> out;
  auto env = platform::LookupEnv(kEnvGameDir);
  if (env && !env->empty()) out.push_back(*env);
  if (!configPath.empty()) out.emplace_back(configPath);
  if (!env) {
    out.emplace_back(kBethesdaDisplay);
    auto steam = SearchSteam().searched;
    out.insert(out.end(), steam.begin(), steam.end());
  }
  return out;
}

}  // namespace hm::game
