// Release channels: "stable" (the default, stored as "") or a name made of
// lower-case letters, digits and "-".
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"
#include "base/result.h"

namespace hm::manifest {

// Empty is valid; otherwise only a-z, 0-9 and "-".
Error ValidChannel(std::string_view name);
// Trims white space and lower-cases; "stable" becomes "" (the default channel).
std::string NormaliseChannel(std::string_view name);
// A channel as typed, normalised and then validated: what a setting stores.
Result<std::string> ReadChannel(std::string_view typed);

}  // namespace hm::manifest
