// Folder listings with each entry's kind, as the listing itself reports it
// (no extra stat per entry). Symbolic links are reported as links, not followed.
#pragma once

#include <string>
#include <vector>

#include "base/files.h"

namespace hm {

struct DirEntry {
  enum class Kind { File, Dir, Link, Other };
  std::string name;
  Kind kind = Kind::File;
};

Result<std::vector<DirEntry>> ReadDir(const fs::path& dir);

}  // namespace hm
