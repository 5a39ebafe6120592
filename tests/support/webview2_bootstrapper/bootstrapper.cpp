// A stand-in for Microsoft's Evergreen WebView2 bootstrapper in the Windows
// window tests. Run with /install it installs the runtime double for this
// user as the real one registers a runtime: the double as the runtime's DLL
// under LOCALAPPDATA, and the folder in the updater's per-user key.
//   HM_STANDIN_DOUBLE  the double's DLL to install
//   HM_STANDIN_LOG     its command line is appended to this file
//   HM_STANDIN_EXIT    end with this status instead, installing nothing
#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <string>

namespace {

std::wstring env(const wchar_t* name) {
  wchar_t buf[32768];
  DWORD n = GetEnvironmentVariableW(name, buf, 32768);
  return n > 0 && n < 32768 ? std::wstring(buf, n) : std::wstring();
}

void note(const std::wstring& line) {
  std::wstring log = env(L"HM_STANDIN_LOG");
  if (log.empty()) return;
  if (FILE* f = _wfopen(log.c_str(), L"a")) {
    std::fputws((line + L"\n").c_str(), f);
    std::fclose(f);
  }
}

bool mkdirs(const std::wstring& path) {
  for (size_t at = path.find(L'\\', 3); at != std::wstring::npos; at = path.find(L'\\', at + 1))
    CreateDirectoryW(path.substr(0, at).c_str(), nullptr);
  return CreateDirectoryW(path.c_str(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  std::wstring line;
  for (int i = 1; i < argc; ++i) line += (i > 1 ? L" " : L"") + std::wstring(argv[i]);
  note(line);
  if (std::wstring status = env(L"HM_STANDIN_EXIT"); !status.empty())
    return static_cast<int>(std::wcstoul(status.c_str(), nullptr, 0));
  if (line.find(L"/install") == std::wstring::npos) return 2;
  std::wstring folder =
      env(L"LOCALAPPDATA") + L"\\Microsoft\\EdgeWebView\\Application\\120.0.2210.144";
  std::wstring x64 = folder + L"\\EBWebView\\x64";
  if (!mkdirs(x64) || !CopyFileW(env(L"HM_STANDIN_DOUBLE").c_str(),
                                 (x64 + L"\\EmbeddedBrowserWebView.dll").c_str(), FALSE))
    return 3;
  const wchar_t* key =
      L"Software\\Microsoft\\EdgeUpdate\\ClientState\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";
  if (RegSetKeyValueW(HKEY_CURRENT_USER, key, L"EBWebView", REG_SZ, folder.c_str(),
                      static_cast<DWORD>((folder.size() + 1) * sizeof(wchar_t))) != ERROR_SUCCESS)
    return 4;
  return 0;
}
