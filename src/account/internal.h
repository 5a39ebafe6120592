// Helpers shared by the account package's files.
#pragma once

#include <string>
#include <string_view>

#include "base/timeutil.h"

namespace hm::account {

// RFC 3339 in UTC with as many fraction digits as needed; the zero time is
// written as the first instant of year 1.
std::string formatTime(SystemTime t);

// s in double quotes, cut to its first 40 bytes followed by "…" when longer.
std::string quoteCut(std::string_view s);

}  // namespace hm::account
