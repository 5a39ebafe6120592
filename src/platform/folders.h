// Per-user folders and disk space.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.h"

namespace hm::platform {

// The user's Downloads folder: the Known Folder on Windows; on Linux the XDG
// download folder, else ~/Downloads.
std::string DownloadsDir();

// Bytes available to the calling user on the volume holding dir.
Result<uint64_t> FreeBytes(std::string_view dir);

}  // namespace hm::platform
