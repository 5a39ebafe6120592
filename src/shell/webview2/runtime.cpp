/*
 * Locates the WebView2 browser DLL and rejects runtimes below the minimum version. A folder set in
 * the environment is decisive: if it is unusable the search fails and does not go on to the
 * registry. Otherwise the registry is walked channel by channel, and the first entry whose DLL
 * exists and is new enough wins.
 */
#include "shell/webview2/runtime.h"

#include <filesystem>

#include "base/format.h"
#include "base/strings.h"
#include "platform/env.h"
#include "platform/exeversion.h"
#include "platform/registry.h"
#include "platform/windows/wide.h"

namespace hm::shell::webview2 {
namespace {

// Release channels in search order: stable, beta, dev, canary.
constexpr const char* kChannels[] = {
    "{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}",
    "{2CD8A007-E189-409D-A2C8-9AF4EF3C72AA}",
    "{0D50BFEC-CD6A-4F9A-964C-C7416E3ACB10}",
    "{65C35B14-6C1D-4122-AC46-7148CC9D6497}",
};

// The updater is a 32-bit program: its machine-wide keys live in the 32-bit
// view, which a 64-bit process reaches through WOW6432Node.
constexpr const char* kMachineKey = "SOFTWARE\\WOW6432Node\\Microsoft\\EdgeUpdate\\ClientState\\";
// The trailing backslash matters, as the channel GUID is appended directly.
constexpr const char* kUserKey = "Software\\Microsoft\\EdgeUpdate\\ClientState\\";

std::wstring dllIn(const std::wstring& folder) {
  std::wstring dll = folder;
  while (!dll.empty() && (dll.back() == L'\\' || dll.back() == L'/')) dll.pop_back();
  return dll + L"\\EBWebView\\x64\\EmbeddedBrowserWebView.dll";
}

// The error_code overload keeps a missing or unreadable path from throwing; it just counts as
// absent.
bool exists(const std::wstring& path) {
  std::error_code ec;
  return std::filesystem::is_regular_file(std::filesystem::path(path), ec);
}

std::string lastComponent(std::string path) {
  while (!path.empty() && (path.back() == '\\' || path.back() == '/')) path.pop_back();
  size_t at = path.find_last_of("\\/");
  return at == std::string::npos ? path : path.substr(at + 1);
}

Result<Runtime> fixedFolder(const std::string& folder) {
  Runtime rt{dllIn(platform::Wide(folder)), "", RuntimeType::FixedVersion,
             "WEBVIEW2_BROWSER_EXECUTABLE_FOLDER"};
  if (!exists(rt.dll))
    return Errorf("webview2: %q (WEBVIEW2_BROWSER_EXECUTABLE_FOLDER) holds no runtime", folder);
  if (auto v = platform::ReadFileVersion(platform::Narrow(rt.dll)))
    rt.version = Sprintf("%d.%d.%d.%d", (*v)[0], (*v)[1], (*v)[2], (*v)[3]);
  // An unknown version is let through; without the empty check it would compare as 0 and be
  // rejected as too old.
  if (!rt.version.empty() && CompareVersions(rt.version, kMinimumVersion) < 0)
    return Errorf("%w (%s)", ErrRuntimeTooOld, rt.version);
  return rt;
}

}  // namespace

int CompareVersions(std::string_view a, std::string_view b) {
  // Takes the leading number off s together with the one character after it. An exhausted string
  // yields 0, so "94.0" equals "94.0.0", and parts compare as numbers: 992 is below 1000.
  auto next = [](std::string_view& s) {
    long n = 0;
    size_t i = 0;
    for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) n = n * 10 + (s[i] - '0');
    s.remove_prefix(i < s.size() ? i + 1 : i);
    return n;
  };
  while (!a.empty() || !b.empty()) {
    long x = next(a), y = next(b);
    if (x != y) return x < y ? -1 : 1;
  }
  return 0;
}

Result<Runtime> FindRuntime() {
  std::string fixed = platform::Getenv("WEBVIEW2_BROWSER_EXECUTABLE_FOLDER");
  if (!fixed.empty()) return fixedFolder(fixed);

  bool tooOld = false;
  std::string oldVersion;
  // Channel is the outer loop, so a per-user stable runtime is preferred to a machine-wide beta.
  for (const char* channel : kChannels) {
    for (auto [root, key, where] :
         {std::tuple{platform::RegistryRoot::LocalMachine, kMachineKey, "per machine"},
          std::tuple{platform::RegistryRoot::CurrentUser, kUserKey, "per user"}}) {
      auto folder = platform::RegistryString(root, std::string(key) + channel, "EBWebView");
      if (!folder || folder->empty()) continue;
      // The version is read from the folder's name, not from the DLL: a path ending in
      // \120.0.2210.144 gives "120.0.2210.144".
      Runtime rt{dllIn(platform::Wide(*folder)), lastComponent(*folder), RuntimeType::Installed,
                 Sprintf("%s, channel %s", where, channel)};
      if (!exists(rt.dll)) continue;
      // An old runtime does not end the search, since a later entry may be new enough; it is
      // remembered only to give the more precise error below.
      if (CompareVersions(rt.version, kMinimumVersion) < 0) {
        tooOld = true;
        oldVersion = rt.version;
        continue;
      }
      return rt;
    }
  }
  if (tooOld) return Errorf("%w (%s)", ErrRuntimeTooOld, oldVersion);
  return ErrNoRuntime;
}

}  // namespace hm::shell::webview2
