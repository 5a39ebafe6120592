// The serve bridge's per-run secret.
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"

namespace hm::shell {

// 128 random bits from the system's cryptographic source, as 32 hex digits.
Result<std::string> newToken();
// Compares in time that depends only on the lengths.
bool tokenEquals(std::string_view a, std::string_view b);

}  // namespace hm::shell
