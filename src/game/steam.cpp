#include <optional>

#include "base/cleanpath.h"
#include "base/files.h"
#include "base/format.h"
#include "base/strings.h"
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

// Steam's own list is a few kilobytes; anything far larger is not it. Read
// as a regular file only: a FIFO at its name once stopped detection.
constexpr size_t kMaxLibraryFile = 1 << 20;

// The quoted string starting at text[i] (a '"'), with Steam's escapes \\ and
// \" undone; i ends after the closing quote.
std::string quoted(std::string_view text, size_t& i) {
  std::string out;
  for (++i; i < text.size() && text[i] != '"'; ++i) {
    if (text[i] == '\\' && i + 1 < text.size() && (text[i + 1] == '\\' || text[i + 1] == '"')) ++i;
    out += text[i];
  }
  ++i;
  return out;
}

}  // namespace

// Keys and values are quoted strings, blocks are braces, "//" starts a
// comment: one pass over the text, whatever it holds.
std::vector<std::string> libraryPaths(std::string_view text) {
  std::vector<std::string> paths;
  std::optional<std::string> key;  // a key read, its value not yet
  for (size_t i = 0; i < text.size();) {
    char c = text[i];
    if (c == '"') {
      std::string token = quoted(text, i);
      if (!key) {
        key = std::move(token);
      } else {
        if (EqualFold(*key, "path") && !token.empty()) paths.push_back(std::move(token));
        key.reset();
      }
    } else if (c == '/' && i + 1 < text.size() && text[i + 1] == '/') {
      i = text.find('\n', i);
    } else {
      if (c == '{' || c == '}') key.reset();
      ++i;
    }
  }
  return paths;
}

std::vector<std::string> steamLibraries() {
  std::vector<std::string> libs;
  for (const auto& steam : SteamFolders()) {
    auto text = ReadFile(PathFromUtf8(steam) / "steamapps" / "libraryfolders.vdf", kMaxLibraryFile);
    if (!text) continue;
    for (std::string& path : libraryPaths(*text)) AppendUnique(libs, CleanPath(path));
    AppendUnique(libs, steam);
  }
  return libs;
}

}  // namespace hm::game
