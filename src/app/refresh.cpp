// Keeping the views current: the start-up refresh, the pending launcher
// update, the server ping, the game and client views after a job, and the
// watcher of a started game.
#include "app/app.h"
#include "app/bridge.h"
#include "app/faults.h"
#include "app/internal.h"
#include "base/timeutil.h"
#include "clientsync/clientsync.h"
#include "config/config.h"
#include "game/game.h"
#include "launch/launch.h"
#include "manifest/manifest.h"
#include "netstat/ping.h"
#include "selfupdate/selfupdate.h"

namespace hm::app {
namespace {

using namespace std::chrono_literals;

constexpr Duration kUpdateTimeout = 10min;
constexpr Duration kPingTimeout = 3s;
constexpr Duration kClientCheckTimeout = 120s;
constexpr Duration kWatchEvery = 3s;
// A game not seen this long after the loader started is taken as never started.
constexpr Duration kGameShowUpLimit = 90s;

// A digest shorter than 12 characters comes back whole.
std::string short12(const std::string& digest) {
  return digest.substr(0, 12);
}

}  // namespace

std::string selfShort() {
  auto digest = selfupdate::SelfSHA();
  if (!digest || digest->size() < 12) return "?";
  return short12(*digest);
}

void App::refresh(const Context& ctx) {
  Error err = preflight(ctx, false).Err;
  // A failure inside the update ends only the update: the refresh goes on and
  // the state still becomes ready.
  if (guard("applyPendingUpdate", [&] { return applyPendingUpdate(ctx); })) return;
  // The fault is in place before the state reads as ready: whoever waits for
  // ready (the CLI's call, the page's first read) sees the finished state.
  if (err) setFault(faultOf(diagnosed(ctx, err)));
  // So is the player ID of a server without accounts, saved: a state that
  // reads as ready never lacks it, and nothing writes config.json after.
  ensurePlayerID();
  Update([](Guarded& g) { g.ready = true; });
  emitState();
  Go("refresh", [this, ctx] { pingServer(ctx); });
}

void App::ensurePlayerID() {
  auto [cfg, accounts] = Read([](const Guarded& g) { return std::pair{g.cfg, g.accountsOn()}; });
  if (accounts) return;
  bool created = cfg->Update([](config::Data& d) {
    if (d.ProfileID != 0) return false;
    d.ProfileID = game::NewProfileID();
    return true;
  });
  if (created) cfg->SaveOrLog();
}

// Returns true only when the update was applied and the launcher is quitting; on false the caller
// carries on with this build. The local man keeps the manifest alive while l refers into it, even
// if the guarded one is replaced.
bool App::applyPendingUpdate(const Context& ctx) {
  auto [man, cfg] = Read([](const Guarded& g) { return std::pair{g.man, g.cfg}; });
  if (!man || !cfg || ctx.Done()) return false;
  const manifest::Launcher& l = man->launcher;
  auto checked = selfupdate::CheckBlock(l.version, l.url, l.sha256, version_);
  if (!checked || !*checked) return false;
  const selfupdate::Update& u = **checked;
  if (!selfupdate::ShouldApply(cfg.get(), u.SHA256)) {
    logf("launcher update %s given up on after %d attempts; staying on this build",
         short12(u.SHA256), selfupdate::kMaxAttempts);
    return false;
  }
  logf("launcher update: %s -> %s", selfShort(), short12(u.SHA256));
  // Noted before Apply and taken back if Apply returns an error. What counts towards the limit is
  // thus an update that seemed to work but is still pending at the next start, which would
  // otherwise restart forever.
  selfupdate::NoteAttempt(cfg.get(), u.SHA256);
  auto [c, cancel] = WithTimeout(ctx, kUpdateTimeout);
  auto rep = reporter();
  Error err = selfupdate::Apply(c, u, rep.get(), {"--updated"});
  cancel();
  if (!err) {
    sh_->Quit();
    return true;
  }
  selfupdate::ForgetAttempt(cfg.get(), u.SHA256);
  logf("launcher self-update failed: %v - continuing on this build", err);
  return false;
}

// The realm the player chose, when the service listed it with an address:
// the status follows the choice, so that the rail and the chip show one figure.
std::optional<auth::Realm> App::pingedRealm() const {
  return Read([](const Guarded& g) -> std::optional<auth::Realm> {
    if (!g.accountsOn() || !g.cfg) return std::nullopt;
    std::string key = g.cfg->Read([](const config::Data& d) { return d.Realm; });
    for (const auto& r : g.realms) {
      if (r.Key == key && !r.Host.empty() && r.Port > 0) return r;
    }
    return std::nullopt;
  });
}

void App::pingServer(const Context& ctx) {
  auto man = Read([](const Guarded& g) { return g.man; });
  ServerState s{.State = ServerCondition::Unknown, .PingMS = -1, .Players = -1};
  if (man) {
    std::optional<auth::Realm> realm = pingedRealm();
    manifest::Manifest::Address addr =
        realm ? manifest::Manifest::Address{realm->Host, realm->Port} : man->ServerAddress(ctx);
    netstat::PingResult r = netstat::Ping(ctx, addr.host, addr.port, kPingTimeout);
    std::string name = r.Name.empty() ? man->server.name : r.Name;
    s = {.Name = realm && !realm->Name.empty() ? realm->Name : name,
         .Host = addr.host,
         .Port = addr.port,
         .State = r.OK ? ServerCondition::Online : ServerCondition::Offline,
         .PingMS = static_cast<int>(r.PingMS),
         .Players = r.Players,
         .MaxPlayers = r.MaxPlayers,
         .Realm = realm ? realm->Key : "",
         .At = NowUnixMilli()};
  }
  Update([&](Guarded& g) { g.server = s; });
  sh_->EmitValue(kEventServerStatus, s);
}

void App::refreshGameState() {
  auto [cfg, man] = Read([](const Guarded& g) { return std::pair{g.cfg, g.man}; });
  std::string path = cfg->Read([](const config::Data& d) { return d.GamePath; });
  std::vector<game::Install> found = game::Detect(path);
  GameState s;
  if (found.empty()) {
    s.Searched = game::SearchPaths(path);
  } else {
    const game::Install& first = found.front();
    s.Found = true;
    s.Dir = first.Dir;
    s.Version = first.Version;
    s.Source = first.Source;
    s.Writable = !game::CheckWritable(first.Dir);
    if (auto library = game::SteamLibraryOf(first.Dir))
      s.SteamUpdatesAnyTime = game::ReadSteamApp(*library).UpdatesAnyTime();
    if (man) s.Supported = man->SupportsGameVersion(first.Version);
  }
  if (man) {
    s.Supports = man->game.supportedVersions;
    s.HelpURL = man->game.helpUrl;
  }
  Update([&](Guarded& g) { g.game = std::move(s); });
}

// Best effort: with the lock taken, no manifest, no game folder or a failed check, the earlier
// view simply stays.
void App::refreshClientState(const Context& ctx) {
  // Does not wait for a running job, since that job calls this again from finishJob once it has
  // released the lock.
  if (!work_.try_lock()) return;
  std::unique_lock work(work_, std::adopt_lock);
  auto [man, dir, cfg] = Read([](const Guarded& g) {
    return std::tuple{g.man, g.game.Dir, g.cfg};
  });
  if (!man || dir.empty()) return;
  auto [c, cancel] = WithTimeout(ctx, kClientCheckTimeout);
  auto plan = clientsync::Check(c, man.get(), dir, *cfg, nullptr, false);
  cancel();
  if (!plan) return;
  std::string installed = cfg->Read([](const config::Data& d) { return d.LastClientVersion; });
  Update([&](Guarded& g) {
    applyPlan(g.client, *plan);
    g.client.InstalledVer = installed;
  });
}

namespace {

// "1 h 02 min 05 s", "3 min 07 s", "12 s".
std::string runTime(Duration d) {
  auto s = std::chrono::duration_cast<std::chrono::seconds>(d).count();
  if (s >= 3600) return Sprintf("%d h %02d min %02d s", s / 3600, s / 60 % 60, s % 60);
  if (s >= 60) return Sprintf("%d min %02d s", s / 60, s % 60);
  return Sprintf("%d s", s);
}

}  // namespace

void App::watchGame() {
  bool seen = false;
  Clock::time_point firstSeen{};
  for (;;) {
    if (Sleep(life_, kWatchEvery)) return;
    auto [running, closing, at, dir] = Read([](const Guarded& g) {
      return std::tuple{g.running, g.closing, g.launchAt, g.game.Dir};
    });
    if (!running || closing) return;
    if (game::Running(dir)) {
      if (!seen) firstSeen = Clock::now();
      seen = true;
      continue;
    }
    if (seen) {
      // The SKSE loader starts the game, so its exit code never reaches the
      // launcher; the line says so rather than invent one.
      logf("game: Skyrim exited (exit code unknown: the SKSE loader started it)");
      logf("game: Skyrim ran for %s", runTime(Clock::now() - firstSeen));
      break;
    }
    if (Clock::now() - at > kGameShowUpLimit) {
      logf("game: Skyrim was not seen running within %s of the loader's start",
           runTime(kGameShowUpLimit));
      break;
    }
  }
  Update([](Guarded& g) { g.running = false; });
  emitState();
}

}  // namespace hm::app
