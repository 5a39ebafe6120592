// The calling thread's stack as text, one frame per line, for crash reports.
#pragma once

#include <string>

namespace hm::platform {

// Frames of the caller's stack (innermost first), best effort: symbol names
// where the platform can tell them, else addresses.
std::string StackTrace();

}  // namespace hm::platform
