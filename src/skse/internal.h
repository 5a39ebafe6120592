// The installer's parts, each usable on its own (and tested so).
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/queue.h"
#include "base/result.h"
#include "skse/skse.h"

namespace hm::progress {
class Reporter;
}

namespace hm::skse {

// The game-folder-relative target ("/"-separated) of an archive entry name, or
// nothing when the entry is not to be written: a top-level item, the source
// folder, a name that climbs ("..") or is absolute or drive-qualified.
std::optional<std::string> entryTarget(std::string_view name);

// The newest finished archive in folder whose name matches archiveName.
std::string findArchiveNamed(const std::string& folder, const std::string& archiveName);

// Unpacks the archive's files into gameDir (see entryTarget; folders and links
// are skipped) and checks that one of them was the DLL named dllName.
InstallResult installFrom(const std::string& archive, const std::string& gameDir,
                          const std::string& version, const std::string& dllName,
                          progress::Reporter* reporter);

// Watches folder every tick until an archive turns up (found = findArchiveNamed)
// or one is picked, and returns its path; fails when ctx ends or timeout
// passes with nothing.
struct WatchOptions {
  std::string folder;
  std::string archiveName;
  std::chrono::steady_clock::duration timeout;
  std::chrono::steady_clock::duration tick;
  OneSlotQueue<std::string>* picked = nullptr;
};
Result<std::string> watchFor(const Context& ctx, const WatchOptions& opts);

}  // namespace hm::skse
