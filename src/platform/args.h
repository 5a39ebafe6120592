// The process's command line as UTF-8 strings (the program name first).
#pragma once

#include <string>
#include <vector>

namespace hm::platform {

// On Windows the arguments are read again from the wide command line, so that
// non-ASCII arguments survive; argc/argv are used elsewhere.
std::vector<std::string> Args(int argc, char** argv);

}  // namespace hm::platform
