#include "support/run_process.h"

#include <gtest/gtest.h>

#include <thread>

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

struct ChildProcess::Handles {
  HANDLE process = nullptr;
  HANDLE out = nullptr;
  std::optional<int> code;
};

Result<std::unique_ptr<ChildProcess>> ChildProcess::Start(const std::vector<std::string>& argv) {
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  HANDLE outR, outW;
  if (!CreatePipe(&outR, &outW, &sa, 0)) return Errorf("pipe: %w", LastSysError());
  SetHandleInformation(outR, HANDLE_FLAG_INHERIT, 0);
  std::wstring cmd;
  for (const auto& a : argv) platform::AppendCommandLineArg(cmd, platform::Wide(a));
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  si.hStdOutput = outW;
  si.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION pi{};
  BOOL ok = CreateProcessW(platform::Wide(argv[0]).c_str(), cmd.data(), nullptr, nullptr, TRUE, 0,
                           nullptr, nullptr, &si, &pi);
  Error spawnErr = ok ? Error() : LastSysError();
  CloseHandle(outW);
  if (!ok) {
    CloseHandle(outR);
    return Errorf("start %s: %w", argv[0], spawnErr);
  }
  CloseHandle(pi.hThread);
  auto h = std::make_unique<Handles>();
  h->process = pi.hProcess;
  h->out = outR;
  return std::unique_ptr<ChildProcess>(new ChildProcess(std::move(h)));
}

ChildProcess::~ChildProcess() {
  if (!Wait(std::chrono::milliseconds(0))) {
    TerminateProcess(h_->process, 1);
    WaitForSingleObject(h_->process, INFINITE);
  }
  CloseHandle(h_->process);
  CloseHandle(h_->out);
}

std::optional<std::string> ChildProcess::ReadLine() {
  std::string line;
  char c = 0;
  DWORD n = 0;
  bool any = false;
  while (::ReadFile(h_->out, &c, 1, &n, nullptr) && n == 1) {
    any = true;
    if (c == '\n') break;
    line += c;
  }
  if (!any) return std::nullopt;
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

std::optional<int> ChildProcess::Wait(std::chrono::milliseconds timeout) {
  if (!h_->code &&
      WaitForSingleObject(h_->process, static_cast<DWORD>(timeout.count())) == WAIT_OBJECT_0) {
    DWORD code = 0;
    GetExitCodeProcess(h_->process, &code);
    h_->code = static_cast<int>(code);
  }
  return h_->code;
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

struct ChildProcess::Handles {
  pid_t pid = 0;
  int out = -1;
  std::optional<int> code;
};

Result<std::unique_ptr<ChildProcess>> ChildProcess::Start(const std::vector<std::string>& argv) {
  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) return Errorf("pipe: %w", LastSysError());
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  int rc = posix_spawn(&pid, argv[0].c_str(), &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  if (rc != 0) {
    ::close(out[0]);
    return Errorf("start %s: %w", argv[0], ErrnoError(rc));
  }
  auto h = std::make_unique<Handles>();
  h->pid = pid;
  h->out = out[0];
  return std::unique_ptr<ChildProcess>(new ChildProcess(std::move(h)));
}

ChildProcess::~ChildProcess() {
  if (!Wait(std::chrono::milliseconds(0))) {
    ::kill(h_->pid, SIGKILL);
    while (waitpid(h_->pid, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
  ::close(h_->out);
}

std::optional<std::string> ChildProcess::ReadLine() {
  std::string line;
  char c = 0;
  bool any = false;
  for (;;) {
    ssize_t n = ::read(h_->out, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n != 1) break;
    any = true;
    if (c == '\n') break;
    line += c;
  }
  if (!any) return std::nullopt;
  return line;
}

std::optional<int> ChildProcess::Wait(std::chrono::milliseconds timeout) {
  auto until = std::chrono::steady_clock::now() + timeout;
  while (!h_->code) {
    int status = 0;
    pid_t done = waitpid(h_->pid, &status, WNOHANG);
    if (done == h_->pid)
      h_->code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    else if (std::chrono::steady_clock::now() >= until)
      break;
    else
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return h_->code;
}

#endif

ChildProcess::ChildProcess(std::unique_ptr<Handles> h) : h_(std::move(h)) {}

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
