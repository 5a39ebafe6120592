// Creating a file that did not exist before, so that it carries its final
// permissions from the first moment and never follows a link planted at its name.
#pragma once

#include <string_view>

#include "base/files.h"

namespace hm::platform {

// Removes whatever entry is at path (a stale file or a symbolic link; never
// what a link points to), then creates a new file there exclusively with `mode`
// (POSIX; the umask does not narrow it) and writes data.
Error WriteNewFile(const fs::path& path, std::string_view data, unsigned mode);

}  // namespace hm::platform
