#include "cmd/cli/launch_common.h"

#include <cstdio>
#include <iostream>

#include "app/faults.h"
#include "base/cleanpath.h"
#include "base/format.h"
#include "base/strings.h"
#include "cmd/cli/command.h"
#include "cmd/cli/common.h"
#include "cmd/cli/terminal.h"
#include "fetch/fetch.h"
#include "game/game.h"
#include "manifest/url.h"
#include "platform/env.h"

#ifdef _WIN32
#include <io.h>
#else
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#endif

namespace hm::cli {
namespace {

#ifdef _WIN32
// One line typed on the terminal. A failed read (end of input, or Ctrl-C
// interrupting it) is the context's error when it ended, else the cancelled
// error.
Result<std::string> readLine(const Context& ctx) {
  std::string line;
  if (!std::getline(std::cin, line)) {
    std::cin.clear();
    if (Error err = ctx.Err()) return err;
    return app::ErrCancelled;
  }
  if (Error err = ctx.Err()) return err;
  return std::string(TrimSpace(line));
}
#else
// One line typed on the terminal, read while watching the context: Ctrl-C may
// be delivered to any thread of the process, so a blocked read of the terminal
// cannot count on being interrupted. End of input is the cancelled error.
Result<std::string> readLine(const Context& ctx) {
  static std::string pending;  // typed ahead of the line asked for
  for (;;) {
    if (auto nl = pending.find('\n'); nl != std::string::npos) {
      std::string line = pending.substr(0, nl);
      pending.erase(0, nl + 1);
      return std::string(TrimSpace(line));
    }
    if (Error err = ctx.Err()) return err;
    pollfd in{STDIN_FILENO, POLLIN, 0};
    if (poll(&in, 1, 100) <= 0) continue;
    char buf[512];
    ssize_t n = read(STDIN_FILENO, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (Error err = ctx.Err()) return err;
      return app::ErrCancelled;
    }
    pending.append(buf, static_cast<size_t>(n));
  }
}
#endif

// Trims blanks and the double quotes a path copied from Explorer carries.
std::string unquote(std::string s) {
  while (!s.empty() && s.front() == '"') s.erase(s.begin());
  while (!s.empty() && s.back() == '"') s.pop_back();
  return std::string(TrimSpace(s));
}

}  // namespace

Result<LaunchSetup> PrepareLaunch(const std::string& gameFlag, const std::string& urlFlag) {
  fetch::SetUserAgent(UserAgent());
  LaunchSetup s;
  s.cfg = TRY(config::Load());
  s.manifestURL = urlFlag;
  if (s.manifestURL.empty()) {
    s.manifestURL = s.cfg->Read([](const config::Data& d) {
      return manifest::EffectiveURL(manifest::kDefaultURL, d.Channel, d.Settings.ManifestURL);
    });
  }
  if (!gameFlag.empty()) {
    if (!game::IsGameDir(gameFlag)) return Errorf("%s is not in %s", game::kGameExe, gameFlag);
    // The folder named on the command line goes before every other place.
    TRY(platform::Setenv(std::string(game::kEnvGameDir), CleanPath(gameFlag)));
  }
  return s;
}

bool InteractiveTerminal() {
#ifdef _WIN32
  return _isatty(_fileno(stdin)) != 0 && StderrIsTerminal();
#else
  return isatty(fileno(stdin)) != 0 && StderrIsTerminal();
#endif
}

Result<std::string> TerminalPrompter::GameDir(const Context& ctx,
                                              const std::vector<game::Install>& candidates,
                                              const std::vector<std::string>& searched) {
  std::fprintf(stderr, "\nSkyrim Special Edition was not found.");
  if (!searched.empty()) std::fprintf(stderr, " The launcher looked in:");
  std::fprintf(stderr, "\n");
  for (const auto& place : searched) std::fprintf(stderr, "  %s\n", place.c_str());
  for (const auto& c : candidates)
    std::fprintf(stderr, "  found: %s (v%s)\n", c.Dir.c_str(), c.Version.c_str());
  std::fprintf(stderr, "Type the folder that holds %s, or press Enter to cancel:\n> ",
               std::string(game::kGameExe).c_str());
  std::fflush(stderr);
  std::string dir = unquote(TRY(readLine(ctx)));
  if (dir.empty()) return app::ErrCancelled;
  return dir;
}

Error TerminalPrompter::SKSEManualDownload(const Context&, const std::string& page,
                                           const std::string& archiveName) {
  std::fprintf(stderr,
               "\nSKSE64 has to be installed once. Download %s from %s and save it in\n  %s\n"
               "The launcher installs it from there as soon as it arrives (Ctrl-C stops).\n",
               archiveName.c_str(), page.c_str(), game::DownloadsDir().c_str());
  std::fflush(stderr);
  if (display_) display_->Waiting("waiting for " + archiveName);
  return Error();
}

Error TerminalPrompter::UnsupportedVersion(const Context& ctx, const launch::VersionError& v) {
  std::fprintf(stderr, "\nYour Skyrim is %s. Hollowmarch needs %s.\n", v.Have.c_str(),
               Join(v.Supported, ", ").c_str());
  if (!v.HelpURL.empty()) std::fprintf(stderr, "Help: %s\n", v.HelpURL.c_str());
  std::fprintf(stderr, "Play anyway? [y/N] ");
  std::fflush(stderr);
  auto answer = readLine(ctx);
  if (!answer) return Is(answer.error(), app::ErrCancelled) ? MakeError(v) : answer.error();
  std::string a = ToLower(*answer);
  return a == "y" || a == "yes" ? Error() : MakeError(v);
}

Interruptible::Interruptible() : Interruptible(WithCancel(Background())) {}

Interruptible::Interruptible(std::pair<Context, CancelFunc> c)
    : ctx_(std::move(c.first)), cancel_(std::move(c.second)), watch_([cancel = cancel_] {
        std::fprintf(stderr, "\nstopping… (Ctrl-C again quits at once)\n");
        cancel();
      }) {}

int FailWithFault(const Error& err) {
  app::Fault f = app::faultOf(err);
  if (f.Kind == "cancelled") {
    std::fprintf(stderr, "cancelled\n");
    return platform::kInterruptedExit;
  }
  std::fprintf(stderr, "%s\ndetail: %s\nkind: %s\n", f.Error.c_str(), f.Detail.c_str(),
               f.Kind.c_str());
  return kExitFailure;
}

}  // namespace hm::cli
