#include <dirent.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include "base/files.h"
#include "base/format.h"
#include "base/oserror.h"
#include "base/strings.h"
#include "platform/process.h"

extern char** environ;

namespace hm::platform {
namespace {

// posix_spawn with a new session; a background thread reaps the child so that
// it never lingers as a zombie while the launcher runs.
Error Spawn(std::string_view exe, const std::vector<std::string>& args, std::string_view workDir,
            bool searchPath) {
  std::vector<std::string> argv = {std::string(exe)};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<char*> ptrs;
  for (auto& a : argv) ptrs.push_back(a.data());
  ptrs.push_back(nullptr);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (!workDir.empty())
    posix_spawn_file_actions_addchdir_np(&actions, std::string(workDir).c_str());
  pid_t pid = 0;
  int rc = searchPath ? posix_spawnp(&pid, argv[0].c_str(), &actions, &attr, ptrs.data(), environ)
                      : posix_spawn(&pid, argv[0].c_str(), &actions, &attr, ptrs.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return MakeError(PathError{"start", std::string(exe), ErrnoError(rc)});
  std::thread([pid] {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return Error();
}

// The file name at the end of a path written with either kind of separator.
std::string_view BaseName(std::string_view p) {
  size_t slash = p.find_last_of("/\\");
  return slash == std::string_view::npos ? p : p.substr(slash + 1);
}

}  // namespace

Error StartDetached(std::string_view exe, const std::vector<std::string>& args,
                    std::string_view workDir) {
  return Spawn(exe, args, workDir, false);
}

Error OpenFolder(std::string_view dir) {
  return Spawn("xdg-open", {std::string(dir)}, "", true);
}

Error RestartElevated(const std::vector<std::string>&) {
  return NewError("restarting as administrator is a Windows feature; it is not available on Linux");
}

bool ProcessRunning(std::string_view exeName) {
  DIR* d = ::opendir("/proc");
  if (d == nullptr) return false;
  bool found = false;
  while (dirent* e = ::readdir(d)) {
    std::string_view pid(e->d_name);
    if (pid.empty() || pid.find_first_not_of("0123456789") != std::string_view::npos) continue;
    auto cmdline = ReadFile(PathFromUtf8("/proc/" + std::string(pid) + "/cmdline"));
    if (!cmdline) continue;
    std::string_view first(cmdline->c_str());  // up to the first NUL
    if (EqualFold(BaseName(first), exeName)) {
      found = true;
      break;
    }
  }
  ::closedir(d);
  return found;
}

Result<std::string> SelfExecutable() {
  std::error_code ec;
  fs::path p = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return MakeError(PathError{"readlink", "/proc/self/exe", ErrnoError(ec.value())});
  return PathToUtf8(p);
}

}  // namespace hm::platform
