// What the game-folder subcommands (check, sync, mods) share: the loaded
// configuration, the manifest and the game folder.
#pragma once

#include <memory>
#include <string>

#include "base/result.h"
#include "config/config.h"
#include "manifest/manifest.h"

namespace hm::cli {

struct ClientContext {
  std::shared_ptr<config::Config> cfg;
  manifest::Manifest man;
  std::string gameDir;
};

// Loads the configuration, fetches the manifest (urlFlag, else the effective
// URL) and picks the game folder (gameFlag, else the first that Detect finds).
Result<ClientContext> OpenClient(const std::string& gameFlag, const std::string& urlFlag,
                                 const std::string& limitFlag = "");

// Caps every download of this run: --limit-rate when given (KiB a second, or
// with K or M), else the configuration's downloadLimit.
Error ApplyDownloadLimit(const config::Config& cfg, const std::string& limitFlag);

}  // namespace hm::cli
