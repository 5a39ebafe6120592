/*
 * Gives the rest of the program UTF-8 arguments and environment variables by calling the wide
 * Windows functions and converting at the edge. The two folder look-ups are built on Getenv, so an
 * unset variable and an empty one both end in their error.
 */
#include <windows.h>
// windows.h first: shellapi.h needs its definitions.
#include <shellapi.h>

#include "base/format.h"
#include "base/oserror.h"
#include "base/utf8.h"
#include "platform/args.h"
#include "platform/env.h"
#include "platform/windows/wide.h"

namespace hm::platform {
namespace {}  // namespace

std::vector<std::string> Args(int argc, char** argv) {
  int n = 0;
  wchar_t** wargv = CommandLineToArgvW(GetCommandLineW(), &n);
  // argv serves only as the fallback when the wide command line cannot be split.
  if (wargv == nullptr) return {argv, argv + argc};
  std::vector<std::string> out;
  for (int i = 0; i < n; ++i) out.push_back(Narrow(wargv[i]));
  LocalFree(wargv);
  return out;
}

std::string Getenv(std::string_view name) {
  std::wstring wname = Wide(name);
  DWORD n = GetEnvironmentVariableW(wname.c_str(), nullptr, 0);
  if (n == 0) return "";
  // The first call counts the terminator and the second does not: for "abc" n is 4, then 3.
  std::wstring buf(n, L'\0');
  n = GetEnvironmentVariableW(wname.c_str(), buf.data(), n);
  buf.resize(n);
  return Narrow(buf.c_str());
}

Error Setenv(std::string_view name, std::string_view value) {
  if (!SetEnvironmentVariableW(Wide(name).c_str(), Wide(value).c_str())) return LastSysError();
  return Error();
}

Error Unsetenv(std::string_view name) {
  if (!SetEnvironmentVariableW(Wide(name).c_str(), nullptr)) return LastSysError();
  return Error();
}

Result<std::string> UserConfigDir() {
  std::string dir = Getenv("AppData");
  if (dir.empty()) return Errorf("%%AppData%% is not defined");
  return dir;
}

Result<std::string> UserHomeDir() {
  std::string dir = Getenv("USERPROFILE");
  if (dir.empty()) return Errorf("%%userprofile%% is not defined");
  return dir;
}

}  // namespace hm::platform
