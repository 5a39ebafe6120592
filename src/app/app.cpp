#include "app/app.h"
#include "app/internal.h"

#include <exception>

#include "app/bridge.h"
#include "app/paths.h"
#include "config/config.h"
#include "config/token_store.h"
#include "fetch/fetch.h"
#include "launch/trust.h"
#include "logfile/logfile.h"
#include "manifest/manifest.h"
#include "manifest/url.h"
#include "platform/stacktrace.h"
#include "selfupdate/selfupdate.h"

namespace hm::app {

progress::Event idleEvent() {
  progress::Event e;
  e.Phase = progress::Stage::Idle;
  e.ETASeconds = -1;
  return e;
}

namespace {

std::string resolvedFrom(std::string_view defaultURL, const config::Data& d) {
  return manifest::EffectiveURL(defaultURL, d.Channel, d.Settings.ManifestURL);
}

SettingsState settingsOf(const config::Data& d) {
  return {
      .Channel = d.Channel,
      .ManifestURL = d.Settings.ManifestURL,
      .IgnoreVersion = d.Settings.IgnoreVersion,
      .RememberEmail = d.Settings.RememberEmail,
      .GamePath = d.GamePath,
      .SeenPlayerIDIntro = d.Settings.SeenPlayerIDIntro,
      .SeenFirstRunNote = d.Settings.SeenFirstRunNote,
      .DownloadLimit = d.Settings.DownloadLimit,
      .ManifestKey = d.Settings.ManifestKey,
  };
}

json::Value newsOf(const manifest::Manifest& m) {
  json::Value list = json::Value::array();
  for (const manifest::NewsItem& n : m.news)
    list.push_back({{"id", n.id},
                    {"tag", n.tag},
                    {"title", n.title},
                    {"body", n.body},
                    {"url", n.url},
                    {"at", n.at}});
  return list;
}

std::string panicText(std::exception_ptr panic) {
  try {
    std::rethrow_exception(panic);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown exception";
  }
}

}  // namespace

App::App(std::shared_ptr<Shell> shell, logfile::Log* logger, std::string_view ver,
         std::string_view url)
    : sh_(std::move(shell)),
      log_(logger),
      version_(ver),
      manifestURL_(url),
      g_(std::make_unique<Guarded>()) {
  std::tie(life_, endLife_) = WithCancel(Background());
  g_->cfg = adopt(std::make_shared<config::Config>());
  g_->acct = std::make_shared<auth::Offline>();
  g_->phase = idleEvent();
  g_->server.PingMS = -1;
  g_->server.Players = -1;
}

App::~App() {
  // Ends life_ before the join, so that tasks waiting on it can return; they use this object and
  // must be gone before its members are.
  endLife_();
  tasks_.Wait();
}

void App::startup(ShellContext ctx) {
  sh_->SetContext(std::move(ctx));
  selfupdate::CleanupOld();
  auto loaded = config::Load();
  std::shared_ptr<config::Config> c;
  if (!loaded) {
    logf("config: %v", loaded.error());
    c = std::make_shared<config::Config>();
  } else {
    c = *loaded;
  }
  c = adopt(std::move(c));
  if (c->Recovered) {
    logf(
        "config: config.json was unreadable and has been replaced; the old file is "
        "config.json.corrupt");
    Update([](Guarded& g) { g.cfgReset = true; });
  }
  // Without a usable data folder there is no saved sign-in (config: already
  // told why).
  std::shared_ptr<config::TokenStore> tokens;
  if (auto store = config::newAccountStore()) tokens = std::move(*store);
  Update([&](Guarded& g) { g.tokens = tokens; });
  selfupdate::Reconcile(c.get(), version_);
  fetch::SetDownloadLimit(c->Read([](const config::Data& d) { return d.Settings.DownloadLimit; }) *
                          1024);
  Update([&](Guarded& g) { g.cfg = std::move(c); });
  Go("refresh", [this] { refresh(life_); });
}

bool App::WaitIdle(Duration limit) const {
  using namespace std::chrono_literals;
  auto until = Clock::now() + limit;
  while (Read([](const Guarded& g) { return g.busy; })) {
    if (Clock::now() >= until) return false;
    Sleep(Background(), 50ms).ignore();
  }
  return true;
}

void App::shutdown() {
  Cancel();
  endLife_();
  tasks_.Wait();
  if (auto c = config()) c->SaveOrLog();
  if (log_) log_->Close();
}

// While a job is busy, a first close at 0 s is refused and remembered. A second at 20 s finds 20 <
// 30, marks the app closing, cancels the job and lets the window go. A second at 40 s instead is
// refused again and restarts the window from 40 s.
bool App::beforeClose() {
  Clock::time_point t = now_();
  struct Seen {
    std::optional<Clock::time_point> previous;
    bool busy, closing;
  };
  Seen seen = Update([&](Guarded& g) {
    Seen s{g.closeAsked, g.busy, g.closing};
    if (g.busy && !g.closing) g.closeAsked = t;
    return s;
  });
  if (seen.closing || !seen.busy) return false;
  if (!seen.previous || t - *seen.previous >= kCloseConfirmWindow) {
    sh_->Emit(kEventCloseRequested, R"({"busy":true})");
    return true;
  }
  Update([](Guarded& g) { g.closing = true; });
  Cancel();
  return false;
}

void App::onSecondInstance() {
  sh_->Show();
}

bool App::idle() const {
  return Read([](const Guarded& g) { return !g.busy && !g.running; });
}

State App::Status() {
  return snapshot();
}

void App::Close() {
  // Set before Quit, so that beforeClose lets the window go without asking, even during a job.
  Update([](Guarded& g) { g.closing = true; });
  Cancel();
  sh_->Quit();
}

void App::Minimise() {
  sh_->Minimise();
}

void App::Cancel() {
  // Copied under the lock but called outside it: mu_ is not recursive, so a cancel callback that
  // read the state would deadlock.
  CancelFunc c = Read([](const Guarded& g) { return g.cancel; });
  if (c) c();
  answerGame("");
  answerVersion(false);
}

std::shared_ptr<config::Config> App::config() const {
  return Read([](const Guarded& g) { return g.cfg; });
}

std::shared_ptr<config::Config> App::adopt(std::shared_ptr<config::Config> cfg) const {
  cfg->SetFailureLog([log = log_](const std::string& line) {
    if (log) log->Printf("%s", line);
  });
  return cfg;
}

std::string App::resolvedURL() const {
  return config()->Read([&](const config::Data& d) { return resolvedFrom(manifestURL_, d); });
}

std::string App::releaseKeys() const {
  return config()->Read([](const config::Data& d) { return launch::ReleaseKeysOf(d); });
}

State App::snapshot() const {
  State s = Read([&](const Guarded& g) {
    State s;
    s.Blocked = g.blocked;
    s.Repair = g.repair;
    s.Question = g.question;
    s.Fault = g.fault;
    s.Ready = g.ready;
    s.Busy = g.busy;
    s.Running = g.running;
    s.Phase = g.phase;
    s.Game = g.game;
    s.Client = g.client;
    s.Server = g.server;
    s.ConfigReset = g.cfgReset;
    s.Launcher.UpdateAvailable = g.updateTo;
    if (g.man) s.News = newsOf(*g.man);
    s.Account = accountStateLocked(g);
    // The configuration the account view read, not one a reset swapped in
    // meanwhile.
    if (g.cfg) {
      g.cfg->Read([&](const config::Data& d) {
        s.FirstRun = d.LastClientVersion.empty();
        s.Settings = settingsOf(d);
        s.Launcher.ManifestURL = resolvedFrom(manifestURL_, d);
        s.Launcher.ReleasesSigned = !launch::ReleaseKeysOf(d).empty();
      });
    }
    s.Launcher.LogPath = logPathOrEmpty();
    s.Launcher.ConfigDir = dataDirOrEmpty();
    return s;
  });
  s.Launcher.Version = version_;
  return s;
}

void App::emitState() {
  sh_->EmitValue(kEventState, snapshot());
}

void App::setFault(const Fault& f) {
  if (!f.Failed()) return;
  progress::Event e;
  e.Phase = progress::Stage::Error;
  e.Message = f.Error;
  e.Err = f.Error;
  e.ETASeconds = -1;
  e.Terminal = true;
  e.At = NowUnixMilli();
  Update([&](Guarded& g) {
    g.fault = f;
    g.phase = std::move(e);
  });
}

void Guarded::clearFault() {
  fault = {};
  if (phase.Phase == progress::Stage::Error) phase = idleEvent();
}

void App::clearFault() {
  Update([](Guarded& g) { g.clearFault(); });
}

void App::settleIdle() {
  Update([](Guarded& g) {
    using enum progress::Stage;
    progress::Stage p = g.phase.Phase;
    // A phase left midway becomes idle, while Done and Error stay on show.
    if (p != Done && p != Idle && p != Error) g.phase = idleEvent();
  });
}

SettingsState App::settingsState() const {
  return config()->Read(settingsOf);
}

ServerState App::serverStateCopy() const {
  return Read([](const Guarded& g) { return g.server; });
}

void App::recoverTo(std::string_view name, std::exception_ptr panic) {
  std::string value = panicText(panic);
  logf("PANIC in %s: %v\n%s", name, value, platform::StackTrace());
  sh_->EmitValue(kEventError, Fault::Of(FaultKind::Panic, Sprintf("%s: %v", name, value)));
}

void App::Go(std::string name, std::function<void()> fn) {
  // The guard sits inside the task, so an exception thrown by fn ends in recoverTo instead of
  // escaping the task. A task that could not be started is only logged.
  Error err = tasks_.Go([this, name, fn = std::move(fn)] { guard(name, fn); });
  if (err) logf("%s: %v", name, err);
}

}  // namespace hm::app
