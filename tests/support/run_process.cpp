#include "support/run_process.h"

#include <gtest/gtest.h>

#include <thread>
#include <utility>

#include "base/files.h"
#include "base/format.h"
#include "platform/env.h"

#ifdef _WIN32
#include <windows.h>

#include "platform/windows/cmdline.h"
#include "platform/windows/wide.h"
#else
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
extern char** environ;
#endif

namespace hm::testsupport {

#ifdef _WIN32
namespace {

std::string Drain(HANDLE h) {
  std::string out;
  char buf[4096];
  DWORD n = 0;
  while (::ReadFile(h, buf, sizeof buf, &n, nullptr) && n > 0) out.append(buf, n);
  return out;
}

}  // namespace

Result<ProcessOutput> RunProcess(const std::vector<std::string>& argv) {
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  HANDLE outR, outW, errR, errW;
  if (!CreatePipe(&outR, &outW, &sa, 0) || !CreatePipe(&errR, &errW, &sa, 0))
    return Errorf("pipe: %w", LastSysError());
  SetHandleInformation(outR, HANDLE_FLAG_INHERIT, 0);
  SetHandleInformation(errR, HANDLE_FLAG_INHERIT, 0);
  std::wstring cmd;
  for (const auto& a : argv) platform::AppendCommandLineArg(cmd, platform::Wide(a));
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  si.hStdOutput = outW;
  si.hStdError = errW;
  PROCESS_INFORMATION pi{};
  BOOL ok = CreateProcessW(platform::Wide(argv[0]).c_str(), cmd.data(), nullptr, nullptr, TRUE, 0,
                           nullptr, nullptr, &si, &pi);
  Error spawnErr = ok ? Error() : LastSysError();
  CloseHandle(outW);
  CloseHandle(errW);
  if (!ok) {
    CloseHandle(outR);
    CloseHandle(errR);
    return Errorf("start %s: %w", argv[0], spawnErr);
  }
  ProcessOutput result;
  std::thread errReader([&] { result.err = Drain(errR); });
  result.out = Drain(outR);
  errReader.join();
  WaitForSingleObject(pi.hProcess, INFINITE);
  DWORD code = 0;
  GetExitCodeProcess(pi.hProcess, &code);
  result.exitCode = static_cast<int>(code);
  CloseHandle(pi.hProcess);
  CloseHandle(pi.hThread);
  CloseHandle(outR);
  CloseHandle(errR);
  return result;
}

Result<StartedProcess> StartedProcess::Start(const std::vector<std::string>& argv) {
  std::wstring cmd;
  for (const auto& a : argv) platform::AppendCommandLineArg(cmd, platform::Wide(a));
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(platform::Wide(argv[0]).c_str(), cmd.data(), nullptr, nullptr, FALSE,
                      CREATE_NO_WINDOW, nullptr, nullptr, &si, &pi))
    return Errorf("start %s: %w", argv[0], LastSysError());
  CloseHandle(pi.hThread);
  StartedProcess p;
  p.handle_ = pi.hProcess;
  return p;
}

StartedProcess::StartedProcess(StartedProcess&& other) noexcept
    : handle_(std::exchange(other.handle_, nullptr)) {}

void StartedProcess::Kill() {
  if (!handle_) return;
  TerminateProcess(handle_, 137);
  WaitForSingleObject(handle_, INFINITE);
  CloseHandle(handle_);
  handle_ = nullptr;
}

#else

namespace {
std::string Drain(int fd) {
  std::string out;
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  return out;
}
}  // namespace

Result<ProcessOutput> RunProcess(const std::vector<std::string>& argv) {
  int out[2], err[2];
  if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0)
    return Errorf("pipe: %w", LastSysError());
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  int rc = posix_spawn(&pid, argv[0].c_str(), &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  ::close(err[1]);
  if (rc != 0) {
    ::close(out[0]);
    ::close(err[0]);
    return Errorf("start %s: %w", argv[0], ErrnoError(rc));
  }
  ProcessOutput result;
  std::thread errReader([&] { result.err = Drain(err[0]); });
  result.out = Drain(out[0]);
  errReader.join();
  ::close(out[0]);
  ::close(err[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

Result<StartedProcess> StartedProcess::Start(const std::vector<std::string>& argv) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  int rc = posix_spawn(&pid, argv[0].c_str(), &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return Errorf("start %s: %w", argv[0], ErrnoError(rc));
  StartedProcess p;
  p.pid_ = pid;
  return p;
}

StartedProcess::StartedProcess(StartedProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)) {}

void StartedProcess::Kill() {
  if (pid_ < 0) return;
  ::kill(pid_, SIGKILL);
  int status = 0;
  while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  pid_ = -1;
}

#endif

StartedProcess::~StartedProcess() {
  Kill();
}

std::string BuiltProgram(const std::string& relative) {
  std::string root = platform::Getenv("HM_BINARY_DIR");
  std::string path = PathToUtf8(PathFromUtf8(root) / PathFromUtf8(relative));
#ifdef _WIN32
  path += ".exe";
#endif
  return path;
}

ProcessOutput RunCli(std::vector<std::string> args) {
  args.insert(args.begin(), BuiltProgram("src/cmd/cli/hollowmarch-cli"));
  auto r = RunProcess(args);
  EXPECT_TRUE(r) << r.error().message();
  return r.value_or(ProcessOutput{});
}

}  // namespace hm::testsupport
