// Helpers shared by the two writers of this package.
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"

namespace hm::gamecfg {

// Checks an account-service URL and writes it back without trailing slashes.
Result<std::string> normaliseMaster(std::string_view raw);

// Writes a TempFile beside path (fresh, with `mode`) and renames it over path,
// after sweeping earlier runs' leftovers. A failed write leaves the previous
// file in place and no temporary file behind.
Error writeFileAtomic(const std::string& path, std::string_view data, unsigned mode);

}  // namespace hm::gamecfg
