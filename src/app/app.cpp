#include "app/app.h"

#include <exception>
#include <thread>

#include "app/bridge.h"
#include "app/paths.h"
#include "base/strings.h"
#include "config/config.h"
#include "logfile/logfile.h"
#include "platform/stacktrace.h"
#include "selfupdate/selfupdate.h"

namespace hm::app {

progress::Event idleEvent() {
  progress::Event e;
  e.Phase = "idle";
  e.ETASeconds = -1;
  return e;
}

std::string effectiveManifestURL(std::string_view defaultURL, std::string_view channel,
                                 std::string_view override) {
  std::string_view trimmed = TrimSpace(override);
  if (!trimmed.empty()) return std::string(trimmed);
  if (channel.empty()) return std::string(defaultURL);
  constexpr std::string_view kName = "manifest.json";
  std::string url(defaultURL);
  if (url.size() > 12 && HasSuffix(url, kName)) url.resize(url.size() - kName.size());
  return url + "manifest-" + std::string(channel) + ".json";
}

namespace {

std::string resolvedFrom(const std::string& defaultURL, const config::Config* cfg) {
  if (cfg == nullptr) return defaultURL;
  return cfg->Read([&](const config::Data& d) {
    return effectiveManifestURL(defaultURL, d.Channel, d.Settings.ManifestURL);
  });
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
  };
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

App::App(std::shared_ptr<Shell> shell, logfile::Log* logger, std::string ver, std::string url)
    : sh(std::move(shell)),
      log(logger),
      version(std::move(ver)),
      manifestURL(std::move(url)),
      cfg(std::make_shared<config::Config>()),
      phase(idleEvent()) {
  serverSt.State = "checking";
  serverSt.PingMS = -1;
  serverSt.Players = -1;
}

App::~App() = default;

void App::startup(ShellContext ctx) {
  sh->SetContext(std::move(ctx));
  selfupdate::CleanupOld();
  auto loaded = config::Load();
  std::shared_ptr<config::Config> c;
  if (!loaded) {
    logf("config: %v", loaded.error());
    c = std::make_shared<config::Config>();
  } else {
    c = *loaded;
  }
  if (c->Recovered) {
    logf(
        "config: config.json was unreadable and has been replaced; the old file is "
        "config.json.corrupt");
    std::lock_guard lk(mu);
    cfgReset = true;
  }
  selfupdate::Reconcile(c.get(), version);
  std::lock_guard lk(mu);
  cfg = std::move(c);
}

void App::shutdown() {
  Cancel();
  std::shared_ptr<config::Config> c;
  {
    std::lock_guard lk(mu);
    c = cfg;
  }
  if (c) c->Save().ignore();
  if (log) log->Close();
}

bool App::beforeClose() {
  std::optional<Clock::time_point> previous;
  bool isBusy = false;
  bool isClosing = false;
  Clock::time_point t = now();
  {
    std::lock_guard lk(mu);
    previous = closeAsked;
    if (busy && !closing) closeAsked = t;
    isBusy = busy;
    isClosing = closing;
  }
  if (isClosing || !isBusy) return false;
  if (!previous || t - *previous >= kCloseConfirmWindow) {
    sh->Emit(kEventCloseRequested, R"({"busy":true})");
    return true;
  }
  {
    std::lock_guard lk(mu);
    closing = true;
  }
  Cancel();
  return false;
}

void App::onSecondInstance() {
  sh->Show();
}

State App::Status() {
  return snapshot();
}

void App::Close() {
  {
    std::lock_guard lk(mu);
    closing = true;
  }
  Cancel();
  sh->Quit();
}

void App::Minimise() {
  sh->Minimise();
}

void App::Cancel() {
  CancelFunc c;
  {
    std::lock_guard lk(mu);
    c = cancel;
  }
  if (c) c();
}

std::string App::resolvedURL() {
  std::shared_ptr<config::Config> c;
  {
    std::lock_guard lk(mu);
    c = cfg;
  }
  return resolvedFrom(manifestURL, c.get());
}

State App::snapshot() {
  std::lock_guard lk(mu);
  State s;
  s.Launcher.LogPath = logPathOrEmpty();
  s.Launcher.ConfigDir = dataDirOrEmpty();
  if (cfg) {
    cfg->Read([&](const config::Data& d) {
      s.FirstRun = d.LastClientVersion.empty();
      s.Settings = settingsOf(d);
    });
  }
  s.Launcher.ManifestURL = resolvedFrom(manifestURL, cfg.get());
  s.Blocked = blocked;
  s.Fault = fault;
  s.Ready = ready;
  s.Busy = busy;
  s.Running = running;
  s.Phase = phase;
  s.Game = gameSt;
  s.Client = clientSt;
  s.Server = serverSt;
  s.ConfigReset = cfgReset;
  s.Launcher.Version = version;
  s.Launcher.UpdateAvailable = updateTo;
  return s;
}

void App::emitState() {
  sh->EmitValue(kEventState, snapshot());
}

void App::setFault(const std::string& message, const std::string& detail, const std::string& kind) {
  if (message.empty()) return;
  progress::Event e;
  e.Phase = "error";
  e.Message = message;
  e.Err = message;
  e.ETASeconds = -1;
  e.Terminal = true;
  e.At = NowUnixMilli();
  std::lock_guard lk(mu);
  fault = {message, detail, kind};
  phase = std::move(e);
}

void App::clearFault() {
  std::lock_guard lk(mu);
  fault = {};
  if (phase.Phase == "error") phase = idleEvent();
}

void App::settleIdle() {
  std::lock_guard lk(mu);
  if (phase.Phase != "done" && phase.Phase != "idle" && phase.Phase != "error") phase = idleEvent();
}

ServerState App::serverStateCopy() {
  std::lock_guard lk(mu);
  return serverSt;
}

void App::recoverTo(std::string_view name, std::exception_ptr panic) {
  std::string value = panicText(panic);
  logf("PANIC in %s: %v\n%s", name, value, platform::StackTrace());
  sh->EmitValue(kEventError, Fault{"Something went wrong inside the launcher.",
                                   Sprintf("%s: %v", name, value), "internal"});
}

void App::spawn(std::string name, std::function<void()> fn) {
  std::thread([this, name = std::move(name), fn = std::move(fn)] { guard(name, fn); }).detach();
}

}  // namespace hm::app
