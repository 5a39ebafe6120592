/*
 * Works out how to start the game through Proton: which proton script, which prefix and which
 * Steam root. ProtonFor drives the rest: it finds the library that holds the game folder, matches
 * it to a Steam root, picks a prefix, reads the configured tool name from config.vdf and resolves
 * that name to a script on disk. Nothing is cached, so each call reads the disk again. An empty
 * optional means a direct start; an error means Proton is needed but one of its parts was not
 * found.
 */
#include <algorithm>
#include <cctype>

#include "base/cleanpath.h"
#include "base/files.h"
#include "base/format.h"
#include "base/strings.h"
#include "game/game.h"
#include "game/vdf.h"
#include "platform/env.h"
#include "platform/steam.h"

namespace hm::game {
namespace {

bool IsFile(const fs::path& p) {
  auto info = Stat(p);
  return info && !info->isDir;
}

bool SameFolder(const std::string& a, const std::string& b) {
  std::error_code ec;
  // Equal text settles it without touching the disk. Otherwise the file system decides, so a path
  // through a symbolic link matches its target; with ec passed, a path that does not exist gives
  // false instead of an exception.
  return a == b || fs::equivalent(PathFromUtf8(a), PathFromUtf8(b), ec);
}

int64_t ModTime(const fs::path& p) {
  auto info = Stat(p);
  return info ? info->mtimeNanos : 0;
}

// "Proton - Experimental" → proton_experimental, "Proton 9.0" → proton_9,
// "Proton 5.13" → proton_513: the internal names Steam gives its own tools.
bool ToolFolderIsNamed(std::string folder, std::string_view name) {
  std::string slug;
  // A run of other characters becomes a single underscore, and none is put at the start: the " - "
  // in "Proton - Experimental" yields one.
  for (char c : ToLower(folder)) {
    bool alnum = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    if (alnum)
      slug += c;
    else if (!slug.empty() && slug.back() != '_')
      slug += '_';
  }
  while (!slug.empty() && slug.back() == '_') slug.pop_back();
  // Drops a zero minor version: proton_9_0 becomes proton_9. A name like proton_10 keeps its zero
  // because no underscore stands before it.
  if (slug.size() > 2 && slug.ends_with("_0")) slug.resize(slug.size() - 2);
  std::string joined;  // digits run together: proton_5_13 → proton_513
  for (size_t i = 0; i < slug.size(); ++i) {
    // Only an underscore with digits on both sides goes, so the one after "proton" in proton_5_13
    // stays.
    bool between = slug[i] == '_' && i > 0 && i + 1 < slug.size() && isdigit(slug[i - 1]) &&
                   isdigit(slug[i + 1]);
    if (!between) joined += slug[i];
  }
  // Both spellings are accepted, so the folder "Proton 5.13" answers to proton_5_13 as well as
  // proton_513.
  return EqualFold(slug, name) || EqualFold(joined, name);
}

// A folder of compatibility tools: the tool is the folder of that name, or
// the one whose compatibilitytool.vdf declares it.
std::optional<std::string> InToolsFolder(const fs::path& tools, std::string_view name) {
  // The folder of that name is tried first, which saves reading the vdf of every other tool.
  if (IsFile(tools / PathFromUtf8(name) / "proton"))
    return PathToUtf8(tools / PathFromUtf8(name) / "proton");
  auto entries = ReadDirNames(tools);
  if (!entries) return std::nullopt;
  for (const std::string& e : *entries) {
    auto kv = ReadKeyValues(tools / PathFromUtf8(e) / "compatibilitytool.vdf");
    // A folder that declares the tool but has no proton file is passed over, and the scan goes on.
    if (kv && kv->Find({"compatibilitytools", "compat_tools", name}) &&
        IsFile(tools / PathFromUtf8(e) / "proton"))
      return PathToUtf8(tools / PathFromUtf8(e) / "proton");
  }
  return std::nullopt;
}

// Steam's own Proton builds live in a library's steamapps/common.
std::optional<std::string> InLibraries(const std::vector<SteamLibrary>& libraries,
                                       std::string_view name) {
  for (const SteamLibrary& lib : libraries) {
    fs::path common = PathFromUtf8(lib.path) / "steamapps" / "common";
    auto entries = ReadDirNames(common);
    // A library without a readable common folder must not end the search; a later one may hold the
    // tool.
    if (!entries) continue;
    for (const std::string& e : *entries) {
      if (ToolFolderIsNamed(e, name) && IsFile(common / PathFromUtf8(e) / "proton"))
        return PathToUtf8(common / PathFromUtf8(e) / "proton");
    }
  }
  return std::nullopt;
}

std::vector<fs::path> SystemToolFolders() {
  std::vector<fs::path> out = {"/usr/share/steam/compatibilitytools.d",
                               "/usr/local/share/steam/compatibilitytools.d"};
  for (const std::string& extra : Split(platform::Getenv("STEAM_EXTRA_COMPAT_TOOLS_PATHS"), ":")) {
    // Empty pieces come from an unset variable or a doubled colon. Kept, they would turn into
    // paths relative to the working directory.
    if (!extra.empty()) out.push_back(PathFromUtf8(extra));
  }
  return out;
}

}  // namespace

std::vector<std::pair<std::string, std::string>> ProtonRun::Environment() const {
  return {{"STEAM_COMPAT_DATA_PATH", compatData},
          {"STEAM_COMPAT_CLIENT_INSTALL_PATH", steamRoot},
          {"SteamAppId", std::string(kSteamAppID)},
          {"SteamGameId", std::string(kSteamAppID)}};
}

std::optional<std::string> FindPrefix(const std::vector<SteamLibrary>& libraries) {
  std::optional<std::string> best;
  // Starts below zero because ModTime gives 0 for a missing pfx.lock: a prefix without a lock file
  // can still be chosen when there is nothing newer.
  int64_t bestTime = -1;
  for (const SteamLibrary& lib : libraries) {
    fs::path data = PathFromUtf8(lib.path) / "steamapps" / "compatdata" / PathFromUtf8(kSteamAppID);
    auto pfx = Stat(data / "pfx");
    if (!pfx || !pfx->isDir) continue;
    int64_t t = ModTime(data / "pfx.lock");
    // The most recently modified pfx.lock wins. On a tie the earlier library keeps its place, so
    // the order of the list matters.
    if (t > bestTime) {
      // The result is the compatdata folder of the game, the parent of pfx, not pfx itself.
      best = PathToUtf8(data);
      bestTime = t;
    }
  }
  return best;
}

std::string ProtonToolName(const std::string& steamRoot) {
  auto kv = ReadKeyValues(PathFromUtf8(steamRoot) / "config" / "config.vdf");
  if (!kv) return "";
  // This pointer and entry below point into kv, so kv has to outlive them; the name is copied out
  // before returning.
  const KeyValue* mapping =
      kv->Find({"InstallConfigStore", "Software", "Valve", "Steam", "CompatToolMapping"});
  if (!mapping) return "";
  // The game's own entry goes before "0", Steam's default for all titles. An entry with an empty
  // name counts as none, so the default still applies.
  for (std::string_view app : {kSteamAppID, std::string_view("0")}) {
    const KeyValue* entry = mapping->Find(app);
    std::string name = entry ? entry->Value("name") : "";
    if (!name.empty()) return name;
  }
  return "";
}

Result<std::string> FindProton(std::string_view name, const std::string& steamRoot,
                               const std::vector<SteamLibrary>& libraries) {
  // Without a mapping Steam runs Windows games with its current Proton.
  std::string tool = name.empty() ? "proton_experimental" : std::string(name);
  // The first hit wins: tools in the Steam root, then Steam's own builds in the libraries, then
  // the system-wide folders.
  if (auto p = InToolsFolder(PathFromUtf8(steamRoot) / "compatibilitytools.d", tool)) return *p;
  if (auto p = InLibraries(libraries, tool)) return *p;
  for (const fs::path& folder : SystemToolFolders()) {
    if (auto p = InToolsFolder(folder, tool)) return *p;
  }
  // Only an unset name may fall back to another build. A tool chosen in Steam's settings is never
  // swapped silently; its absence is reported below.
  if (name.empty()) {
    // Any Proton Steam has installed.
    for (const SteamLibrary& lib : libraries) {
      fs::path common = PathFromUtf8(lib.path) / "steamapps" / "common";
      auto entries = ReadDirNames(common);
      if (!entries) continue;
      std::sort(entries->rbegin(), entries->rend());  // the newest numbered first
      for (const std::string& e : *entries) {
        if (HasPrefix(e, "Proton") && IsFile(common / PathFromUtf8(e) / "proton"))
          return PathToUtf8(common / PathFromUtf8(e) / "proton");
      }
    }
  }
  return Errorf(
      "Steam runs Skyrim Special Edition with %q, which is not installed in %s or any Steam "
      "library; install it from Steam, or pick another Proton in the game's Compatibility "
      "settings",
      tool, steamRoot);
}

Result<std::optional<ProtonRun>> ProtonFor(std::string_view gameDir) {
  if (!platform::GamesRunThroughProton()) return std::nullopt;
  std::optional<std::string> library = SteamLibraryOf(gameDir);
  // A game folder outside steamapps/common belongs to no Steam library and gets a direct start.
  if (!library) return std::nullopt;
  SteamSearch steam = SearchSteam();
  // The library tells which Steam root owns the game, and that root's config.vdf holds the tool
  // mapping. own points into steam.libraries, which must stay unchanged until the return.
  auto own = std::find_if(steam.libraries.begin(), steam.libraries.end(),
                          [&](const SteamLibrary& l) { return SameFolder(l.path, *library); });
  if (own == steam.libraries.end())
    return Errorf("no Steam installation on this PC lists the library %s", *library);
  // All libraries are searched, since the prefix may sit in a different one from the game.
  std::optional<std::string> prefix = FindPrefix(steam.libraries);
  if (!prefix) {
    std::vector<std::string> looked;
    for (const SteamLibrary& l : steam.libraries)
      looked.push_back(PathToUtf8(PathFromUtf8(l.path) / "steamapps" / "compatdata" /
                                  PathFromUtf8(kSteamAppID)));
    return Errorf("no Proton prefix in %s: %w", Join(looked, ", "), ErrNoProtonPrefix);
  }
  std::string proton = TRY(FindProton(ProtonToolName(own->root), own->root, steam.libraries));
  return ProtonRun{proton, *prefix, own->root};
}

}  // namespace hm::game
