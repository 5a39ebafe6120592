#include "base/files.h"
#include "base/format.h"
#include "gamecfg/internal.h"
#include "platform/newfile.h"

namespace hm::gamecfg {

Error writeFileAtomic(const std::string& path, std::string_view data, unsigned mode) {
  fs::path target = PathFromUtf8(path);
  fs::path dir = target.parent_path();
  if (Error err = MkdirAll(dir, 0755))
    return Errorf("gamecfg: create %s: %w", PathToUtf8(dir), err);
  std::string tmpName = path + ".tmp";
  fs::path tmp = PathFromUtf8(tmpName);
  // A new file each time: it has its final permissions from creation on, and a
  // link planted at the temporary name is replaced rather than written through.
  if (Error err = platform::WriteNewFile(tmp, data, mode)) {
    Remove(tmp).ignore();
    return Errorf("gamecfg: write %s: %w", tmpName, err);
  }
  // Renaming replaces whatever entry is at path, a symbolic link included.
  if (Error err = Rename(tmp, target)) {
    Remove(tmp).ignore();
    return Errorf("gamecfg: replace %s: %w", path, err);
  }
  return Error();
}

}  // namespace hm::gamecfg
