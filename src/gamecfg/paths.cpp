/*
 * Builds the full paths of the two client files from the game folder and their fixed relative
 * paths, using the platform's own separators throughout.
 */
#include "base/files.h"
#include "gamecfg/gamecfg.h"

namespace hm::gamecfg {
namespace {

std::string Join(std::string_view gameDir, std::string_view rel) {
  fs::path p = PathFromUtf8(gameDir) / PathFromUtf8(rel);
  return PathToUtf8(p.make_preferred());
}

}  // namespace

std::string ClientSettingsPath(std::string_view gameDir) {
  return Join(gameDir, kClientSettingsRel);
}

std::string AuthDataPath(std::string_view gameDir) {
  return Join(gameDir, kAuthDataRel);
}

}  // namespace hm::gamecfg
