// hollowmarch-cli play [--game DIR] [--url URL] [--repair] [--no-launch]
//   [--ignore-version] [--character ID] [--realm KEY] [--skse-wait SECONDS]
//   [--limit-rate KIB] [--json]
// The whole launcher without a window: Run with the saved sign-in (when the
// server has accounts) or the PC's local profile number.
#include <chrono>
#include <cstdio>

#include "app/faults.h"
#include "auth/auth.h"
#include "base/json_writer.h"
#include "cmd/cli/command.h"
#include "cmd/cli/common.h"
#include "cmd/cli/launch_common.h"
#include "cmd/cli/terminal.h"
#include "config/token_store.h"
#include "launch/launch.h"
#include "launch/trust.h"
#include "manifest/manifest.h"
#include "netdiag/netdiag.h"
#include "platform/console.h"

namespace hm::cli {
namespace {

using namespace std::chrono_literals;

// Runs the launcher's whole sequence from the command line. run reads the flags and fills one
// launch::Options, useAccounts adds the account client, session, realm and character, and
// launch::Run does the work. The same interrupt context goes to the sign-in, the launch and the
// diagnosis. The outcome then becomes text or JSON on stdout, and an error decides the exit
// status.
const Command& Self() {
  return *Find("play");
}

// The manifest the account client is built from: a fresh one, else the cached.
std::shared_ptr<const manifest::Manifest> manifestForAccounts(const Context& ctx,
                                                              const config::Config& cfg,
                                                              const launch::Options& o) {
  auto fetched = launch::FetchRelease(ctx, cfg, o.ManifestURL, o.ReleaseKeys);
  if (fetched) return std::make_shared<const manifest::Manifest>(*fetched);
  // The cached copy is read under the trust that TrustFor derives from the same URL and keys as
  // the fetch. If that fails, TRY returns the error from the lambda, and the result counts as no
  // cached manifest.
  auto cached = cfg.Read([&](const config::Data& d) -> Result<manifest::Manifest> {
    return launch::CachedRelease(d, TRY(launch::TrustFor(d, o.ManifestURL, o.ReleaseKeys)));
  });
  if (cached) return std::make_shared<const manifest::Manifest>(*cached);
  return nullptr;
}

// The saved sign-in, refreshed; none when there is none or the service refuses.
auth::Session restoreSession(const Context& ctx, config::Config& cfg, auth::Client& client) {
  auto store = config::newAccountStore();
  if (!store) return {};
  auto token = (*store)->Load();
  // An empty refresh token counts as no saved sign-in, so no request is made.
  if (!token || token->Refresh.empty()) return {};
  // The refresh gets a 30-second limit of its own on top of ctx. cancel is called before the
  // result is looked at, so it runs on both outcomes.
  auto [c, cancel] = WithTimeout(ctx, 30s);
  auto session = client.Refresh(c, token->Refresh);
  cancel();
  // A refusal is shown but does not end the run: useAccounts carries on with an empty session.
  if (!session) {
    std::fprintf(stderr, "session refresh failed: %s\n", session.error().message().c_str());
    return {};
  }
  // The e-mail address is stored only if the player wants it remembered and the service sent one;
  // otherwise the old value stays.
  cfg.Update([&](config::Data& d) {
    d.Account.AccountID = session->AccountID;
    d.Account.DisplayName = session->DisplayName;
    if (d.Settings.RememberEmail && !session->Email.empty()) d.Account.Email = session->Email;
  });
  (*store)->Save({session->Refresh, session->AccountID, session->ExpiresAt}).ignore();
  // Returned even if the save above failed, since its error is ignored: this run has its session
  // either way.
  return *session;
}

// Account mode: the client, the session, the realm and the character.
void useAccounts(const Context& ctx, config::Config& cfg, launch::Options& o,
                 const std::string& realmFlag, int64_t characterFlag) {
  auto man = manifestForAccounts(ctx, cfg, o);
  // man is null when neither a fresh nor a cached manifest was to be had, and auth::New is then
  // called with a null pointer. o.Auth is set before the mode is tested, because the mode is asked
  // of the client itself.
  o.Auth = auth::New(man.get());
  if (o.Auth->Mode() != auth::Mode::Password) return;
  o.Session = restoreSession(ctx, cfg, *o.Auth);
  // One Read fetches both values, so realm and profile come from the same look at the config.
  auto [realmKey, profileID] = cfg.Read([](const config::Data& d) {
    return std::pair{d.Realm, d.ProfileID};
  });
  if (!realmFlag.empty()) realmKey = realmFlag;
  // Zero is the flag's default and means not given: --character 7 with a saved profile of 3 gives
  // 7, and no flag gives 3.
  o.CharacterID = characterFlag != 0 ? characterFlag : profileID;
  auto [c, cancel] = WithTimeout(ctx, 15s);
  auto realms = o.Auth->Realms(c);
  cancel();
  // Without a realm list the wanted key is passed on unchecked, and name, host and port keep their
  // defaults.
  if (!realms || realms->empty()) {
    o.RealmKey = realmKey;
    return;
  }
  // Starts at the first realm, so an unknown or empty key still selects one: with realms a and b,
  // key b ends on b, while key x stays on a. The pointer refers into realms, so the fields are
  // copied out before that goes away.
  const auth::Realm* chosen = &realms->front();
  for (const auto& r : *realms)
    if (r.Key == realmKey) chosen = &r;
  o.RealmKey = chosen->Key;
  o.RealmName = chosen->Name;
  o.RealmHost = chosen->Host;
  o.RealmPort = chosen->Port;
}

// Called only when the run ended without an error. The manifest can still be absent, and the
// client line is then left out.
void printResult(const launch::Result& r, bool noLaunch) {
  std::printf("game:    %s (v%s%s)\n", Printable(r.GameDir).c_str(),
              Printable(r.GameVersion).c_str(), r.Supported ? "" : ", not supported");
  if (r.Manifest) {
    std::printf("client:  %s, %d file(s) downloaded%s\n",
                Printable(r.Manifest->clientVersion).c_str(), r.Changed,
                r.Offline ? " (offline: the installed client)" : "");
  }
  if (r.Identity.Mode == launch::IdentityMode::Account) {
    std::printf("player:  %s (#%lld)\n", Printable(r.Identity.DisplayName).c_str(),
                static_cast<long long>(r.Identity.AccountID));
  } else {
    std::printf("player:  #%lld on this PC\n", static_cast<long long>(r.Identity.ProfileID));
  }
  // A started game wins over the flag; when neither holds, only a line break is printed.
  std::printf("%s\n", r.Launched ? "Skyrim is starting" : noLaunch ? "Done (no-launch)" : "");
}

int run(const std::vector<std::string>& args) {
  std::string gameFlag, urlFlag, realmFlag, limitFlag;
  bool repair = false, noLaunch = false, ignoreVersion = false, asJSON = false;
  int64_t character = 0, skseWait = 0;
  std::vector<std::string> rest;
  if (!FlagSet()
           .String("--game", &gameFlag)
           .String("--url", &urlFlag)
           .Bool("--repair", &repair)
           .Bool("--no-launch", &noLaunch)
           .Bool("--ignore-version", &ignoreVersion)
           .Int("--character", &character)
           .String("--realm", &realmFlag)
           .Int("--skse-wait", &skseWait)
           .Bool("--json", &asJSON)
           .String("--limit-rate", &limitFlag)
           .Parse(Self(), args, rest))
    return kExitUsage;
  if (!rest.empty()) return UsageError(Self(), "play takes no arguments");
  // Zero passes, because both flags default to it.
  if (character < 0 || skseWait < 0) return UsageError(Self(), "numbers must not be negative");

  // Parsed here only to turn a bad value into a usage error before any set-up; the text itself
  // goes on to PrepareLaunch. The test for an empty flag keeps a missing --limit-rate from being
  // refused.
  if (auto parsed = config::ParseDownloadLimit(limitFlag); !limitFlag.empty() && !parsed)
    return UsageError(Self(), parsed.error().message());
  auto setup = PrepareLaunch(gameFlag, urlFlag, limitFlag);
  if (!setup) return FailWithFault(setup.error());
  // A reference into setup, which must therefore live until the run is over.
  config::Config& cfg = *setup->cfg;
  Interruptible interrupt;
  // terminal holds a pointer to display, and the options below borrow from both, so they are
  // declared first and outlive the launch.
  PhaseDisplay display(platform::StderrIsTerminal());
  TerminalPrompter terminal(&display);

  launch::Options o;
  o.ManifestURL = setup->manifestURL;
  o.ReleaseKeys = setup->releaseKeys;
  o.LauncherVersion = kVersion;
  // Either the flag or the saved setting is enough; the flag counts for this run and is not
  // written to the config here.
  o.IgnoreVersion =
      ignoreVersion || cfg.Read([](const config::Data& d) { return d.Settings.IgnoreVersion; });
  o.NoLaunch = noLaunch;
  o.Repair = repair;
  // The manifest's launcher block is the window's build; this tool never
  // replaces itself with it.
  o.SelfUpdate = false;
  o.Reporter = display.reporter();
  // Without an interactive terminal the launch gets no prompter, so it has nobody to put a
  // question to.
  o.Prompter = InteractiveTerminal() ? &terminal : nullptr;
  o.SKSEWait = std::chrono::seconds(skseWait);
  // Needs the manifest URL and release keys set above, and must come before Run, which takes the
  // options it completes.
  useAccounts(interrupt.ctx(), cfg, o, realmFlag, character);

  launch::Outcome out = launch::Run(interrupt.ctx(), cfg, o);
  // Replaces the error before any output is made, so the JSON fault and the final message describe
  // the same one.
  out.Err = netdiag::WithDiagnosis(interrupt.ctx(), out.Err);
  // Ends the progress display first, so that it does not mix with the result on a terminal.
  display.End();
  if (asJSON) {
    json::Writer w;
    w.BeginObject().Field("result", out.Result);
    app::Fault fault = app::faultOf(out.Err);
    // The fault key is written only when there is a fault, so its absence tells a JSON reader that
    // there was none.
    if (fault.Kind != app::FaultKind::None) w.Field("fault", fault);
    w.EndObject();
    std::printf("%s\n", w.str().c_str());
  } else if (!out.Err) {
    printResult(out.Result, noLaunch);
  }
  // stdout is buffered, so it is flushed before the error is reported; otherwise the result could
  // appear after the error when both streams go to one place.
  std::fflush(stdout);
  if (out.Err) return FailWithFault(out.Err);
  return kExitOK;
}

const Registrar playCmd({
    .name = "play",
    .usage = "play [--game DIR] [--url URL] [--repair] [--no-launch] [--ignore-version] "
             "[--character ID] [--realm KEY] [--skse-wait SECONDS] [--limit-rate KIB] [--json]",
    .summary = "bring everything up to date and start the game",
    .help = "The whole launcher without a window: it checks the manifest, finds "
            "the game, brings the client files up to date, installs SKSE64, "
            "writes the client's two files and starts the game, with the saved "
            "sign-in when the server has accounts (else the PC's player ID). On "
            "a terminal it asks as the window would. A failure prints the "
            "player's sentence, then detail: and kind: lines; Ctrl-C stops the "
            "run (exit status 130).",
    .flags =
        {
            GameFlag(),
            URLFlag(),
            RepairFlag(),
            {"--no-launch", "do everything but start the game"},
            {"--ignore-version",
             "play on a game version the server does not support, without asking"},
            {"--character ID", "the character to play (default: the chosen one)"},
            {"--realm KEY", "the realm to join (default: the chosen one)"},
            {"--skse-wait SECONDS",
             "how long to wait for an SKSE64 archive to appear in Downloads "
             "(default: 15 minutes)"},
            LimitRateFlag(),
            JSONFlag(),
        },
    .run = run,
});

}  // namespace
}  // namespace hm::cli
