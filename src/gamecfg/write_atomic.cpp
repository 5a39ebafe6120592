#include "base/files.h"
#include "base/format.h"
#include "gamecfg/internal.h"

namespace hm::gamecfg {

Error writeFileAtomic(const std::string& path, std::string_view data, unsigned mode) {
  fs::path target = PathFromUtf8(path);
  fs::path dir = target.parent_path();
  if (Error err = MkdirAll(dir, 0755))
    return Errorf("gamecfg: create %s: %w", PathToUtf8(dir), err);
  SweepTempFiles(target);
  // A new file each time: it has its final permissions from creation on, and a
  // link planted at the temporary name is never written through.
  auto tmp = TempFile::Create(target, {.mode = mode, .sync = true});
  if (!tmp) return Errorf("gamecfg: write %s: %w", path, tmp.error());
  if (Error err = tmp->Write(data))
    return Errorf("gamecfg: write %s: %w", PathToUtf8(tmp->path()), err);
  // Renaming replaces whatever entry is at path, a symbolic link included.
  if (Error err = tmp->Keep()) return Errorf("gamecfg: replace %s: %w", path, err);
  return Error();
}

}  // namespace hm::gamecfg
