// Steam's KeyValues files (libraryfolders.vdf, appmanifest_*.acf, config.vdf):
// any text in the Steam folder.
#include "game/vdf.h"
#include "fuzz.h"
#include "game/game.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  hm::game::KeyValue kv = hm::game::ParseKeyValues(hm::fuzz::Bytes(data, size));
  for (const auto& entry : hm::game::libraryEntries(kv)) hm::fuzz::Require(!entry.path.empty());
  kv.Find({"InstallConfigStore", "Software", "Valve", "Steam", "CompatToolMapping"});
  return 0;
}
