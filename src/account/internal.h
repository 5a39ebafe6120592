// Helpers shared by the account package's files.
#pragma once

#include <string>
#include <string_view>

#include "base/timeutil.h"

namespace hm::account {

// s in double quotes, cut to its first 40 bytes followed by "…" when longer.
std::string quoteCut(std::string_view s);

}  // namespace hm::account
