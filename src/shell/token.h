// The serve bridge's per-run secret.
#pragma once

#include <string>

#include "base/result.h"

namespace hm::shell {

// 128 random bits from the system's cryptographic source, as 32 hex digits.
Result<std::string> newToken();

}  // namespace hm::shell
