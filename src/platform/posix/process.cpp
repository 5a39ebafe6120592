#include "platform/process.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <thread>

#include "base/cleanpath.h"
#include "base/files.h"
#include "base/format.h"
#include "base/oserror.h"
#include "base/strings.h"
#include "base/url.h"

extern char** environ;

namespace hm::platform {
namespace {

// Collects the launcher's children as they end, on one thread of its own that
// the process's exit stops and joins.
class Reaper {
 public:
  ~Reaper() {
    {
      std::lock_guard lk(mu_);
      // Set under the lock, so the thread cannot test stop_ and then miss the notification before
      // it starts waiting.
      stop_ = true;
    }
    cv_.notify_all();
    if (thread_.joinable()) thread_.join();
  }

  // The thread starts with the first child, so a process that spawns nothing has none.
  void Add(pid_t pid) {
    std::lock_guard lk(mu_);
    pids_.push_back(pid);
    if (!thread_.joinable()) thread_ = std::thread([this] { run(); });
  }

 private:
  void run() {
    std::unique_lock lk(mu_);
    while (!stop_) {
      std::erase_if(pids_, [](pid_t pid) {
        int status = 0;
        // Asks for this pid alone, leaving other children to their own waiters, and does not
        // block, since mu_ is held. ECHILD means there is nothing left to collect, so the pid is
        // dropped too.
        pid_t r = ::waitpid(pid, &status, WNOHANG);
        return r == pid || (r < 0 && errno == ECHILD);
      });
      cv_.wait_for(lk, std::chrono::milliseconds(200));
    }
  }

  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<pid_t> pids_;
  bool stop_ = false;
  std::thread thread_;
};

Reaper& reaper() {
  static Reaper r;
  return r;
}

// The file name at the end of a path written with either kind of separator.
std::string_view BaseName(std::string_view p) {
  size_t slash = p.find_last_of("/\\");
  return slash == std::string_view::npos ? p : p.substr(slash + 1);
}

// Gone, or a zombie that its parent has not collected yet.
bool Ended(int pid) {
  if (kill(pid, 0) != 0 && errno == ESRCH) return true;
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return true;
  // The name in parentheses may itself contain ')', so the last one counts. In "41 (sh) Z 1" it is
  // at index 6 and the state at index 8.
  size_t close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z';
}

// The launcher's environment with the given variables set over it.
std::vector<std::string> ChildEnvironment(
    const std::vector<std::pair<std::string, std::string>>& set) {
  std::vector<std::string> out;
  for (char** e = environ; *e; ++e) {
    std::string_view entry(*e);
    std::string_view name = entry.substr(0, entry.find('='));
    bool replaced =
        std::any_of(set.begin(), set.end(), [&](const auto& kv) { return kv.first == name; });
    if (!replaced) out.emplace_back(entry);
  }
  for (const auto& [name, value] : set) out.push_back(name + "=" + value);
  return out;
}

}  // namespace

namespace {

Result<pid_t> start(std::string_view exe, const std::vector<std::string>& args,
                    const SpawnOptions& options) {
  std::vector<std::string> argv = {std::string(exe)};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<char*> ptrs;
  for (auto& a : argv) ptrs.push_back(a.data());
  ptrs.push_back(nullptr);

  posix_spawnattr_t attr;
  posix_spawn_file_actions_t actions;
  posix_spawnattr_init(&attr);
  posix_spawn_file_actions_init(&actions);
  switch (options.detach) {
    case SpawnOptions::Detach::Session:
      posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
      break;
    case SpawnOptions::Detach::Group:
      posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
      posix_spawnattr_setpgroup(&attr, 0);
      break;
    case SpawnOptions::Detach::None:
      break;
  }
  if (options.quiet) {
    for (int fd = 0; fd < 3; ++fd)
      posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
  }
  if (!options.workDir.empty())
    posix_spawn_file_actions_addchdir_np(&actions, options.workDir.c_str());
  std::vector<std::string> envStrings;
  std::vector<char*> envPtrs;
  char** envp = environ;
  if (!options.env.empty()) {
    envStrings = ChildEnvironment(options.env);
    for (auto& e : envStrings) envPtrs.push_back(e.data());
    envPtrs.push_back(nullptr);
    envp = envPtrs.data();
  }
  pid_t pid = 0;
  int rc = options.searchPath
               ? posix_spawnp(&pid, argv[0].c_str(), &actions, &attr, ptrs.data(), envp)
               : posix_spawn(&pid, argv[0].c_str(), &actions, &attr, ptrs.data(), envp);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return MakeError(PathError{"start", std::string(exe), ErrnoError(rc)});
  return pid;
}

}  // namespace

Error Spawn(std::string_view exe, const std::vector<std::string>& args,
            const SpawnOptions& options) {
  pid_t pid = TRY(start(exe, args, options));
  reaper().Add(pid);
  return Error();
}

Result<int> RunToEnd(std::string_view exe, const std::vector<std::string>& args,
                     const SpawnOptions& options) {
  pid_t pid = TRY(start(exe, args, options));
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR)
      return MakeError(PathError{"wait for", std::string(exe), ErrnoError(errno)});
  }
  return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : WEXITSTATUS(status);
}

// xdg-open hands the target to the desktop's own choice, also inside Steam's
// Game Mode and a Flatpak sandbox (through the desktop portal).
Error OpenFolder(std::string_view dir) {
  return Spawn("xdg-open", {std::string(dir)}, {.searchPath = true});
}

Error OpenURL(std::string_view url) {
  if (!IsWebLink(url)) return Errorf("not opening %q: only http and https links open", url);
  return Spawn("xdg-open", {std::string(url)}, {.quiet = true, .searchPath = true});
}

Error RestartElevated(const std::vector<std::string>&) {
  return NewError("restarting as administrator is a Windows feature; it is not available on Linux");
}

namespace {

// The path with links resolved where it exists, else as it is.
std::string Resolved(const std::string& path) {
  char buf[PATH_MAX];
  return realpath(path.c_str(), buf) ? std::string(buf) : path;
}

// The Linux folder that drive letter names for Wine process pid, from its
// prefix's dosdevices link (WINEPREFIX, else ~/.wine, in the process's own
// environment); "" when it cannot be told.
std::string WineDrive(const std::string& pid, char letter) {
  auto env = ReadFile(PathFromUtf8("/proc/" + pid + "/environ"));
  if (!env) return "";
  std::string prefix, home;
  for (std::string_view rest(*env); !rest.empty();) {
    std::string_view kv = rest.substr(0, rest.find('\0'));
    rest.remove_prefix(std::min(rest.size(), kv.size() + 1));
    if (kv.starts_with("WINEPREFIX=")) prefix = kv.substr(11);
    if (kv.starts_with("HOME=")) home = kv.substr(5);
  }
  if (prefix.empty() && !home.empty()) prefix = home + "/.wine";
  if (prefix.empty()) return "";
  std::string link = prefix + "/dosdevices/" + static_cast<char>(std::tolower(letter)) + ":";
  char buf[PATH_MAX];
  return realpath(link.c_str(), buf) ? std::string(buf) : "";
}

// Where the program of process pid lives, as far as its first argument tells:
// an absolute path, a relative one against its working folder, a Wine path as
// the Linux path it names (drive Z: is the root; another drive is read from
// the process's prefix); "" when it cannot be told (a bare name found through
// PATH, a drive of no known prefix).
std::string ProgramLocation(const std::string& pid, std::string_view first) {
  if (first.size() > 2 && first[1] == ':' && (first[2] == '\\' || first[2] == '/')) {
    std::string drive = first[0] == 'Z' || first[0] == 'z' ? "" : WineDrive(pid, first[0]);
    if (drive.empty() && first[0] != 'Z' && first[0] != 'z') return "";
    std::string p(first.substr(2));
    for (char& c : p)
      if (c == '\\') c = '/';
    return Resolved(drive + p);
  }
  if (!first.empty() && first[0] == '/') return Resolved(std::string(first));
  if (first.find('/') == std::string_view::npos) return "";
  char cwd[PATH_MAX];
  ssize_t n = readlink(("/proc/" + pid + "/cwd").c_str(), cwd, sizeof cwd - 1);
  if (n <= 0) return "";
  return Resolved(std::string(cwd, static_cast<size_t>(n)) + "/" + std::string(first));
}

}  // namespace

bool ProcessRunning(std::string_view exeName, std::string_view dir) {
  auto entries = ReadDir(PathFromUtf8("/proc"));
  if (!entries) return false;
  std::string within = dir.empty() ? "" : Resolved(std::string(dir));
  for (const DirEntry& e : *entries) {
    const std::string& pid = e.name;
    if (pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos) continue;
    auto cmdline = ReadFile(PathFromUtf8("/proc/" + pid + "/cmdline"));
    if (!cmdline) continue;
    std::string_view first(cmdline->c_str());  // up to the first NUL
    if (!EqualFold(BaseName(first), exeName)) continue;
    if (within.empty()) return true;
    std::string where = ProgramLocation(pid, first);
    if (where.empty() || PathWithin(where, within)) return true;
  }
  return false;
}

Result<std::string> ExecutablePath() {
  char buf[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n < 0) return MakeError(PathError{"readlink", "/proc/self/exe", LastSysError()});
  return std::string(buf, static_cast<size_t>(n));
}

int CurrentProcessID() {
  return static_cast<int>(getpid());
}

// Adds the execute bits and keeps the others: 0644 becomes 0755.
Error MarkExecutable(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return MakeError(PathError{"stat", path, LastSysError()});
  if (chmod(path.c_str(), st.st_mode | S_IXUSR | S_IXGRP | S_IXOTH) != 0)
    return MakeError(PathError{"chmod", path, LastSysError()});
  return Error();
}

bool WaitProcessExit(int pid, Duration timeout) {
  auto deadline = Clock::now() + timeout;
  for (;;) {
    if (Ended(pid)) return true;
    if (Clock::now() >= deadline) return false;
    // The wait polls every 50 ms, so it can overrun timeout by about that much.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

}  // namespace hm::platform
