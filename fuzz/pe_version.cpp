// The PE version-resource reader: any file where the game's executable should be.
#include <unistd.h>

#include <string>

#include "base/files.h"
#include "fuzz.h"
#include "platform/exeversion.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string path = [] {
    const char* dir = std::getenv("TMPDIR");
    return std::string(dir && *dir ? dir : "/tmp") + "/hm-fuzz-pe-" + std::to_string(getpid()) +
           ".exe";
  }();
  if (hm::WriteFile(hm::PathFromUtf8(path), hm::fuzz::Bytes(data, size))) return 0;
  (void)hm::platform::ReadFileVersion(path);
  return 0;
}
