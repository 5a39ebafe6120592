/*
 * Captures at most 64 frames and prints one indented line for each, with "?" as the text when
 * backtrace_symbols returns null.
 */
#include "platform/stacktrace.h"

#include <execinfo.h>

#include <cstdlib>

namespace hm::platform {

std::string StackTrace() {
  void* frames[64];
  int n = backtrace(frames, 64);
  char** names = backtrace_symbols(frames, n);
  std::string out;
  for (int i = 1; i < n; ++i) {  // frame 0 is this function
    out += "  ";
    out += names ? names[i] : "?";
    out += '\n';
  }
  // backtrace_symbols allocates the array and its strings as one block, so a single free releases
  // both.
  std::free(names);
  return out;
}

}  // namespace hm::platform
