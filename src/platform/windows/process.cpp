#include <windows.h>

#include <shellapi.h>
#include <tlhelp32.h>

#include "base/cleanpath.h"
#include "base/files.h"
#include "base/format.h"
#include "base/oserror.h"
#include "base/strings.h"
#include "base/url.h"
#include "platform/process.h"
#include "platform/windows/cmdline.h"
#include "platform/windows/wide.h"

namespace hm::platform {
namespace {

// The launcher's environment block with the given variables set over it
// (names compared without regard to case, as Windows does).
std::wstring ChildEnvironment(const std::vector<std::pair<std::string, std::string>>& set) {
  std::wstring block;
  wchar_t* own = GetEnvironmentStringsW();
  for (const wchar_t* e = own; e && *e; e += wcslen(e) + 1) {
    std::wstring_view entry(e);
    std::string name = Narrow(entry.substr(0, entry.find(L'=', 1)));
    bool replaced = false;
    for (const auto& kv : set) replaced = replaced || EqualFold(kv.first, name);
    if (!replaced) block.append(entry).push_back(L'\0');
  }
  if (own) FreeEnvironmentStringsW(own);
  for (const auto& [name, value] : set) block.append(Wide(name + "=" + value)).push_back(L'\0');
  block.push_back(L'\0');
  return block;
}

}  // namespace

namespace {

Result<PROCESS_INFORMATION> start(std::string_view exe, const std::vector<std::string>& args,
                                  const SpawnOptions& options) {
  std::wstring app = Wide(exe);
  std::wstring line;
  AppendCommandLineArg(line, app);
  for (const auto& a : args) AppendCommandLineArg(line, Wide(a));
  std::wstring dir = Wide(options.workDir);
  STARTUPINFOW si{};
  si.cb = sizeof si;
  if (options.quiet) {
    si.dwFlags = STARTF_USESHOWWINDOW;
    si.wShowWindow = SW_HIDE;
  }
  DWORD flags = 0;
  if (options.detach == SpawnOptions::Detach::Session)
    flags = DETACHED_PROCESS | CREATE_NEW_PROCESS_GROUP;
  else if (options.detach == SpawnOptions::Detach::Group)
    flags = CREATE_NEW_PROCESS_GROUP;
  std::wstring env;
  if (!options.env.empty()) {
    env = ChildEnvironment(options.env);
    flags |= CREATE_UNICODE_ENVIRONMENT;
  }
  PROCESS_INFORMATION pi{};
  // Without searchPath the application name is exact; with it the system looks
  // the first word of the command line up.
  if (!CreateProcessW(options.searchPath ? nullptr : app.c_str(), line.data(), nullptr, nullptr,
                      FALSE, flags, env.empty() ? nullptr : env.data(),
                      dir.empty() ? nullptr : dir.c_str(), &si, &pi))
    return MakeError(PathError{"start", std::string(exe), LastSysError()});
  CloseHandle(pi.hThread);
  return pi;
}

}  // namespace

Error Spawn(std::string_view exe, const std::vector<std::string>& args,
            const SpawnOptions& options) {
  PROCESS_INFORMATION pi = TRY(start(exe, args, options));
  CloseHandle(pi.hProcess);
  return Error();
}

Result<int> RunToEnd(std::string_view exe, const std::vector<std::string>& args,
                     const SpawnOptions& options) {
  PROCESS_INFORMATION pi = TRY(start(exe, args, options));
  DWORD code = 0;
  bool ok = WaitForSingleObject(pi.hProcess, INFINITE) == WAIT_OBJECT_0 &&
            GetExitCodeProcess(pi.hProcess, &code);
  Error err = ok ? Error() : MakeError(PathError{"wait for", std::string(exe), LastSysError()});
  CloseHandle(pi.hProcess);
  if (err) return err;
  return static_cast<int>(code);
}

Error OpenFolder(std::string_view dir) {
  return Spawn("explorer.exe", {std::string(dir)},
               {.detach = SpawnOptions::Detach::None, .searchPath = true});
}

Error OpenURL(std::string_view url) {
  if (!IsWebLink(url)) return Errorf("not opening %q: only http and https links open", url);
  std::wstring target = Wide(url);
  HINSTANCE h = ShellExecuteW(nullptr, L"open", target.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
  if (reinterpret_cast<INT_PTR>(h) <= 32)
    return MakeError(PathError{"open", std::string(url),
                               WinError(static_cast<unsigned long>(reinterpret_cast<INT_PTR>(h)))});
  return Error();
}

// Starts a second, elevated copy in the executable's own folder. This process keeps running, so
// ending it is up to the caller.
Error RestartElevated(const std::vector<std::string>& args) {
  std::string self = TRY(ExecutablePath());
  std::wstring params;
  for (const auto& a : args) AppendCommandLineArg(params, Wide(a));
  fs::path exe = PathFromUtf8(self);
  std::wstring dir = exe.parent_path().wstring();
  HINSTANCE h =
      ShellExecuteW(nullptr, L"runas", exe.c_str(), params.empty() ? nullptr : params.c_str(),
                    dir.c_str(), SW_SHOWNORMAL);
  // The result is a number dressed as a handle: above 32 means success, anything else is an error
  // code, so 5 fails and 42 succeeds.
  if (reinterpret_cast<INT_PTR>(h) <= 32)
    return MakeError(PathError{"runas", self,
                               WinError(static_cast<unsigned long>(reinterpret_cast<INT_PTR>(h)))});
  return Error();
}

namespace {

// True when process pid's executable lies in dir, or when that cannot be read
// (a process of another user or an elevated one).
bool ImageWithin(DWORD pid, std::string_view dir) {
  HANDLE h = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
  if (!h) return true;
  std::wstring buf(32768, L'\0');
  DWORD n = static_cast<DWORD>(buf.size());
  BOOL ok = QueryFullProcessImageNameW(h, 0, buf.data(), &n);
  CloseHandle(h);
  if (!ok) return true;
  buf.resize(n);
  return PathWithin(Narrow(buf), dir, PathStyle::Windows);
}

}  // namespace

bool ProcessRunning(std::string_view exeName, std::string_view dir) {
  HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snap == INVALID_HANDLE_VALUE) return false;
  PROCESSENTRY32W pe{};
  pe.dwSize = sizeof pe;
  bool found = false;
  for (BOOL ok = Process32FirstW(snap, &pe); ok && !found; ok = Process32NextW(snap, &pe))
    found = EqualFold(Narrow(pe.szExeFile), exeName) &&
            (dir.empty() || ImageWithin(pe.th32ProcessID, dir));
  CloseHandle(snap);
  return found;
}

// Asks for the module's path, then opens that file to resolve links. Should the second stage fail,
// the unresolved path is still returned.
Result<std::string> ExecutablePath() {
  std::wstring buf(MAX_PATH, L'\0');
  for (;;) {
    DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0) return MakeError(PathError{"GetModuleFileName", "", LastSysError()});
    // A count equal to the buffer size means the path was cut off, so the buffer doubles, from 260
    // to 520 and so on.
    if (n < buf.size()) {
      buf.resize(n);
      break;
    }
    buf.resize(buf.size() * 2);
  }
  HANDLE h = CreateFileW(buf.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return Narrow(buf);
  std::wstring resolved(MAX_PATH, L'\0');
  DWORD n = GetFinalPathNameByHandleW(h, resolved.data(), static_cast<DWORD>(resolved.size()),
                                      FILE_NAME_NORMALIZED);
  // When the buffer is too small, n is the size needed; otherwise it is the length written.
  if (n >= resolved.size()) {
    resolved.resize(n + 1);
    n = GetFinalPathNameByHandleW(h, resolved.data(), static_cast<DWORD>(resolved.size()),
                                  FILE_NAME_NORMALIZED);
  }
  CloseHandle(h);
  if (n == 0 || n >= resolved.size()) return Narrow(buf);
  resolved.resize(n);
  // The UNC form is tested first because the shorter prefix matches it too. \\?\UNC\host\share
  // becomes \\host\share, and \\?\C:\app becomes C:\app.
  if (resolved.starts_with(L"\\\\?\\UNC\\"))
    resolved = L"\\\\" + resolved.substr(8);
  else if (resolved.starts_with(L"\\\\?\\"))
    resolved = resolved.substr(4);
  return Narrow(resolved);
}

int CurrentProcessID() {
  return static_cast<int>(GetCurrentProcessId());
}

// Windows has no execute permission bit to set, so this just succeeds.
Error MarkExecutable(const std::string&) {
  return Error();
}

bool WaitProcessExit(int pid, Duration timeout) {
  HANDLE h = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
  // A process that cannot be opened counts as gone.
  if (h == nullptr) return true;
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(timeout).count();
  DWORD rc = WaitForSingleObject(h, static_cast<DWORD>(ms));
  CloseHandle(h);
  return rc == WAIT_OBJECT_0;
}

}  // namespace hm::platform
