// What preflight and play share: the configuration with the --game folder
// applied, the manifest URL, the terminal's prompter and progress, Ctrl-C,
// and how a failure is told.
#pragma once

#include <memory>
#include <string>

#include "app/state.h"
#include "base/context.h"
#include "base/result.h"
#include "config/config.h"
#include "launch/launch.h"
#include "platform/interrupt.h"
#include "progress/progress.h"

namespace hm::cli {

struct LaunchSetup {
  std::shared_ptr<config::Config> cfg;
  std::string manifestURL;
  std::string releaseKeys;  // those that must sign it; "" when releases are not signed
};

// Loads the configuration, sets the "(cli)" user agent, resolves the manifest
// URL (urlFlag, else the effective one) and, with gameFlag, makes that folder
// the remembered game folder for this run.
Result<LaunchSetup> PrepareLaunch(const std::string& gameFlag, const std::string& urlFlag,
                                  const std::string& limitFlag = "");

// True when standard input and standard error are a terminal: the player can
// be asked.
bool InteractiveTerminal();

// Asks on the terminal as the window would: a typed game folder, yes or no for
// an unsupported version, the SKSE64 download instructions.
class PhaseDisplay;

class TerminalPrompter final : public launch::Prompter {
 public:
  explicit TerminalPrompter(PhaseDisplay* display) : display_(display) {}
  Result<std::string> GameDir(const Context& ctx, const std::vector<game::Install>& candidates,
                              const std::vector<std::string>& searched) override;
  Error SKSEManualDownload(const Context& ctx, const std::string& page,
                           const std::string& archiveName) override;
  Error UnsupportedVersion(const Context& ctx, const launch::VersionError& v) override;
  Result<bool> SKSEConfirmArchive(const Context& ctx, const std::string& page,
                                  const std::string& archiveName,
                                  const skse::Candidate& found) override;

 private:
  PhaseDisplay* display_;  // shows the wait for the SKSE archive
};

// A cancellable context whose first Ctrl-C cancels it; a second one quits.
class Interruptible {
 public:
  Interruptible();
  const Context& ctx() const { return ctx_; }

 private:
  explicit Interruptible(std::pair<Context, CancelFunc> c);
  Context ctx_;
  CancelFunc cancel_;
  platform::InterruptWatch watch_;
};

// Prints the failure's player sentence, then "detail: …" and "kind: …" on
// standard error; returns 130 for a cancellation, else 1.
int FailWithFault(const Error& err);
int FailWithFault(const app::Fault& f);

}  // namespace hm::cli
