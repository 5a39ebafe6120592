/*
 * Finds files in the game folder that the manifest does not list, without changing them. Sweep
 * walks the whole tree under kSweepRoot and returns game-folder-relative paths, while
 * ForeignSKSEPlugins looks only at the top level of kPluginFolder and returns bare file names.
 * Both look up lower-cased paths in a set built from the manifest and sort what they return.
 * Without a manifest, a game folder name or a readable starting folder the list is empty, so an
 * empty list does not prove that the folder was searched.
 */
#include <algorithm>
#include <unordered_set>

#include "base/files.h"
#include "base/strings.h"
#include "clientsync/clientsync.h"
#include "fetch/fetch.h"
#include "manifest/safepath.h"

namespace hm::clientsync {
namespace {

using PathSet = std::unordered_set<std::string>;

// The keys are lower-cased, so each lookup has to lower-case its path as well.
PathSet LowerPaths(const manifest::Manifest& m) {
  PathSet out;
  out.reserve(m.files.size());
  for (const auto& f : m.files) out.insert(ToLower(f.path));
  return out;
}

// An unfinished download of a listed file stays for the next attempt to resume.
bool UnfinishedListed(const std::string& lower, const PathSet& listed) {
  // The suffix alone is not enough: what is left after cutting it off must itself be a listed
  // path.
  for (std::string_view suffix : {fetch::kPartSuffix, fetch::kResumeSuffix}) {
    if (HasSuffix(lower, suffix) && listed.contains(lower.substr(0, lower.size() - suffix.size())))
      return true;
  }
  return false;
}

bool Kept(const std::string& rel, const PathSet& listed) {
  std::string lower = ToLower(rel);
  if (listed.contains(lower) || UnfinishedListed(lower, listed)) return true;
  for (std::string_view p : kProtectedPaths) {
    if (rel == p) return true;
  }
  // The added slash keeps a sibling whose name merely begins like the excluded folder from
  // matching.
  return HasPrefix(rel, std::string(kSweepExcluded) + "/");
}

// Walks dir (rel is its game-folder-relative name) depth first. Folders that
// cannot be read are skipped; links are reported like files, never followed.
void Walk(const fs::path& dir, const std::string& rel, const PathSet& listed,
          std::vector<std::string>& strays) {
  auto entries = ReadDir(dir);
  if (!entries) return;
  for (const auto& e : *entries) {
    std::string path = rel + "/" + e.name;
    // Only files are tested against Kept; a folder is entered but never reported itself, even when
    // empty.
    if (e.kind == DirEntry::Kind::Dir)
      Walk(dir / PathFromUtf8(e.name), path, listed, strays);
    else if (!Kept(path, listed))
      strays.push_back(std::move(path));
  }
}

}  // namespace

std::vector<std::string> Sweep(std::string_view gameDir, const manifest::Manifest* m) {
  std::vector<std::string> out;
  if (m == nullptr || gameDir.empty()) return out;
  auto root = manifest::SafeJoin(PathFromUtf8(gameDir), kSweepRoot);
  if (!root) return out;
  auto st = Stat(*root);
  if (!st || !st->isDir) return out;
  Walk(*root, std::string(kSweepRoot), LowerPaths(*m), out);
  std::sort(out.begin(), out.end());
  return out;
}

std::vector<std::string> ForeignSKSEPlugins(std::string_view gameDir, const manifest::Manifest* m) {
  std::vector<std::string> out;
  if (m == nullptr || gameDir.empty()) return out;
  auto dir = manifest::SafeJoin(PathFromUtf8(gameDir), kPluginFolder);
  if (!dir) return out;
  auto names = ReadDirNames(*dir);
  if (!names) return out;
  PathSet listed = LowerPaths(*m);
  for (const auto& name : *names) {
    auto st = Stat(*dir / PathFromUtf8(name));
    // A name whose Stat fails stays in the running; only a confirmed folder is passed over.
    if (st && st->isDir) continue;
    size_t dot = name.rfind('.');
    // The npos test comes first because substr would throw on it.
    if (dot == std::string::npos || !EqualFold(std::string_view(name).substr(dot), ".dll"))
      continue;
    if (listed.contains(ToLower(std::string(kPluginFolder) + "/" + name))) continue;
    out.push_back(name);
  }
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace hm::clientsync
