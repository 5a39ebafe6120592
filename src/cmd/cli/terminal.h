// The command-line tool's one-line progress display on standard error.
#pragma once

#include <memory>

#include "progress/progress.h"

namespace hm::cli {

bool StderrIsTerminal();

// A reporter that rewrites one line on standard error ("12.0 MiB  3.1 MiB/s
// 0:04 left" while bytes are counted, "[12/40] name" while files are), or null
// when standard error is not a terminal. EndTerminalLine ends that line.
std::unique_ptr<progress::Reporter> TerminalReporter();
void EndTerminalLine(progress::Reporter* r);

}  // namespace hm::cli
