/*
 * Finds Steam's libraries and the place of the game in each. SearchSteam goes through the Steam
 * roots, AddRoot merges each root's libraryfolders.vdf into one list without duplicates, and
 * libraries that list the game move to the front before the manifests are read. Along the way
 * searched collects the folders tried, with a note on those that fell short. SteamLibraryOf goes
 * the other way, from a game folder to its library, using only the text of the path.
 */
#include <algorithm>
#include <charconv>
#include <unordered_map>

#include "base/cleanpath.h"
#include "base/files.h"
#include "base/strings.h"
#include "game/game.h"
#include "game/vdf.h"
#include "platform/env.h"
#include "platform/steam.h"

namespace hm::game {
namespace {

bool IsNumber(std::string_view s) {
  return !s.empty() && s.find_first_not_of("0123456789") == std::string_view::npos;
}

int64_t ToInt(std::string_view s, int64_t otherwise) {
  int64_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // The whole text must be a number that fits: "12x", an empty text and an overflow all give the
  // fallback.
  return ec == std::errc() && end == s.data() + s.size() ? v : otherwise;
}

bool Exists(const fs::path& p) {
  return Stat(p).has_value();
}

fs::path SteamApps(const std::string& library) {
  fs::path lib = PathFromUtf8(library);
  // Older Steam spelled it with capitals; Linux file systems tell them apart.
  if (!Exists(lib / "steamapps") && Exists(lib / "SteamApps")) return lib / "SteamApps";
  return lib / "steamapps";
}

std::optional<KeyValue> ReadLibraryFile(const std::string& root) {
  // The first file that can be read wins; the copy in config is opened only when the one in
  // steamapps fails.
  for (const fs::path& vdf : {SteamApps(root) / "libraryfolders.vdf",
                              PathFromUtf8(root) / "config" / "libraryfolders.vdf"}) {
    if (auto kv = ReadKeyValues(vdf)) return std::move(*kv);
  }
  return std::nullopt;
}

// Flatpak Steam writes its own root as the path it sees inside its sandbox.
std::string InsideSandbox(std::string path, const platform::SteamRoot& root) {
  if (root.source != "flatpak") return path;
  std::string home = platform::Getenv("HOME");
  // Only the root itself is translated. Other library paths from the file are returned unchanged.
  if (!home.empty() && path == CleanPath(home + "/.local/share/Steam")) return root.path;
  return path;
}

// The libraries found so far, each once, with an index by path: a
// libraryfolders.vdf may list tens of thousands, and a scan of the list per
// entry took seconds.
class Libraries {
 public:
  explicit Libraries(SteamSearch& s) : s_(s) {}
  void Add(SteamLibrary lib) {
    // The index offered is the slot push_back fills next, so map and list agree as long as entries
    // are only appended.
    auto [it, added] = at_.try_emplace(lib.path, s_.libraries.size());
    if (added) {
      s_.libraries.push_back(std::move(lib));
      return;
    }
    SteamLibrary& known = s_.libraries[it->second];
    // Two roots may list the same library. The record that lists the game replaces one that does
    // not, root and source included, but keeps the slot, so the stored index stays right.
    if (lib.listsGame && !known.listsGame) known = std::move(lib);
  }

 private:
  SteamSearch& s_;
  // Positions in s_.libraries. SearchSteam reorders that list after the last Add, and from then on
  // they no longer hold.
  std::unordered_map<std::string, size_t> at_;
};

void AddRoot(SteamSearch& s, Libraries& libs, const platform::SteamRoot& root) {
  auto kv = ReadLibraryFile(root.path);
  if (!kv) {
    s.searched.push_back(root.path + " (Steam folder without a libraryfolders.vdf)");
    return;
  }
  for (LibraryEntry& e : libraryEntries(*kv)) {
    std::string path = InsideSandbox(CleanPath(e.path), root);
    if (!Stat(PathFromUtf8(path))) {
      s.searched.push_back(path + " (listed by Steam, but the folder is gone)");
      continue;
    }
    libs.Add({path, root.path, root.source, e.listsGame});
  }
  // The root is a library too, even if its file does not say so. Added last and without the game,
  // it cannot displace an entry read from the file.
  libs.Add({root.path, root.path, root.source, false});
}

}  // namespace

std::vector<LibraryEntry> libraryEntries(const KeyValue& file) {
  std::vector<LibraryEntry> out;
  const KeyValue* folders = file.Find("libraryfolders");
  if (!folders) return out;
  for (const KeyValue& entry : folders->children) {
    if (!IsNumber(entry.key)) continue;  // "contentstatsid", "TimeNextStatsReport"
    // The old shape: "1" "/path/to/library".
    std::string path = entry.isBlock ? entry.Value("path") : entry.value;
    // The old flat shape carries no app list, so such a library never counts as listing the game.
    bool lists = entry.isBlock && entry.Find({"apps", kSteamAppID}) != nullptr;
    if (!path.empty()) out.push_back({std::move(path), lists});
  }
  return out;
}

SteamApp ReadSteamApp(const std::string& library) {
  SteamApp app;
  auto kv =
      ReadKeyValues(SteamApps(library) / ("appmanifest_" + std::string(kSteamAppID) + ".acf"));
  const KeyValue* state = kv ? kv->Find("AppState") : nullptr;
  // Without a readable manifest the caller gets the defaults, with app.manifest not set here.
  if (!state) return app;
  app.manifest = true;
  std::string dir = state->Value("installdir");
  // A folder name, never a path that leaves common/.
  if (!dir.empty() && dir.find_first_of("/\\") == std::string::npos && dir != "." && dir != "..")
    app.installdir = dir;
  app.stateFlags = ToInt(state->Value("StateFlags"), 0);
  // -1 stands for an absent or malformed value and keeps it apart from a written 0.
  app.autoUpdate = static_cast<int>(ToInt(state->Value("AutoUpdateBehavior"), -1));
  return app;
}

SteamSearch SearchSteam() {
  SteamSearch s;
  Libraries libs(s);
  for (const platform::SteamRoot& root : platform::SteamRoots()) AddRoot(s, libs, root);
  // Stable, so within each group the libraries keep the order in which they were found.
  std::stable_partition(s.libraries.begin(), s.libraries.end(),
                        [](const SteamLibrary& l) { return l.listsGame; });
  for (const SteamLibrary& lib : s.libraries) {
    SteamApp app = ReadSteamApp(lib.path);
    std::string dir = PathToUtf8(SteamApps(lib.path) / "common" / PathFromUtf8(app.installdir));
    s.searched.push_back(app.FullyInstalled() ? dir
                                              : dir + " (Steam has not finished installing it)");
    // Comes after the searched entry because dir and app are moved away here.
    s.games.push_back({std::move(dir), lib, std::move(app)});
  }
  return s;
}

std::optional<std::string> SteamLibraryOf(std::string_view gameDir) {
  fs::path dir = PathFromUtf8(CleanPath(gameDir));
  fs::path common = dir.parent_path();
  fs::path steamapps = common.parent_path();
  // "common" must match exactly, "steamapps" in any letter case.
  // /games/lib/steamapps/common/Skyrim gives /games/lib.
  if (!dir.has_filename() || common.filename() != "common" ||
      !EqualFold(PathToUtf8(steamapps.filename()), "steamapps"))
    return std::nullopt;
  return PathToUtf8(steamapps.parent_path());
}

}  // namespace hm::game
