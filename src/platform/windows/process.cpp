#include <windows.h>

#include <shellapi.h>
#include <tlhelp32.h>

#include "base/files.h"
#include "base/oserror.h"
#include "base/strings.h"
#include "base/utf8.h"
#include "platform/process.h"
#include "platform/windows/cmdline.h"
#include "platform/windows/wide.h"

namespace hm::platform {
namespace {

Error Create(const std::wstring& app, std::wstring cmdline, const std::wstring& dir, DWORD flags,
             std::string_view what) {
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(app.empty() ? nullptr : app.c_str(), cmdline.data(), nullptr, nullptr, FALSE,
                      flags, nullptr, dir.empty() ? nullptr : dir.c_str(), &si, &pi))
    return MakeError(PathError{"start", std::string(what), LastSysError()});
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  return Error();
}

}  // namespace

Error StartDetached(std::string_view exe, const std::vector<std::string>& args,
                    std::string_view workDir) {
  std::wstring app = Wide(exe);
  std::wstring line;
  AppendCommandLineArg(line, app);
  for (const auto& a : args) AppendCommandLineArg(line, Wide(a));
  return Create(app, line, Wide(workDir), DETACHED_PROCESS | CREATE_NEW_PROCESS_GROUP, exe);
}

Error OpenFolder(std::string_view dir) {
  std::wstring line;
  AppendCommandLineArg(line, L"explorer.exe");
  AppendCommandLineArg(line, Wide(dir));
  return Create(L"", line, L"", 0, "explorer.exe");
}

Error RestartElevated(const std::vector<std::string>& args) {
  std::string self = TRY(SelfExecutable());
  std::wstring params;
  for (const auto& a : args) AppendCommandLineArg(params, Wide(a));
  fs::path exe = PathFromUtf8(self);
  std::wstring dir = exe.parent_path().wstring();
  HINSTANCE h =
      ShellExecuteW(nullptr, L"runas", exe.c_str(), params.empty() ? nullptr : params.c_str(),
                    dir.c_str(), SW_SHOWNORMAL);
  if (reinterpret_cast<INT_PTR>(h) <= 32)
    return MakeError(PathError{"runas", self,
                               WinError(static_cast<unsigned long>(reinterpret_cast<INT_PTR>(h)))});
  return Error();
}

bool ProcessRunning(std::string_view exeName) {
  HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snap == INVALID_HANDLE_VALUE) return false;
  PROCESSENTRY32W pe{};
  pe.dwSize = sizeof pe;
  bool found = false;
  for (BOOL ok = Process32FirstW(snap, &pe); ok && !found; ok = Process32NextW(snap, &pe)) {
    std::u16string_view name(reinterpret_cast<const char16_t*>(pe.szExeFile));
    found = EqualFold(Utf16ToUtf8(name), exeName);
  }
  CloseHandle(snap);
  return found;
}

Result<std::string> SelfExecutable() {
  std::wstring buf(MAX_PATH, L'\0');
  for (;;) {
    DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0) return LastSysError();
    if (n < buf.size()) {
      buf.resize(n);
      return PathToUtf8(fs::path(buf));
    }
    buf.resize(buf.size() * 2);
  }
}

}  // namespace hm::platform
