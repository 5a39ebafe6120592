// The one application object: its state behind one lock (Read/Update), the
// shell's hooks (startup, shutdown, beforeClose), the state snapshot, the fault
// and phase bookkeeping and its background tasks. Bound operations are App's
// public methods; bound.cpp binds them.
#pragma once

#include <atomic>
#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "app/shell.h"
#include "app/state.h"
#include "auth/auth.h"
#include "base/context.h"
#include "base/format.h"
#include "base/queue.h"
#include "base/tasks.h"
#include "base/timeutil.h"
#include "base/version.h"
#include "progress/progress.h"

namespace hm::config {
class Config;
class TokenStore;
struct Data;
}  // namespace hm::config
namespace hm::logfile {
class Log;
}
namespace hm::launch {
struct Outcome;
}
namespace hm::manifest {
struct Manifest;
}
namespace hm::clientsync {
struct Plan;
}

namespace hm::app {

inline constexpr const char* kWebDomain = "hollowmarch.net";
// A refused close is remembered this long: a second close within it closes.
inline constexpr std::chrono::seconds kCloseConfirmWindow{30};

// The idle phase: phase "idle", no time left known.
progress::Event idleEvent();

// The client view's plan fields from a sync plan.
void applyPlan(ClientState& c, const clientsync::Plan& p);

// The first 12 characters of this executable's SHA-256, or "?" when unknown.
std::string selfShort();

// Everything App's lock guards. App::Read and App::Update hand it out under
// the lock; nothing that blocks (I/O, a dialog, a service call, an event
// emission) happens inside them.
struct Guarded {
  using Clock = std::chrono::steady_clock;

  std::shared_ptr<config::Config> cfg;
  GameState game;
  ClientState client;
  ServerState server;
  std::string updateTo;
  std::vector<BlockedModView> blocked;
  progress::Event phase;
  Fault fault;
  bool closing = false;
  bool cfgReset = false;
  std::optional<Clock::time_point> closeAsked;
  bool ready = false;
  bool busy = false;
  bool running = false;
  Clock::time_point launchAt{};
  // Cancels the running job, if any.
  CancelFunc cancel;
  // The running job's answer queues (game folder, play on an unsupported
  // version, SKSE archive); absent before the first job, kept after it.
  std::shared_ptr<OneSlotQueue<std::string>> gameAns;
  std::shared_ptr<OneSlotQueue<bool>> verAns;
  std::shared_ptr<OneSlotQueue<std::string>> skseAns;
  // The last manifest read and the account client made from it.
  std::shared_ptr<const manifest::Manifest> man;
  std::shared_ptr<auth::Client> acct;
  // The current sign-in (in memory only) and the saved one.
  auth::Session session;
  std::shared_ptr<config::TokenStore> tokens;

  // Accounts are on: the client signs in with a password.
  bool accountsOn() const;
  // Accounts are on and the current session is valid.
  bool signedIn() const;
};

class App {
 public:
  using Clock = Guarded::Clock;

  // manifestURL is the build's default, before channel and override.
  App(std::shared_ptr<Shell> sh, logfile::Log* log, std::string_view version,
      std::string_view manifestURL);
  // Joins the background tasks still running.
  ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  // Hooks called by the desktop shell.
  void startup(ShellContext ctx);
  // Cancels the job, joins the background tasks, saves the configuration.
  void shutdown();
  // True keeps the window open.
  bool beforeClose();
  void onSecondInstance();

  // Bound operations.
  State Status();
  State GetState() { return Status(); }
  void Close();
  void Minimise();
  void Cancel();
  PreflightResult Preflight();
  SimpleResult Play() { return start(false); }
  SimpleResult Repair() { return start(true); }
  GamePathResult SetGamePath(std::string path);
  GamePathResult BrowseForGame();
  SimpleResult ChooseSKSEArchive();
  SimpleResult ResolveUnsupportedVersion(bool proceed);

  // Account operations (account_ops.cpp).
  AccountResult Login(std::string email, std::string password);
  AccountResult LoginWithCaptcha(std::string email, std::string password, std::string captchaID,
                                 std::string captchaAnswer);
  AccountResult Register(std::string email, std::string password, std::string displayName,
                         std::string captchaID, std::string captchaAnswer);
  AccountResult Logout();
  CaptchaResult Captcha(std::string purpose);
  RealmsResult Realms();
  RealmsResult SelectRealm(std::string key);
  CharactersResult Characters();
  CharactersResult CreateCharacter(std::string name);
  CharactersResult DeleteCharacter(int64_t profileID);
  CharactersResult SelectCharacter(int64_t profileID);

  // Settings and housekeeping (settings_ops.cpp).
  SettingsResult GetSettings();
  SettingsResult SetSettings(SettingsState s);
  SettingsResult SetChannel(std::string channel);
  ServerStatusResult ServerStatus();
  SimpleResult OpenLogs();
  SimpleResult OpenLogFolder();
  SimpleResult OpenGameFolder();
  SimpleResult OpenExternal(std::string url);
  NewsResult News();
  SimpleResult RestartElevated();
  SimpleResult ApplyLauncherUpdate();
  SimpleResult DisableBlockedMods();
  SimpleResult ResetLauncher();
  SettingsState settingsState() const;

  // Signs in again with the saved sign-in, when there is one and nobody is
  // signed in; called after the account client was rebuilt from a manifest.
  void restoreSession(const Context& ctx);
  // Makes s the current session and saves it.
  void adoptSession(const auth::Session& s);
  AccountState accountState() const;
  // The same for a caller that holds the lock.
  static AccountState accountStateLocked(const Guarded& g);
  // The realm to join: the selected one, else the first, else none.
  auth::Realm selectedRealm();

  // fn(const Guarded&) under the lock; returns what fn returns.
  template <class F>
  auto Read(F&& fn) const -> std::invoke_result_t<F, const Guarded&> {
    std::lock_guard lk(mu_);
    return std::forward<F>(fn)(std::as_const(g_));
  }
  // fn(Guarded&) under the lock; returns what fn returns. Emit events after it.
  template <class F>
  auto Update(F&& fn) -> std::invoke_result_t<F, Guarded&> {
    std::lock_guard lk(mu_);
    return std::forward<F>(fn)(g_);
  }

  Shell& shell() { return *sh_; }
  const std::string& version() const { return version_; }
  // The configuration in use (a fresh one until startup has loaded the file).
  std::shared_ptr<config::Config> config() const;
  std::string resolvedURL() const;
  State snapshot() const;
  void emitState();
  // Makes f the current fault and the error phase; a fault that is no failure
  // (a cancellation) changes nothing.
  void setFault(const Fault& f);
  void clearFault();
  void settleIdle();
  ServerState serverStateCopy() const;

  // Job control: a preflight checks without changing the game folder; a job
  // (Play, Repair) runs the whole pipeline on a task of its own.
  launch::Outcome preflight(const Context& ctx, bool repair);
  SimpleResult start(bool repair);
  // Takes the work lock, waiting at most d; false when it stayed held or ctx ended.
  bool tryWorkFor(const Context& ctx, Duration d);
  // A reporter whose events reach the page ("launcher:progress") and the log.
  std::unique_ptr<progress::Reporter> reporter();
  void answerGame(const std::string& folder);
  void answerVersion(bool proceed);
  void refreshGameState();
  void refreshClientState(const Context& ctx);
  void watchGame();

  // The start-up refresh and the server status.
  void refresh(const Context& ctx);
  bool applyPendingUpdate(const Context& ctx);
  void pingServer(const Context& ctx);

  // Ends with shutdown: background work waits and runs under it.
  const Context& lifetime() const { return life_; }

  // Runs fn under the panic guard named name: an exception escaping it is
  // reported by recoverTo and the empty result is returned.
  template <class F>
  auto guard(std::string_view name, F&& fn) -> std::invoke_result_t<F> {
    using R = std::invoke_result_t<F>;
    try {
      return fn();
    } catch (...) {
      recoverTo(name, std::current_exception());
    }
    if constexpr (!std::is_void_v<R>) return R{};
  }
  // Logs the escaped exception with a stack trace and reports it to the page.
  void recoverTo(std::string_view name, std::exception_ptr panic);
  // Runs fn as a background task under the panic guard named name. App owns
  // the task: shutdown and the destructor join it.
  void Go(std::string name, std::function<void()> fn);

  template <class... A>
  void logf(std::string_view format, const A&... args) {
    logText(TextOrSprintf(format, args...));
  }

  // The clock of the close rule; tests replace it before the shell starts.
  void SetClock(std::function<Clock::time_point()> now) { now_ = std::move(now); }

 private:
  void logText(const std::string& line);
  // The end of a job: views, fault or "launcher:launched", the game watcher.
  void finishJob(const launch::Outcome& out);

  const std::shared_ptr<Shell> sh_;
  logfile::Log* const log_;
  const std::string version_;
  const std::string manifestURL_;
  std::function<Clock::time_point()> now_ = [] { return Clock::now(); };

  // Serialises pipeline runs; taken before mu_, never inside it.
  std::mutex work_;
  mutable std::mutex mu_;
  Guarded g_;

  Context life_;
  CancelFunc endLife_;

  std::atomic<bool> pinging_{false};  // a ServerStatus ping is running

  TaskGroup tasks_;
};

}  // namespace hm::app
