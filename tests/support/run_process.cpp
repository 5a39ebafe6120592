/*
 * Starts programs with their standard streams redirected to pipes, written once against the
 * Windows API and once against posix_spawn. RunProcess feeds the input, drains both outputs side
 * by side and then collects the exit code, while ChildProcess::Start hands the pipe ends to an
 * object that the test reads, writes and waits on step by step. In both, the parent closes its
 * copies of the child's pipe ends right after the start, since a read sees the end of the output
 * only when no write end is left open. RunCli goes through RunProcess with the path from
 * BuiltProgram.
 */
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

// ReadFile fails once the last write end is closed, and that ends the loop. The parent must
// therefore have closed its own copy of the write end before calling this.
std::string Drain(HANDLE h) {
  std::string out;
  char buf[4096];
  DWORD n = 0;
  while (::ReadFile(h, buf, sizeof buf, &n, nullptr) && n > 0) out.append(buf, n);
  return out;
}

// A pipe for the child's standard input, or the test's own input.
struct Input {
  // write stays null when there is no pipe, and the later code tests that to know whether there is
  // input to feed and a handle to close.
  HANDLE read = GetStdHandle(STD_INPUT_HANDLE), write = nullptr;

  explicit Input(bool piped) {
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    // sa makes both ends inheritable, so the write end is taken out again: a child holding it
    // would never see the end of its own input.
    if (piped && CreatePipe(&read, &write, &sa, 0))
      SetHandleInformation(write, HANDLE_FLAG_INHERIT, 0);
  }
  // After the start: the child holds its own end.
  void started() {
    // The read end is closed only if it came from the pipe; otherwise it is the test's own
    // standard input, which must stay open.
    if (write != nullptr) CloseHandle(read);
  }
};

BOOL StartProcess(const std::string& exe, const std::wstring& cmd, STARTUPINFOW& si,
                  PROCESS_INFORMATION& pi) {
  std::wstring line = cmd;  // CreateProcess may write into it
  // Inheritance is on (TRUE) because the child could not use the handles in si without it.
  return CreateProcessW(platform::Wide(exe).c_str(), line.data(), nullptr, nullptr, TRUE, 0,
                        nullptr, nullptr, &si, &pi);
}

void WriteAll(HANDLE h, std::string_view text) {
  DWORD n = 0;
  while (!text.empty() &&
         ::WriteFile(h, text.data(), static_cast<DWORD>(text.size()), &n, nullptr) && n > 0)
    text.remove_prefix(n);
}

}  // namespace

Result<ProcessOutput> RunProcess(const std::vector<std::string>& argv,
                                 const std::optional<std::string>& input) {
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  HANDLE outR, outW, errR, errW;
  if (!CreatePipe(&outR, &outW, &sa, 0) || !CreatePipe(&errR, &errW, &sa, 0))
    return Errorf("pipe: %w", LastSysError());
  SetHandleInformation(outR, HANDLE_FLAG_INHERIT, 0);
  SetHandleInformation(errR, HANDLE_FLAG_INHERIT, 0);
  Input in(input.has_value());
  std::wstring cmd;
  for (const auto& a : argv) platform::AppendCommandLineArg(cmd, platform::Wide(a));
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = in.read;
  si.hStdOutput = outW;
  si.hStdError = errW;
  PROCESS_INFORMATION pi{};
  BOOL ok = StartProcess(argv[0], cmd, si, pi);
  // The error is fetched before the CloseHandle calls below, which could overwrite the thread's
  // last error.
  Error spawnErr = ok ? Error() : LastSysError();
  CloseHandle(outW);
  CloseHandle(errW);
  in.started();
  if (!ok) {
    // What a child that died while starting wrote says why (Wine writes there).
    std::string said = Drain(errR);
    CloseHandle(outR);
    CloseHandle(errR);
    if (in.write != nullptr) CloseHandle(in.write);
    if (!said.empty()) return Errorf("start %s: %w (it wrote: %s)", argv[0], spawnErr, said);
    return Errorf("start %s: %w", argv[0], spawnErr);
  }
  ProcessOutput result;
  // Input and both outputs are served at the same time. A child blocked on a full output pipe
  // stops reading its input, so handling the streams one after another could leave both sides
  // waiting forever. Closing the write end tells the child that its input is over.
  std::thread writer([&] {
    if (in.write == nullptr) return;
    WriteAll(in.write, *input);
    CloseHandle(in.write);
  });
  std::thread errReader([&] { result.err = Drain(errR); });
  result.out = Drain(outR);
  errReader.join();
  writer.join();
  // The outputs can end before the process does, and the exit code is final only after it has
  // ended.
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

// Owned by the ChildProcess until its destructor. in is null unless Start was asked for
// writeStdin, and code stays empty until Wait has seen the process end.
struct ChildProcess::Handles {
  HANDLE process = nullptr;
  HANDLE out = nullptr;
  HANDLE in = nullptr;
  std::optional<int> code;
};

Result<std::unique_ptr<ChildProcess>> ChildProcess::Start(const std::vector<std::string>& argv,
                                                          bool writeStdin) {
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  HANDLE outR, outW;
  if (!CreatePipe(&outR, &outW, &sa, 0)) return Errorf("pipe: %w", LastSysError());
  SetHandleInformation(outR, HANDLE_FLAG_INHERIT, 0);
  Input in(writeStdin);
  std::wstring cmd;
  for (const auto& a : argv) platform::AppendCommandLineArg(cmd, platform::Wide(a));
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = in.read;
  si.hStdOutput = outW;
  // Only the output is captured here; error output goes where the test's own goes.
  si.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION pi{};
  BOOL ok = StartProcess(argv[0], cmd, si, pi);
  Error spawnErr = ok ? Error() : LastSysError();
  CloseHandle(outW);
  in.started();
  if (!ok) {
    CloseHandle(outR);
    if (in.write != nullptr) CloseHandle(in.write);
    return Errorf("start %s: %w", argv[0], spawnErr);
  }
  CloseHandle(pi.hThread);
  auto h = std::make_unique<Handles>();
  h->process = pi.hProcess;
  h->out = outR;
  h->in = in.write;
  return std::unique_ptr<ChildProcess>(new ChildProcess(std::move(h)));
}

// The first Wait keeps the real exit code of a process that has already ended. Otherwise 137 is
// given, which is 128 + 9 as for SIGKILL in the POSIX branch, and the last Wait stores it.
void ChildProcess::Kill() {
  if (Wait(std::chrono::milliseconds(0))) return;
  TerminateProcess(h_->process, 137);
  WaitForSingleObject(h_->process, INFINITE);
  Wait(std::chrono::milliseconds(0));
}

ChildProcess::~ChildProcess() {
  Kill();
  CloseHandle(h_->process);
  CloseHandle(h_->out);
  if (h_->in != nullptr) CloseHandle(h_->in);
}

void ChildProcess::Write(std::string_view text) {
  if (h_->in != nullptr) WriteAll(h_->in, text);
}

// Reads one byte at a time so that nothing after the line end is taken from the pipe. "a\r\n"
// gives "a", a bare "\n" gives an empty string, and a last line without a line end is still
// returned; only an end with no byte read gives none.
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

// A pipe for the child's standard input, or the test's own input.
struct Input {
  int read = -1, write = -1;

  explicit Input(bool piped) {
    int fds[2];
    // O_CLOEXEC keeps the original descriptors out of the child, which gets just the copies made
    // by dup2, as those do not carry the flag. A child that kept the write end would never see the
    // end of its input.
    if (piped && pipe2(fds, O_CLOEXEC) == 0) {
      read = fds[0];
      write = fds[1];
      signal(SIGPIPE, SIG_IGN);  // a child that ends without reading fails the write only
    }
  }
  void attach(posix_spawn_file_actions_t* actions) const {
    if (read >= 0) posix_spawn_file_actions_adddup2(actions, read, 0);
  }
  // After the start: the child holds its own end.
  void started() const {
    if (read >= 0) ::close(read);
  }
};

// Carries on after a partial write or a signal, and gives up quietly on other errors, such as a
// child that has closed its input.
void WriteAll(int fd, std::string_view text) {
  while (!text.empty()) {
    ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    text.remove_prefix(static_cast<size_t>(n));
  }
}

// posix_spawn of argv with the given file actions; its result code.
int Spawn(const std::vector<std::string>& argv, const posix_spawn_file_actions_t* actions,
          pid_t* pid) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  return posix_spawn(pid, argv[0].c_str(), actions, nullptr, args.data(), environ);
}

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

Result<ProcessOutput> RunProcess(const std::vector<std::string>& argv,
                                 const std::optional<std::string>& input) {
  int out[2], err[2];
  if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0)
    return Errorf("pipe: %w", LastSysError());
  Input in(input.has_value());
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  in.attach(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  pid_t pid = 0;
  int rc = Spawn(argv, &actions, &pid);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  ::close(err[1]);
  in.started();
  // posix_spawn returns the error number itself, so rc is used here and not errno.
  if (rc != 0) {
    ::close(out[0]);
    ::close(err[0]);
    if (in.write >= 0) ::close(in.write);
    return Errorf("start %s: %w", argv[0], ErrnoError(rc));
  }
  ProcessOutput result;
  // Runs beside the two reads for the same reason as in the Windows branch: no stream may wait for
  // another.
  std::thread writer([&] {
    if (in.write < 0) return;
    WriteAll(in.write, *input);
    ::close(in.write);
  });
  std::thread errReader([&] { result.err = Drain(err[0]); });
  result.out = Drain(out[0]);
  errReader.join();
  writer.join();
  ::close(out[0]);
  ::close(err[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // An exit with 3 gives 3; an end by signal 9 gives 128 + 9 = 137.
  result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

struct ChildProcess::Handles {
  pid_t pid = 0;
  int out = -1;
  int in = -1;
  std::optional<int> code;
};

Result<std::unique_ptr<ChildProcess>> ChildProcess::Start(const std::vector<std::string>& argv,
                                                          bool writeStdin) {
  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) return Errorf("pipe: %w", LastSysError());
  Input in(writeStdin);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  in.attach(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  pid_t pid = 0;
  int rc = Spawn(argv, &actions, &pid);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  in.started();
  if (rc != 0) {
    ::close(out[0]);
    if (in.write >= 0) ::close(in.write);
    return Errorf("start %s: %w", argv[0], ErrnoError(rc));
  }
  auto h = std::make_unique<Handles>();
  h->pid = pid;
  h->out = out[0];
  h->in = in.write;
  return std::unique_ptr<ChildProcess>(new ChildProcess(std::move(h)));
}

// Wait comes first because it may already have reaped the process, after which the id could belong
// to another one and must not be signalled. The blocking waitpid then reaps the killed child so
// that no zombie is left.
void ChildProcess::Kill() {
  if (Wait(std::chrono::milliseconds(0))) return;
  ::kill(h_->pid, SIGKILL);
  int status = 0;
  while (waitpid(h_->pid, &status, 0) < 0 && errno == EINTR) {
  }
  h_->code = 128 + SIGKILL;
}

ChildProcess::~ChildProcess() {
  Kill();
  ::close(h_->out);
  if (h_->in >= 0) ::close(h_->in);
}

void ChildProcess::Write(std::string_view text) {
  if (h_->in >= 0) WriteAll(h_->in, text);
}

// Byte by byte, so that later lines stay in the pipe for the next call. Unlike the Windows branch,
// a "\r" before the line end is kept.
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

// Polls every 20 ms, as waitpid has no timeout. The process is checked before the clock, so a
// timeout of 0 still makes one check. Once the code is stored, waitpid is not called again, since
// a child can be reaped only once.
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

// The build folder is read from HM_BINARY_DIR at run time, so the environment of the test run has
// to provide it.
std::string BuiltProgram(const std::string& relative) {
  std::string root = platform::Getenv("HM_BINARY_DIR");
  std::string path = PathToUtf8(PathFromUtf8(root) / PathFromUtf8(relative));
#ifdef _WIN32
  path += ".exe";
#endif
  return path;
}

ProcessOutput RunCli(std::vector<std::string> args, const std::optional<std::string>& input) {
  args.insert(args.begin(), BuiltProgram("src/cmd/cli/hollowmarch-cli"));
  auto r = RunProcess(args, input);
  // EXPECT_TRUE records the failure but does not leave the function, hence the fallback value
  // below. The message is built only when the check fails, so error() is not called on a good
  // result.
  EXPECT_TRUE(r) << r.error().message();
  return r.value_or(ProcessOutput{});
}

}  // namespace hm::testsupport
