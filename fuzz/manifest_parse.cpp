// The manifest parser: any bytes from the manifest host.
#include "fuzz.h"
#include "manifest/manifest.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto m = hm::manifest::Parse(hm::fuzz::Bytes(data, size));
  if (m) hm::manifest::LauncherBlock(hm::fuzz::Bytes(data, size));
  return 0;
}
