// Links and junctions below a folder the launcher writes into. A planted link
// (Data/SKSE pointing elsewhere) would carry every write below it out of the
// folder, so folders are made one element at a time and a link is refused.
#pragma once

#include <string_view>

#include "base/files.h"

namespace hm {

inline const Error ErrThroughLink =
    NewError("a link or junction is in the way; the launcher does not write through it");

// True when the entry at path is a symbolic link or a junction (the entry
// itself is looked at, never what it points to). ErrNotExist when missing.
Result<bool> IsLink(const fs::path& path);

// Removes path and, when it is a folder, everything below it. A link or
// junction is removed itself and never followed, wherever it sits in the tree.
// A missing path is no error; the first failure stops the walk.
Error RemoveAll(const fs::path& path);

// Makes the folders of relDir ("Data/SKSE/Plugins", "/"-separated, "" for
// root itself) below root, refusing any element that is a link or junction
// with "<elements so far>: " + ErrThroughLink.
Error MkdirBelow(const fs::path& root, std::string_view relDir);

}  // namespace hm
