// Job control: the check-only preflight and the Play/Repair job around the
// launch pipeline, the work lock that keeps them apart, cancellation, the
// progress reporter, and the operations through which the page answers a
// running job's questions.
#include "app/app.h"
#include "app/bridge.h"
#include "app/faults.h"
#include "app/internal.h"
#include "app/prompter.h"
#include "base/strings.h"
#include "base/timeutil.h"
#include "clientsync/clientsync.h"
#include "config/config.h"
#include "game/game.h"
#include "launch/launch.h"
#include "logfile/logfile.h"
#include "selfupdate/selfupdate.h"

namespace hm::app {
namespace {

using namespace std::chrono_literals;

// With a retry every 25 ms, a preflight makes about 200 attempts on the work lock before it gives
// up with ErrBusy.
constexpr Duration kPreflightWorkWait = 5s;
constexpr Duration kPreflightTimeout = 90s;
constexpr Duration kWorkRetry = 25ms;
constexpr std::chrono::milliseconds kProgressInterval{250};

// A shell without pickers (serving the page to a browser) says so, with the way
// that still works, instead of a bare "no window".
Fault pickerFault(const Error& err, FaultKind instead) {
  if (!Is(err, ErrNoWindow)) return faultOf(err);
  return Fault::Of(instead, err.message());
}

// The path as pasted: blanks, then double quotes, trimmed from both ends.
std::string trimPasted(const std::string& path) {
  // Blanks are trimmed only once, before the quotes, so blanks inside the quotes survive: a pasted
  // " D:\Skyrim " with quotes around it keeps its inner blanks.
  std::string_view s = TrimSpace(path);
  while (!s.empty() && s.front() == '"') s.remove_prefix(1);
  while (!s.empty() && s.back() == '"') s.remove_suffix(1);
  return std::string(s);
}

int64_t manifestBytes(const manifest::Manifest& m) {
  int64_t total = 0;
  for (const auto& f : m.files) total += f.size;
  return total;
}

// What a pipeline run found, into App's state: the manifest in use, and the
// game folder with its version.
void takeResult(Guarded& g, const launch::Result& r) {
  if (r.Manifest) g.man = r.Manifest;
  if (r.GameDir.empty()) return;
  g.game.Found = true;
  g.game.Dir = r.GameDir;
  g.game.Version = r.GameVersion;
  g.game.Supported = r.Supported;
}

}  // namespace

// Writes straight into the client view, so callers run it inside Update. Version, channel and
// offline fields are left alone for the caller to set.
void applyPlan(ClientState& c, const clientsync::Plan& p) {
  c.Checked = true;
  c.UpToDate = p.UpToDate;
  c.UpdateFiles = p.Files;
  c.UpdatePrune = p.Pruned;
  c.Foreign = p.Foreign;
  c.UpdateBytes = p.Bytes;
}

// Polls the work lock until it is taken, the time is up or the sleep is broken off by ctx. On true
// the caller owns work_ and must release it. The try comes before the deadline check, so even a
// zero wait gets one attempt.
bool App::tryWorkFor(const Context& ctx, Duration d) {
  auto until = Clock::now() + d;
  for (;;) {
    if (work_.try_lock()) return true;
    if (Clock::now() >= until) return false;
    if (Sleep(ctx, kWorkRetry)) return false;
  }
}

std::unique_ptr<progress::Reporter> App::reporter() {
  auto page = std::make_shared<progress::Func>([this](const progress::Event& e) {
    bool changed = Update([&](Guarded& g) {
      bool c = g.phase.Phase != e.Phase;
      g.phase = e;
      // A job moves on to its next phase only once its question is over.
      if (c) g.question.reset();
      return c;
    });
    sh_->EmitValue(kEventProgress, e);
    if (changed) emitState();
  });
  std::vector<std::shared_ptr<progress::Sink>> sinks{page};
  if (log_) sinks.push_back(log_->Sink());
  return progress::NewThrottled(std::make_shared<progress::Multi>(std::move(sinks)),
                                kProgressInterval);
}

launch::Outcome App::preflight(const Context& ctx, bool repair) {
  if (!tryWorkFor(ctx, kPreflightWorkWait)) return {.Err = ErrBusy};
  std::unique_lock work(work_, std::adopt_lock);
  clearFault();
  auto cfg = config();
  auto rep = reporter();
  launch::DenyPrompter deny;
  launch::Options o{
      .ManifestURL = resolvedURL(),
      .ReleaseKeys = releaseKeys(),
      .LauncherVersion = version_,
      .IgnoreVersion = true,
      .Repair = repair,
      .SelfUpdate = true,
      .Reporter = rep.get(),
      .Prompter = &deny,
      .Auth = std::make_shared<auth::Offline>(),
  };
  launch::Outcome out = launch::Preflight(ctx, *cfg, o);
  if (out.Result.Restarting) {
    logf("a launcher update was installed during preflight; restarting");
    sh_->Quit();
    return {.Result = out.Result, .Plan = out.Plan};
  }

  const launch::Result& r = out.Result;
  auto [channel, installed] = cfg->Read([](const config::Data& d) {
    return std::pair{d.Channel, d.LastClientVersion};
  });
  std::string update;
  if (r.Manifest) {
    const auto& l = r.Manifest->launcher;
    auto u = selfupdate::CheckBlock(l.version, l.url, l.sha256, version_);
    if (u && *u) update = (*u)->Version;
  }
  std::shared_ptr<auth::Client> acct = r.Manifest ? auth::New(r.Manifest.get()) : nullptr;
  Update([&](Guarded& g) {
    g.blocked.clear();
    for (const auto& f : r.Blocked) g.blocked.push_back(blockedModView(f));
    // A preflight's game view is whole: the folder passed the write test.
    if (!r.GameDir.empty()) g.game = {.Writable = true};
    takeResult(g, r);
    if (r.Manifest) {
      g.acct = acct;
      g.client.Version = r.Manifest->clientVersion;
      g.client.Files = static_cast<int>(r.Manifest->files.size());
      g.client.TotalBytes = manifestBytes(*r.Manifest);
      if (!update.empty()) g.updateTo = update;
    }
    g.client.Offline = r.Offline;
    g.client.Refused = r.Refused ? faultOf(r.Refused).Error : "";
    g.client.Channel = channel;
    g.client.InstalledVer = installed;
    if (!r.GameDir.empty() && g.man) {
      g.game.Supports = g.man->game.supportedVersions;
      g.game.HelpURL = g.man->game.helpUrl;
    }
    if (out.Plan) applyPlan(g.client, *out.Plan);
  });
  if (r.GameDir.empty()) refreshGameState();
  restoreSession(ctx);
  if (!out.Err) settleIdle();
  return out;
}

PreflightResult App::Preflight() {
  auto [ctx, cancel] = WithTimeout(life_, kPreflightTimeout);
  launch::Outcome out = preflight(ctx, false);
  cancel();
  PreflightResult res;
  if (out.Err) res.Fault = networkFault(out.Err);
  // A check that finds the condition still there keeps it in the state, as
  // the start-up refresh does: the next state read or push must not read as
  // fixed. A busy preflight checked nothing and leaves the state alone.
  if (out.Err && !Is(out.Err, ErrBusy)) setFault(res.Fault);
  res.State = snapshot();
  emitState();
  return res;
}

// What a job takes of App's state when it starts.
struct JobTaken {
  bool busy = false;
  std::shared_ptr<config::Config> cfg;
  std::shared_ptr<auth::Client> acct;
  auth::Session session;
  std::shared_ptr<OneSlotQueue<std::string>> skse;
};

SimpleResult App::start(bool repair) {
  if (Read([](const Guarded& g) { return g.busy; })) return {Fault::Of(FaultKind::Busy)};
  clearFault();
  auto [ctx, cancel] = WithCancel(life_);
  JobTaken t = Update([&](Guarded& g) {
    if (g.busy) return JobTaken{.busy = true};
    g.busy = true;
    g.cancel = cancel;
    g.gameAns = std::make_shared<OneSlotQueue<std::string>>();
    g.verAns = std::make_shared<OneSlotQueue<bool>>();
    g.skseAns = std::make_shared<OneSlotQueue<std::string>>();
    g.skseOffered.clear();
    g.repair.reset();
    return JobTaken{.cfg = g.cfg, .acct = g.acct, .session = g.session, .skse = g.skseAns};
  });
  if (t.busy) {
    cancel();
    return {Fault::Of(FaultKind::Busy)};
  }
  launch::Options o = jobOptions(repair, t);
  emitState();
  Go("pipeline", [this, ctx, cancel, o, t]() mutable { runJob(ctx, cancel, o, t); });
  return {};
}

launch::Options App::jobOptions(bool repair, const JobTaken& t) {
  launch::Options o{
      .ManifestURL = resolvedURL(),
      .ReleaseKeys = releaseKeys(),
      .LauncherVersion = version_,
      .NoLaunch = false,
      .Repair = repair,
      .SelfUpdate = true,
      .Auth = t.acct,
      .Session = t.session,
      .SKSEPicked = t.skse.get(),
  };
  auto [profile, ignore] = t.cfg->Read([](const config::Data& d) {
    return std::pair{d.ProfileID, d.Settings.IgnoreVersion};
  });
  o.IgnoreVersion = ignore;
  auth::Realm realm = selectedRealm();
  o.RealmKey = realm.Key;
  o.RealmName = realm.Name;
  o.RealmHost = realm.Host;
  o.RealmPort = realm.Port;
  if (t.acct && t.acct->Mode() == auth::Mode::Password) o.CharacterID = profile;
  return o;
}

void App::runJob(Context ctx, CancelFunc cancel, launch::Options o, JobTaken t) {
  // A job that breaks off still gives busy back (the work lock is scoped);
  // one that finishes has done so itself, and a next job may already run.
  bool finished = false;
  struct Idle {
    App* app;
    const bool& finished;
    ~Idle() {
      if (finished) return;
      app->Update([](Guarded& g) {
        g.busy = false;
        g.cancel = nullptr;
      });
    }
  } idle{this, finished};
  guiPrompter prompter(*this);
  auto rep = reporter();
  o.Reporter = rep.get();
  o.Prompter = &prompter;
  launch::Outcome out;
  {
    std::lock_guard work(work_);
    out = launch::Run(ctx, *t.cfg, o);
  }
  out.Err = diagnosed(ctx, out.Err);
  finished = true;
  finishJob(out, o.Repair);
  cancel();
}

void App::reportRepair(const launch::Result& r) {
  const clientsync::Applied& sync = r.Sync;
  RepairReport report{.Checked = r.Checked,
                      .Replaced = sync.Downloaded,
                      .Removed = sync.Removed,
                      .AsideDir = clientsync::AsideDir(r.GameDir),
                      .At = NowUnixMilli()};
  for (const auto& m : sync.MovedAside) report.MovedAside.push_back({m.From, m.To});
  for (const auto& k : sync.Kept) report.Stayed.push_back({k.Path, k.Why});
  logf("repair: checked %d, replaced %d, moved aside %d, removed %d", report.Checked,
       static_cast<int>(report.Replaced.size()), static_cast<int>(report.MovedAside.size()),
       report.Removed);
  if (!report.MovedAside.empty())
    logf("repair: files Hollowmarch didn't install were moved to %s", report.AsideDir);
  for (const auto& m : report.MovedAside) logf("moved aside: %s -> %s", m.From, m.To);
  for (const auto& k : report.Stayed) logf("left in place: %s (%s)", k.Path, k.Why);
  Update([&](Guarded& g) { g.repair = std::move(report); });
}

void App::finishJob(const launch::Outcome& out, bool repair) {
  const launch::Result& r = out.Result;
  if (repair && r.Checked > 0) reportRepair(r);
  bool watch = false;
  Update([&](Guarded& g) {
    g.busy = false;
    g.cancel = nullptr;
    g.question.reset();
    takeResult(g, r);
    // A run that got as far as the mod scan says what it found, also a mod
    // that came after the last preflight.
    if (r.Launched || As<launch::BlockedModsError>(out.Err)) {
      g.blocked.clear();
      for (const auto& f : r.Blocked) g.blocked.push_back(blockedModView(f));
    }
    if (r.Launched) {
      g.running = true;
      g.launchAt = Clock::now();
      watch = true;
    }
  });
  if (watch) Go("watchGame", [this] { watchGame(); });
  if (out.Err) {
    Fault f = faultOf(out.Err);
    setFault(f);
    // A cancelled job leaves no phase behind that would still show as
    // progress.
    if (!f.Failed()) settleIdle();
    logf("pipeline: %v", out.Err);
    sh_->EmitValue(kEventError, f);
  } else if (r.Restarting) {
    logf("a launcher update was installed; restarting");
    sh_->Quit();
    return;
  } else if (r.Launched) {
    sh_->Emit(kEventLaunched, Sprintf(R"({"at":%d})", NowUnixMilli()));
  }
  refreshClientState(Background());
  emitState();
}

// An answer ends its question at once, so that the state pushed right after
// it no longer asks.
void App::answerGame(const std::string& folder) {
  auto q = Update([](Guarded& g) {
    clearQuestion(g, kEventNeedsGameFolder);
    return g.gameAns;
  });
  if (q) q->Send(folder);
}

void App::answerVersion(bool proceed) {
  auto q = Update([](Guarded& g) {
    clearQuestion(g, kEventUnsupportedVersion);
    return g.verAns;
  });
  if (q) q->Send(proceed);
}

GamePathResult App::SetGamePath(std::string path) {
  std::string dir = trimPasted(path);
  if (dir.empty()) return {Fault::Of(FaultKind::NoFolderChosen), snapshot().Game};
  if (!game::IsGameDir(dir)) return {Fault::Of(FaultKind::NotAGameFolder, dir), snapshot().Game};
  auto cfg = config();
  cfg->Update([&](config::Data& d) { d.GamePath = dir; });
  cfg->SaveOrLog();
  answerGame(dir);
  clearFault();
  refreshGameState();
  GamePathResult res{{}, snapshot().Game};
  emitState();
  return res;
}

GamePathResult App::BrowseForGame() {
  std::string current = config()->Read([](const config::Data& d) { return d.GamePath; });
  auto chosen = sh_->ChooseDirectory("Where is Skyrim Special Edition?", current);
  if (!chosen) return {pickerFault(chosen.error(), FaultKind::NoFolderPicker), snapshot().Game};
  if (chosen->empty()) return {Fault::Of(FaultKind::Cancelled), snapshot().Game};
  return SetGamePath(*chosen);
}

SimpleResult App::ChooseSKSEArchive() {
  auto chosen = sh_->ChooseFile("Choose the SKSE archive", game::DownloadsDir(),
                                "SKSE archive (*.7z)", "*.7z");
  if (!chosen) return {pickerFault(chosen.error(), FaultKind::NoFilePicker)};
  if (chosen->empty()) return {Fault::Of(FaultKind::Cancelled)};
  auto q = Read([](const Guarded& g) { return g.skseAns; });
  if (!q) return {Fault::Of(FaultKind::NotWaitingForSKSE)};
  q->Send(*chosen);
  return {};
}

SimpleResult App::InstallFoundSKSE() {
  auto [q, offered] = Read([](const Guarded& g) { return std::pair{g.skseAns, g.skseOffered}; });
  if (!q || offered.empty()) return {Fault::Of(FaultKind::NotWaitingForSKSE)};
  q->Send(offered);
  return {};
}

SimpleResult App::ResolveUnsupportedVersion(bool proceed) {
  if (proceed) {
    auto cfg = config();
    cfg->Update([](config::Data& d) { d.Settings.IgnoreVersion = true; });
    cfg->SaveOrLog();
  }
  answerVersion(proceed);
  return {};
}

}  // namespace hm::app
