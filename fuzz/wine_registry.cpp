// The Wine registry reader: any system.reg / user.reg in the prefix.
#include <unistd.h>

#include <string>

#include "base/files.h"
#include "fuzz.h"
#include "platform/env.h"
#include "platform/registry.h"

namespace {

// A prefix of this process's own, named by WINEPREFIX.
const std::string& Prefix() {
  // The static initialiser runs once per process, on the first call; the process id in the name
  // keeps parallel runs from overwriting each other's files.
  static const std::string dir = [] {
    const char* tmp = std::getenv("TMPDIR");
    std::string d =
        std::string(tmp && *tmp ? tmp : "/tmp") + "/hm-fuzz-reg-" + std::to_string(getpid());
    hm::MkdirAll(hm::PathFromUtf8(d)).ignore();
    // The final 1 replaces an inherited WINEPREFIX, so lookups don't go to the user's own prefix.
    setenv("WINEPREFIX", d.c_str(), 1);
    return d;
  }();
  return dir;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using hm::platform::RegistryRoot;
  using hm::platform::RegistryString;
  // Must come before the lookups, as the first call sets WINEPREFIX.
  const std::string& prefix = Prefix();
  std::string_view text = hm::fuzz::Bytes(data, size);
  // The same bytes go into both files, whichever root is asked for; if a write fails, the input is
  // skipped.
  if (hm::WriteFile(hm::PathFromUtf8(prefix + "/system.reg"), text)) return 0;
  if (hm::WriteFile(hm::PathFromUtf8(prefix + "/user.reg"), text)) return 0;
  // Three lookups under each of two roots make six per input, with the results ignored.
  for (RegistryRoot root : {RegistryRoot::LocalMachine, RegistryRoot::CurrentUser}) {
    (void)RegistryString(root, "Software\\Valve\\Steam", "SteamPath");
    (void)RegistryString(root, "SOFTWARE\\Bethesda Softworks\\Skyrim Special Edition",
                         "Installed Path");
    (void)RegistryString(root, "Software\\Valve\\Steam", "");  // the key's default value
  }
  return 0;
}
