/*
 * Holds what launching from a terminal needs around the launch itself: setup, questions and the
 * report of a failure. PrepareLaunch gathers configuration, manifest address, release keys and
 * game folder. TerminalPrompter asks on standard error and reads answers from standard input under
 * a Context, which Interruptible can supply and cancel on Ctrl-C. FailWithFault turns the final
 * error into text and an exit status, and keeps a cancelled run apart from a failed one.
 */
#include "cmd/cli/launch_common.h"

#include <cstdio>

#include "app/faults.h"
#include "base/cleanpath.h"
#include "base/format.h"
#include "base/strings.h"
#include "base/timeutil.h"
#include "cmd/cli/client_common.h"
#include "cmd/cli/command.h"
#include "cmd/cli/common.h"
#include "cmd/cli/terminal.h"
#include "fetch/fetch.h"
#include "game/game.h"
#include "launch/trust.h"
#include "manifest/url.h"
#include "netdiag/netdiag.h"
#include "platform/console.h"
#include "platform/env.h"

namespace hm::cli {
namespace {

// One line typed on the terminal; the end of input is the cancelled error.
Result<std::string> readLine(const Context& ctx) {
  std::optional<std::string> line = TRY(platform::ReadStdinLine(ctx));
  if (!line) return app::ErrCancelled;
  return std::string(TrimSpace(*line));
}

// Trims blanks and the double quotes a path copied from Explorer carries.
std::string unquote(std::string s) {
  while (!s.empty() && s.front() == '"') s.erase(s.begin());
  while (!s.empty() && s.back() == '"') s.pop_back();
  // readLine has already trimmed the outside, so quotes stand at the very ends when the loops look
  // for them; this second trim removes blanks that were inside the quotes.
  return std::string(TrimSpace(s));
}

}  // namespace

// The user agent is set first, so that it is in place before anything sends a request. Each later
// step returns its error at once, so a caller gets either a complete setup or none.
Result<LaunchSetup> PrepareLaunch(const std::string& gameFlag, const std::string& urlFlag,
                                  const std::string& limitFlag) {
  fetch::SetUserAgent(UserAgent());
  LaunchSetup s;
  s.cfg = TRY(config::Load());
  TRY(ApplyDownloadLimit(*s.cfg, limitFlag));
  s.manifestURL = urlFlag;
  // --url wins outright; the channel and the manifest-url setting are consulted only without it.
  if (s.manifestURL.empty()) {
    s.manifestURL = s.cfg->Read([](const config::Data& d) {
      return manifest::EffectiveURL(manifest::kDefaultURL, d.Channel, d.Settings.ManifestURL);
    });
  }
  // Gets the flag and not s.manifestURL, so that ReleaseKeysOf can tell an address typed for this
  // run from a configured one.
  s.releaseKeys =
      s.cfg->Read([&](const config::Data& d) { return launch::ReleaseKeysOf(d, urlFlag); });
  // Tested before the variable is set, so a wrong folder does not reach the environment. Without
  // --game the variable is left as it was.
  if (!gameFlag.empty()) {
    if (!game::IsGameDir(gameFlag)) return Errorf("%s is not in %s", game::kGameExe, gameFlag);
    // The folder named on the command line goes before every other place.
    TRY(platform::Setenv(std::string(game::kEnvGameDir), CleanPath(gameFlag)));
  }
  return s;
}

// Both are needed, as the questions go to standard error and the answers come from standard input.
// Standard output may be redirected.
bool InteractiveTerminal() {
  return platform::StdinIsTerminal() && platform::StderrIsTerminal();
}

// Returns the typed folder without testing that it holds the game, which is left to the caller.
// The candidates are only shown, not numbered for choosing. An empty line gives the same cancelled
// error as the end of input.
Result<std::string> TerminalPrompter::GameDir(const Context& ctx,
                                              const std::vector<game::Install>& candidates,
                                              const std::vector<std::string>& searched) {
  std::fprintf(stderr, "\nSkyrim Special Edition was not found.");
  if (!searched.empty()) std::fprintf(stderr, " The launcher looked in:");
  std::fprintf(stderr, "\n");
  for (const auto& place : searched) std::fprintf(stderr, "  %s\n", Printable(place).c_str());
  for (const auto& c : candidates)
    std::fprintf(stderr, "  found: %s (v%s)\n", Printable(c.Dir).c_str(),
                 Printable(c.Version).c_str());
  std::fprintf(stderr, "Type the folder that holds %s, or press Enter to cancel:\n> ",
               std::string(game::kGameExe).c_str());
  // The prompt ends without a line break, so it is flushed before the read blocks.
  std::fflush(stderr);
  std::string dir = unquote(TRY(readLine(ctx)));
  if (dir.empty()) return app::ErrCancelled;
  return dir;
}

// Only prints the instructions and returns; it neither reads an answer nor waits for the file.
// display_ may be null, and then no waiting line is shown.
Error TerminalPrompter::SKSEManualDownload(const Context&, const std::string& page,
                                           const std::string& archiveName) {
  std::fprintf(stderr,
               "\nSKSE64 has to be installed once. Download %s from %s and save it in\n  %s\n"
               "The launcher installs it from there as soon as it arrives (Ctrl-C stops).\n",
               Printable(archiveName).c_str(), Printable(page).c_str(),
               Printable(game::DownloadsDir()).c_str());
  std::fflush(stderr);
  if (display_) display_->Waiting("waiting for " + archiveName);
  return Error();
}

// Three outcomes: true accepts the archive, false turns down this one file while the wait goes on,
// and an error, which includes the end of input, is passed up. Only y or yes in any letter case
// accepts, so plain Enter declines.
Result<bool> TerminalPrompter::SKSEConfirmArchive(const Context& ctx, const std::string& page,
                                                  const std::string&,
                                                  const skse::Candidate& found) {
  std::fprintf(stderr,
               "\nFound %s (%s, saved %s).\nThe server names no digest to check it against: "
               "install it only if you downloaded it yourself from\n  %s\nInstall it? [y/N] ",
               Printable(found.Path).c_str(), launch::SpaceAmount(found.Size).c_str(),
               RFC3339Local(std::chrono::system_clock::time_point(
                                std::chrono::milliseconds(found.ModifiedUnixMilli)))
                   .c_str(),
               Printable(page).c_str());
  std::fflush(stderr);
  auto answer = readLine(ctx);
  if (!answer) return answer.error();
  std::string a = ToLower(*answer);
  if (a == "y" || a == "yes") return true;
  std::fprintf(stderr, "Not installed. Waiting for another file (Ctrl-C stops).\n");
  return false;
}

// An empty Error means play anyway. Both a no and the end of input return v itself, so the caller
// reports the unsupported version and not a cancellation; other read errors pass through
// unchanged.
Error TerminalPrompter::UnsupportedVersion(const Context& ctx, const launch::VersionError& v) {
  std::fprintf(stderr, "\nYour Skyrim is %s. Hollowmarch needs %s.\n", Printable(v.Have).c_str(),
               Printable(Join(v.Supported, ", ")).c_str());
  if (!v.HelpURL.empty()) std::fprintf(stderr, "Help: %s\n", Printable(v.HelpURL).c_str());
  std::fprintf(stderr, "Play anyway? [y/N] ");
  std::fflush(stderr);
  auto answer = readLine(ctx);
  if (!answer) return Is(answer.error(), app::ErrCancelled) ? MakeError(v) : answer.error();
  std::string a = ToLower(*answer);
  return a == "y" || a == "yes" ? Error() : MakeError(v);
}

// Delegates so that the context and its cancel function, which WithCancel returns as a pair, can
// be moved into separate members.
Interruptible::Interruptible() : Interruptible(WithCancel(Background())) {}

// The callback copies cancel_, so the class must declare cancel_ before watch_: members are
// initialised in the order of declaration, not in the order written here.
Interruptible::Interruptible(std::pair<Context, CancelFunc> c)
    : ctx_(std::move(c.first)), cancel_(std::move(c.second)), watch_([cancel = cancel_] {
        std::fprintf(stderr, "\nstopping… (Ctrl-C again quits at once)\n");
        cancel();
      }) {}

// The diagnosis runs under a fresh background Context, so a run that has already been cancelled
// does not cut it short.
int FailWithFault(const Error& err) {
  return FailWithFault(app::faultOf(netdiag::WithDiagnosis(Background(), err)));
}

// A cancelled run prints one word and returns platform::kInterruptedExit instead of kExitFailure,
// with no detail or kind. For the other faults the hint is skipped when empty, while detail and
// kind are printed regardless.
int FailWithFault(const app::Fault& f) {
  if (f.Kind == app::FaultKind::Cancelled) {
    std::fprintf(stderr, "cancelled\n");
    return platform::kInterruptedExit;
  }
  std::fprintf(stderr, "%s\n", Printable(f.Error).c_str());
  if (!f.Hint.empty()) std::fprintf(stderr, "%s\n", Printable(f.Hint).c_str());
  std::fprintf(stderr, "detail: %s\nkind: %s\n", Printable(f.Detail).c_str(),
               std::string(app::WireName(f.Kind)).c_str());
  return kExitFailure;
}

}  // namespace hm::cli
