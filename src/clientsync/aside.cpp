/*
 * Moves a file below the aside folder under the first free name. MoveAside makes the target
 * folder, then tries the names that numbered builds until a rename succeeds.
 */
#include "base/files.h"
#include "base/format.h"
#include "base/links.h"
#include "clientsync/clientsync.h"
#include "manifest/safepath.h"

namespace hm::clientsync {
namespace {

constexpr int kMaxAsideNames = 99;

// "dir/name.ext" as "dir/name (n).ext"; the first try keeps the name. A name
// whose only dot leads it (".profile") has no extension.
std::string numbered(const std::string& rel, int n) {
  if (n == 1) return rel;
  size_t slash = rel.rfind('/');
  size_t base = slash == std::string::npos ? 0 : slash + 1;
  size_t dot = rel.rfind('.');
  // A dot at or before base is no extension: in "v1.2/readme" it belongs to the folder, so n = 2
  // gives "v1.2/readme (2)".
  if (dot == std::string::npos || dot <= base) dot = rel.size();
  return Sprintf("%s (%d)%s", rel.substr(0, dot), n, rel.substr(dot));
}

}  // namespace

std::string AsideDir(std::string_view gameDir) {
  return PathToUtf8(PathFromUtf8(gameDir) / PathFromUtf8(kAsideFolder));
}

Result<std::string> MoveAside(std::string_view gameDir, const std::string& rel) {
  fs::path game = PathFromUtf8(gameDir);
  auto from = manifest::SafeJoin(game, rel);
  if (!from) return Errorf("it lies outside the game folder");
  std::string target = std::string(kAsideFolder) + "/" + rel;
  TRY(MkdirBelow(game, target.substr(0, target.rfind('/'))));
  for (int n = 1; n <= kMaxAsideNames; n++) {
    std::string to = numbered(target, n);
    fs::path dest = TRY(manifest::SafeJoin(game, to));
    // The rename itself finds out whether the name is taken, so no separate check can go stale.
    // Only ErrExist leads to the next number.
    Error err = RenameNoReplace(*from, dest);
    if (!err) return to;
    if (!Is(err, ErrExist)) return err;
  }
  return Errorf("%d copies of it are in %s already", kMaxAsideNames, kAsideFolder);
}

}  // namespace hm::clientsync
