// SKSE64, the script extender the multiplayer client runs on: checking that the
// game version's build is installed and installing it from its official 7z
// archive (fetched directly when the manifest vouches for it with a digest,
// otherwise downloaded by the player and picked up from the Downloads folder).
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace hm::skse {

inline const Error ErrWrongBuild = NewError("wrong SKSE build");

// The last element of name, if it is safe to create in a folder; "skse.7z"
// otherwise.
std::string safeName(std::string_view name);

}  // namespace hm::skse
