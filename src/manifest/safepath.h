// Joining a manifest path onto the game folder so that the result can never
// leave it, on either platform.
#pragma once

#include <string_view>

#include "base/files.h"
#include "base/result.h"

namespace hm::manifest {

// True for a relative path with forward slashes that stays inside the folder
// it is joined to: no leading "/", no "..", no backslash, no ":" (drive letters,
// alternate data streams) and no NUL.
bool SafeRelativePath(std::string_view rel);

// base joined with rel one component at a time; never lets a rooted or
// drive-qualified part replace base. Fails for an empty or unsafe rel.
Result<fs::path> SafeJoin(const fs::path& base, std::string_view rel);

}  // namespace hm::manifest
