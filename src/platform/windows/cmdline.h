// Windows command lines: each argument quoted so that CommandLineToArgvW (and
// the C runtime) split the line back into exactly the same arguments.
#pragma once

#include <string>

namespace hm::platform {

// Appends arg to line, separated by a blank when line is not empty.
void AppendCommandLineArg(std::wstring& line, const std::wstring& arg);

}  // namespace hm::platform
