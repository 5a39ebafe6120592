/*
 * Finds the running program's path and ID, starts other programs and waits for a process to end.
 * StartProcess keeps no handle to what it starts; WaitProcessExit opens its own from a process ID.
 */
#include <windows.h>

#include "base/format.h"
#include "base/oserror.h"
#include "base/utf8.h"
#include "platform/selfproc.h"
#include "platform/windows/cmdline.h"
#include "platform/windows/wide.h"

namespace hm::platform {
namespace {}  // namespace

// Works in two stages: the path the module was loaded from, then the final path of that file with
// links resolved. A failure in the second stage falls back to the first path.
Result<std::string> ExecutablePath() {
  std::wstring buf(MAX_PATH, L'\0');
  for (;;) {
    DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0) return MakeError(PathError{"GetModuleFileName", "", LastSysError()});
    // Only a count below the buffer size proves the path is complete; otherwise it is fetched
    // again with twice the room.
    if (n < buf.size()) {
      buf.resize(n);
      break;
    }
    buf.resize(buf.size() * 2);
  }
  // Access 0 is enough to ask for the name, and sharing everything avoids conflicts with other
  // users of the file.
  HANDLE h = CreateFileW(buf.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return Narrow(buf);
  std::wstring resolved(MAX_PATH, L'\0');
  DWORD n = GetFinalPathNameByHandleW(h, resolved.data(), static_cast<DWORD>(resolved.size()),
                                      FILE_NAME_NORMALIZED);
  // Here n is the required size, so one retry with a larger buffer normally suffices.
  if (n >= resolved.size()) {
    resolved.resize(n + 1);
    n = GetFinalPathNameByHandleW(h, resolved.data(), static_cast<DWORD>(resolved.size()),
                                  FILE_NAME_NORMALIZED);
  }
  CloseHandle(h);
  if (n == 0 || n >= resolved.size()) return Narrow(buf);
  resolved.resize(n);
  // Removes the long-path prefix: \\?\D:\x becomes D:\x. The network form also begins with that
  // prefix, so it has to be tested first.
  if (resolved.starts_with(L"\\\\?\\UNC\\"))
    resolved = L"\\\\" + resolved.substr(8);
  else if (resolved.starts_with(L"\\\\?\\"))
    resolved = resolved.substr(4);
  return Narrow(resolved);
}

int CurrentProcessID() {
  return static_cast<int>(GetCurrentProcessId());
}

Error MarkExecutable(const std::string&) {
  return Error();
}

// The program is given both as the exact file to run, so no search path is used, and as the first
// word of its command line.
Error StartProcess(const std::string& path, const std::vector<std::string>& args, StartMode mode) {
  std::wstring exe = Wide(path);
  std::wstring cmd;
  platform::AppendCommandLineArg(cmd, exe);
  for (const auto& a : args) platform::AppendCommandLineArg(cmd, Wide(a));
  STARTUPINFOW si{};
  si.cb = sizeof si;
  // Either mode gets a group of its own, so Ctrl+C in this console does not reach the child;
  // Detached also loses the console and starts hidden.
  DWORD flags = CREATE_NEW_PROCESS_GROUP;
  if (mode == StartMode::Detached) {
    flags |= DETACHED_PROCESS;
    si.dwFlags = STARTF_USESHOWWINDOW;
    si.wShowWindow = SW_HIDE;
  }
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(exe.c_str(), cmd.data(), nullptr, nullptr, FALSE, flags, nullptr, nullptr,
                      &si, &pi))
    return MakeError(PathError{"start", path, LastSysError()});
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  return Error();
}

bool WaitProcessExit(int pid, Duration timeout) {
  HANDLE h = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
  // No handle usually means the process has already ended, so this is reported as exited.
  if (h == nullptr) return true;
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(timeout).count();
  // A zero timeout only tests the state. Running out of time gives false.
  DWORD rc = WaitForSingleObject(h, static_cast<DWORD>(ms));
  CloseHandle(h);
  return rc == WAIT_OBJECT_0;
}

}  // namespace hm::platform
