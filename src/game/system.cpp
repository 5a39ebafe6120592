/*
 * Passes requests about folders, disk space and processes to the platform layer. Only Launch
 * decides anything itself: whether the loader starts directly or through Proton.
 */
#include "base/cleanpath.h"
#include "base/files.h"
#include "game/game.h"
#include "manifest/safepath.h"
#include "platform/folders.h"
#include "platform/process.h"

namespace hm::game {

std::string DownloadsDir() {
  return platform::DownloadsDir();
}

void OpenFolder(std::string_view dir) {
  platform::OpenFolder(CleanPath(dir)).ignore();
}

Result<uint64_t> FreeBytes(std::string_view dir) {
  return platform::FreeBytes(CleanPath(dir));
}

Error Launch(std::string_view gameDir, std::string_view loader) {
  // The loader's name comes from the manifest: it must stay inside the game folder.
  fs::path exe = TRY(manifest::SafeJoin(PathFromUtf8(gameDir), loader));
  // An error here stops the launch; there is no attempt to start without Proton when it is needed.
  std::optional<ProtonRun> proton = TRY(ProtonFor(gameDir));
  if (!proton) return platform::Spawn(PathToUtf8(exe), {}, {.workDir = std::string(gameDir)});
  // This Proton verb waits for earlier processes in the prefix to end before it runs the program.
  return platform::Spawn(proton->proton, {"waitforexitandrun", PathToUtf8(exe)},
                         {.workDir = std::string(gameDir), .env = proton->Environment()});
}

Error RestartElevated(const std::vector<std::string>& args) {
  return platform::RestartElevated(args);
}

bool Running(std::string_view gameDir) {
  return platform::ProcessRunning(kGameExe, gameDir);
}

}  // namespace hm::game
