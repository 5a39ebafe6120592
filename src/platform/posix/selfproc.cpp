/*
 * Lets the program locate its own binary, mark a file executable, start a program apart from its
 * own process group, and wait for a pid to end. A successful StartProcess says only that the child
 * was launched; its pid is not returned. Waiting polls the process table, so it is not limited to
 * children.
 */
#include "platform/selfproc.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <fstream>
#include <thread>

#include "base/format.h"
#include "base/oserror.h"

extern char** environ;

namespace hm::platform {

Result<std::string> ExecutablePath() {
  char buf[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n < 0) return MakeError(PathError{"readlink", "/proc/self/exe", LastSysError()});
  // readlink adds no terminating NUL, so the length comes from its result.
  return std::string(buf, static_cast<size_t>(n));
}

int CurrentProcessID() {
  return static_cast<int>(getpid());
}

Error MarkExecutable(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return MakeError(PathError{"stat", path, LastSysError()});
  if (chmod(path.c_str(), st.st_mode | S_IXUSR | S_IXGRP | S_IXOTH) != 0)
    return MakeError(PathError{"chmod", path, LastSysError()});
  return Error();
}

Error StartProcess(const std::string& path, const std::vector<std::string>& args, StartMode mode) {
  std::vector<char*> argv;
  // argv borrows the caller's strings, which posix_spawn does not change, hence the casts.
  argv.push_back(const_cast<char*>(path.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  posix_spawnattr_t attr;
  posix_spawn_file_actions_t actions;
  posix_spawnattr_init(&attr);
  posix_spawn_file_actions_init(&actions);
  if (mode == StartMode::Detached) {
    // A new session has no controlling terminal, so closing the terminal does not hang up the
    // child.
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
    for (int fd = 0; fd < 3; ++fd)
      posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
  } else {
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attr, 0);
  }
  pid_t pid = 0;
  int rc = posix_spawn(&pid, path.c_str(), &actions, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return MakeError(PathError{"start", path, ErrnoError(rc)});
  return Error();
}

namespace {

// Gone, or a zombie that its parent has not collected yet.
bool Ended(int pid) {
  // Signal 0 delivers nothing and only checks the pid. A failure other than ESRCH, such as EPERM,
  // still means that the process exists.
  if (kill(pid, 0) != 0 && errno == ESRCH) return true;
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return true;
  size_t close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z';
}

}  // namespace

bool WaitProcessExit(int pid, Duration timeout) {
  auto deadline = Clock::now() + timeout;
  for (;;) {
    if (Ended(pid)) return true;
    // Tested after the probe, so even a zero timeout checks the process once.
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

}  // namespace hm::platform
