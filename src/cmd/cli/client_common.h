// What the game-folder subcommands (check, sync, mods) share: the loaded
// configuration, the manifest and the game folder, and a one-line progress
// display on a terminal.
#pragma once

#include <memory>
#include <string>

#include "base/result.h"
#include "config/config.h"
#include "manifest/manifest.h"
#include "progress/progress.h"

namespace hm::cli {

struct ClientContext {
  std::shared_ptr<config::Config> cfg;
  manifest::Manifest man;
  std::string gameDir;
};

// Loads the configuration, fetches the manifest (urlFlag, else the effective
// URL) and picks the game folder (gameFlag, else the first that Detect finds).
Result<ClientContext> OpenClient(const std::string& gameFlag, const std::string& urlFlag);

// A reporter drawing one line on standard error when it is a terminal; null otherwise.
std::unique_ptr<progress::Reporter> TerminalReporter();
// Ends the progress line (when there is one).
void EndProgress(progress::Reporter* rep);

}  // namespace hm::cli
