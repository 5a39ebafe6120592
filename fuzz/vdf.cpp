// Steam's libraryfolders.vdf: any text in the Steam folder.
#include "fuzz.h"
#include "game/game.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  for (const std::string& path : hm::game::libraryPaths(hm::fuzz::Bytes(data, size)))
    hm::fuzz::Require(!path.empty());
  return 0;
}
