// What the launcher's self-update hand-over needs of processes: its own
// executable's path and id, starting a program without waiting for it, and
// waiting (bounded) for another process to end.
#pragma once

#include <string>
#include <vector>

#include "base/context.h"
#include "base/result.h"

namespace hm::platform {

// The running executable's path with symbolic links resolved, or as the system
// reports it when resolving fails.
Result<std::string> ExecutablePath();

int CurrentProcessID();

enum class StartMode {
  // Detached from this process's console, in a new process group, hidden
  // window (Windows: DETACHED_PROCESS | CREATE_NEW_PROCESS_GROUP); on POSIX a new
  // session with standard streams on /dev/null.
  Detached,
  // A new process group only (Windows: CREATE_NEW_PROCESS_GROUP); inherits the
  // standard streams.
  NewGroup,
};

// Lets a downloaded program be started (POSIX: adds the execute bits; nothing
// to do on Windows).
Error MarkExecutable(const std::string& path);

// Starts path with args (the program name is added in front), without waiting.
Error StartProcess(const std::string& path, const std::vector<std::string>& args, StartMode mode);

// Waits until process pid has ended or timeout has passed; true when it ended
// (a process that cannot be found counts as ended).
bool WaitProcessExit(int pid, Duration timeout);

}  // namespace hm::platform
