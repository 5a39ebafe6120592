#include <algorithm>
#include <unordered_set>

#include "base/files.h"
#include "base/format.h"
#include "base/strings.h"
#include "clientsync/clientsync.h"
#include "manifest/safepath.h"

namespace hm::clientsync {
namespace {

using PathSet = std::unordered_set<std::string>;

PathSet LowerPaths(const manifest::Manifest& m) {
  PathSet out;
  out.reserve(m.files.size());
  for (const auto& f : m.files) out.insert(ToLower(f.path));
  return out;
}

bool Kept(const std::string& rel, const PathSet& listed) {
  if (listed.contains(ToLower(rel))) return true;
  for (std::string_view p : kProtectedPaths) {
    if (rel == p) return true;
  }
  return HasPrefix(rel, std::string(kSweepExcluded) + "/");
}

}  // namespace

Swept Sweep(std::string_view gameDir, const manifest::Manifest* m) {
  Swept out;
  if (m == nullptr || gameDir.empty()) return out;
  PathSet listed = LowerPaths(*m);
  fs::path game = PathFromUtf8(gameDir);
  fs::path root = manifest::SafeJoin(game, kSweepRoot).value_or(game);
  std::error_code ec;
  if (!fs::is_directory(root, ec)) return out;
  // Folders that cannot be read are skipped; links to folders are not followed.
  size_t rootLen = root.native().size();
  fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, ec);
  for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    std::error_code sec;
    if (fs::is_directory(it->symlink_status(sec))) continue;
    // The entry's path is the root's followed by a separator and the rest.
    std::string rel = std::string(kSweepRoot) + PathToUtf8(it->path().native().substr(rootLen));
    std::replace(rel.begin(), rel.end(), '\\', '/');
    if (!Kept(rel, listed)) out.Paths.push_back(std::move(rel));
  }
  std::sort(out.Paths.begin(), out.Paths.end());
  if (ec) out.err = Errorf("walk %s: %s", PathToUtf8(root), ec.message());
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
    if (st && st->isDir) continue;
    size_t dot = name.rfind('.');
    if (dot == std::string::npos || !EqualFold(std::string_view(name).substr(dot), ".dll"))
      continue;
    if (listed.contains(ToLower(std::string(kPluginFolder) + "/" + name))) continue;
    out.push_back(name);
  }
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace hm::clientsync
