// The process's standard streams.
#pragma once

namespace hm::platform {

// Standard output and error carry exactly the bytes written (no CR LF
// translation on Windows).
void UseBinaryStdio();
// True when standard error is a terminal (progress lines are shown there).
bool StderrIsTerminal();

}  // namespace hm::platform
