#include <algorithm>
#include <set>

#include "base/files.h"
#include "base/format.h"
#include "base/strings.h"
#include "clientsync/clientsync.h"
#include "manifest/safepath.h"

namespace hm::clientsync {
namespace {

std::set<std::string> LowerPaths(const manifest::Manifest& m) {
  std::set<std::string> out;
  for (const auto& f : m.files) out.insert(ToLower(f.path));
  return out;
}

bool Kept(const std::string& rel, const std::set<std::string>& listed) {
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
  std::set<std::string> listed = LowerPaths(*m);
  fs::path game = PathFromUtf8(gameDir);
  fs::path root = manifest::SafeJoin(game, kSweepRoot).value_or(game);
  std::error_code ec;
  if (!fs::is_directory(root, ec)) return out;
  // Folders that cannot be read are skipped; links to folders are not followed.
  fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, ec);
  for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    std::error_code sec;
    if (fs::is_directory(it->symlink_status(sec))) continue;
    auto rel = it->path().lexically_relative(game).generic_u8string();
    std::string relUtf8(reinterpret_cast<const char*>(rel.data()), rel.size());
    if (!Kept(relUtf8, listed)) out.Paths.push_back(std::move(relUtf8));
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
  std::set<std::string> listed = LowerPaths(*m);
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
