// Starting and finding processes.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace hm::platform {

// Starts exe with args (an argument vector; nothing goes through a shell) in
// workDir, detached from the launcher: on Windows with DETACHED_PROCESS |
// CREATE_NEW_PROCESS_GROUP, on Linux in its own session. Only the start is
// awaited.
Error StartDetached(std::string_view exe, const std::vector<std::string>& args,
                    std::string_view workDir);

// Shows dir in the desktop's file manager (explorer.exe, xdg-open); does not wait.
Error OpenFolder(std::string_view dir);

// Starts the launcher's own executable again with administrator rights
// (ShellExecute "runas"). Not available on Linux.
Error RestartElevated(const std::vector<std::string>& args);

// True when a process whose executable name equals exeName (ignoring letter
// case) is running. On Linux the name is taken from each process's first
// argument, so Windows programs run through Wine or Proton count.
bool ProcessRunning(std::string_view exeName);

// The path of the running executable.
Result<std::string> SelfExecutable();

}  // namespace hm::platform
