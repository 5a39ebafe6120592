/*
 * Describes the system as short text: Windows and Wine versions, locale and the name of the clock
 * settings. The versions come from ntdll functions looked up by name at run time, so a missing one
 * does not stop the program from loading. Failed queries give a generic or empty string, and
 * callers need no error path.
 */
#include <windows.h>

#include <string>

#include "base/format.h"
#include "base/utf8.h"
#include "platform/sysinfo.h"

namespace hm::platform {
namespace {

// A function of ntdll, which every process has loaded; nullptr when absent.
template <class F>
F ntdllFunction(const char* name) {
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  if (ntdll == nullptr) return nullptr;
  return reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(ntdll, name)));
}

}  // namespace

std::string OSVersion() {
  // GetVersionEx answers what the manifest claims; RtlGetVersion the truth.
  using RtlGetVersionFn = LONG(WINAPI*)(OSVERSIONINFOW*);
  auto rtlGetVersion = ntdllFunction<RtlGetVersionFn>("RtlGetVersion");
  OSVERSIONINFOW info{};
  // RtlGetVersion tells from this size which structure it was given, so it must be set first.
  info.dwOSVersionInfoSize = sizeof info;
  if (rtlGetVersion == nullptr || rtlGetVersion(&info) != 0) return "Windows";
  return Sprintf("Windows %d.%d.%d", static_cast<int>(info.dwMajorVersion),
                 static_cast<int>(info.dwMinorVersion), static_cast<int>(info.dwBuildNumber));
}

std::string WineVersion() {
  using WineGetVersionFn = const char*(CDECL*)();
  auto wineGetVersion = ntdllFunction<WineGetVersionFn>("wine_get_version");
  // Windows itself has no such export, so its absence means the program is not running under Wine.
  if (wineGetVersion == nullptr) return "";
  const char* version = wineGetVersion();
  return version != nullptr ? version : "";
}

std::string LocaleName() {
  wchar_t name[LOCALE_NAME_MAX_LENGTH] = {};
  int n = GetUserDefaultLocaleName(name, LOCALE_NAME_MAX_LENGTH);
  // n counts the closing null: "en-US" gives 6, and 5 characters are converted. 0 is a failure and
  // 1 an empty name.
  if (n <= 1) return "";
  return Utf16ToUtf8(std::u16string(name, name + n - 1));
}

std::string_view ClockSettingsName() {
  return "Windows settings";
}

}  // namespace hm::platform
