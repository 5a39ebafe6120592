// The command-line tool's one-line progress display on standard error.
#pragma once

#include <memory>

#include "progress/progress.h"

namespace hm::cli {

// A reporter that rewrites one line on standard error with the counts, rate and
// time left, or null when standard error is not a terminal. EndTerminalLine
// ends that line.
std::unique_ptr<progress::Reporter> TerminalReporter();
void EndTerminalLine(progress::Reporter* r);

}  // namespace hm::cli
