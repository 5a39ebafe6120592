// Finding an installed WebView2 runtime without the vendor's loader DLL: the
// fixed-version folder named by WEBVIEW2_BROWSER_EXECUTABLE_FOLDER, else the
// Evergreen runtime that the updater registers per machine or per user.
#pragma once

#include <string>

#include "base/result.h"
#include "shell/webview2/api.h"

namespace hm::shell::webview2 {

// No runtime is installed (or none whose DLL is present).
inline const Error ErrNoRuntime = NewError("webview2: no runtime installed");
// Only runtimes older than kMinimumVersion are installed.
inline const Error ErrRuntimeTooOld = NewError("webview2: the installed runtime is too old");

inline constexpr const char* kMinimumVersion = "94.0.992.31";

struct Runtime {
  std::wstring dll;     // ...\EBWebView\x64\EmbeddedBrowserWebView.dll
  std::string version;  // "120.0.2210.144"; empty when a fixed folder's DLL carries none
  RuntimeType type = RuntimeType::Installed;
  std::string source;  // where it was found, for the log
};

// The environment variable first, then for each release channel (stable
// first) the machine-wide and then the per-user registration.
Result<Runtime> FindRuntime();

// Compares dotted version numbers part by part; missing parts count as 0.
int CompareVersions(std::string_view a, std::string_view b);

}  // namespace hm::shell::webview2
