// Starting, finding and waiting for processes, and the launcher's own.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/result.h"

namespace hm::platform {

struct SpawnOptions {
  enum class Detach {
    // Its own session (POSIX setsid); on Windows DETACHED_PROCESS |
    // CREATE_NEW_PROCESS_GROUP, off this process's console.
    Session,
    // A new process group only, keeping the console (Windows
    // CREATE_NEW_PROCESS_GROUP).
    Group,
    // As the launcher's other children (the file manager).
    None,
  };
  Detach detach = Detach::Session;
  // The folder it starts in; empty: the launcher's own.
  std::string workDir;
  // Standard streams on the null device (POSIX) and a hidden window (Windows).
  bool quiet = false;
  // Look exe up the way a shell would (PATH on POSIX).
  bool searchPath = false;
  // Variables set in the child's environment, over the launcher's own.
  std::vector<std::pair<std::string, std::string>> env;
};

// Starts exe with args (an argument vector, the program name added in front;
// nothing goes through a shell) and returns once it has started. A child that
// ends is collected (never left as a zombie on POSIX).
Error Spawn(std::string_view exe, const std::vector<std::string>& args,
            const SpawnOptions& options);

// Starts exe as Spawn does and waits until it has ended: its exit status
// (on POSIX, 128 + the signal for one ended by a signal).
Result<int> RunToEnd(std::string_view exe, const std::vector<std::string>& args,
                     const SpawnOptions& options);

// Shows dir in the desktop's file manager (explorer.exe, xdg-open); does not wait.
Error OpenFolder(std::string_view dir);
// Opens a web link (base/url.h's IsWebLink) in the desktop's browser
// (ShellExecute "open", xdg-open); does not wait. Any other URL is refused: its
// handler could open a local file or start a program.
Error OpenURL(std::string_view url);

// Starts the launcher's own executable again with administrator rights
// (ShellExecute "runas"). Not available on Linux.
Error RestartElevated(const std::vector<std::string>& args);

// True when a process whose executable name equals exeName (ignoring letter
// case) is running from dir or a folder below it; with dir empty, from
// anywhere. A process whose location cannot be read counts wherever it is.
// On Linux the name and location come from each process's first argument, so
// Windows programs run through Wine or Proton count (a path on Wine's drive Z:
// is the Linux path it names).
bool ProcessRunning(std::string_view exeName, std::string_view dir = {});

// The running executable's path with symbolic links resolved, or as the system
// reports it when resolving fails.
Result<std::string> ExecutablePath();

int CurrentProcessID();

// Lets a downloaded program be started (POSIX: adds the execute bits; nothing
// to do on Windows).
Error MarkExecutable(const std::string& path);

// Waits until process pid has ended or timeout has passed; true when it ended
// (a process that cannot be found counts as ended).
bool WaitProcessExit(int pid, Duration timeout);

}  // namespace hm::platform
