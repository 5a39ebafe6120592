// Helpers shared by the two writers of this package.
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"

namespace hm::gamecfg {

// Checks an account-service URL and writes it back without trailing slashes.
Result<std::string> normaliseMaster(std::string_view raw);

// Writes path + ".tmp" (fresh, with `mode`), then renames it over path. A
// failed write leaves the previous file in place and no ".tmp" behind.
Error writeFileAtomic(const std::string& path, std::string_view data, unsigned mode);

}  // namespace hm::gamecfg
