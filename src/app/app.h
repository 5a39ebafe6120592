// The one application object. Its public face is the contract: the hooks a
// desktop shell drives (ShellHooks), the operations bound for the page
// (bound.cpp binds them) and a wait the command-line tool needs. Its state
// sits behind one lock; the fault and phase bookkeeping, job control and the
// background tasks are its own (internal.h), reached by tests through AppPeer.
#pragma once

#include <atomic>
#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "app/shell.h"
#include "app/state.h"
#include "base/context.h"
#include "base/format.h"
#include "base/tasks.h"
#include "base/timeutil.h"

namespace hm::config {
class Config;
}
namespace hm::logfile {
class Log;
}
namespace hm::launch {
struct Outcome;
struct Result;
struct Options;
}  // namespace hm::launch

namespace hm::app {

inline constexpr const char* kWebDomain = "hollowmarch.net";
// ReadLog's lines: enough for the start-up and the last job.
inline constexpr size_t kLogTailLines = 200;
// A refused close is remembered this long: a second close within it closes.
inline constexpr std::chrono::seconds kCloseConfirmWindow{30};

struct Guarded;
struct JobTaken;
class Bridge;

class App final : public ShellHooks {
 public:
  using Clock = std::chrono::steady_clock;

  // manifestURL is the build's default, before channel and override.
  App(std::shared_ptr<Shell> sh, logfile::Log* log, std::string_view version,
      std::string_view manifestURL);
  // Joins the background tasks still running.
  ~App() override;
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  // The shell's hooks.
  void startup(ShellContext ctx) override;
  // Cancels the job, joins the background tasks, saves the configuration.
  void shutdown() override;
  // True keeps the window open.
  bool beforeClose() override;
  void onSecondInstance() override;
  bool idle() const override;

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
  // The player vouches for the archive the SKSE prompt showed them.
  SimpleResult InstallFoundSKSE();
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
  // The log's last kLogTailLines lines, for a page in the browser.
  LogResult ReadLog();
  SimpleResult OpenGameFolder();
  SimpleResult OpenAsideFolder();
  SimpleResult OpenExternal(std::string url);
  NewsResult News();
  SimpleResult RestartElevated();
  SimpleResult ApplyLauncherUpdate();
  SimpleResult DisableBlockedMods();
  SimpleResult ResetLauncher();
  SupportBundleResult SaveSupportBundle();

  // Waits until no job runs, at most limit; false when one still does.
  bool WaitIdle(Duration limit) const;

 private:
  friend struct AppPeer;  // the tests' way in
  friend class guiPrompter;
  friend void BindApp(Bridge& bridge, App& app);

  // fn(const Guarded&) under the lock; returns what fn returns.
  template <class F>
  auto Read(F&& fn) const -> std::invoke_result_t<F, const Guarded&> {
    std::lock_guard lk(mu_);
    return std::forward<F>(fn)(std::as_const(*g_));
  }
  // fn(Guarded&) under the lock; returns what fn returns. Emit events after it.
  template <class F>
  auto Update(F&& fn) -> std::invoke_result_t<F, Guarded&> {
    std::lock_guard lk(mu_);
    return std::forward<F>(fn)(*g_);
  }

  Shell& shell() { return *sh_; }
  // The configuration in use (a fresh one until startup has loaded the file).
  std::shared_ptr<config::Config> config() const;
  // A configuration for App to use: its failed saves reach App's log.
  std::shared_ptr<config::Config> adopt(std::shared_ptr<config::Config> cfg) const;
  std::string resolvedURL() const;
  // The keys that must sign the manifest at resolvedURL ("" when unsigned).
  std::string releaseKeys() const;
  SettingsState settingsState() const;
  State snapshot() const;
  void emitState();
  // Makes f the current fault and the error phase; a fault that is no failure
  // (a cancellation) changes nothing.
  void setFault(const Fault& f);
  void clearFault();
  void settleIdle();
  ServerState serverStateCopy() const;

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
  // Sign-in and registration: ask runs the service call under a time-out.
  template <class F>
  AccountResult signIn(Duration limit, F ask);

  // Job control: a preflight checks without changing the game folder; a job
  // (Play, Repair) runs the whole pipeline on a task of its own.
  launch::Outcome preflight(const Context& ctx, bool repair);
  SimpleResult start(bool repair);
  // The job's options, from what it took of the state.
  launch::Options jobOptions(bool repair, const JobTaken& t);
  // The job's task: the pipeline under the work lock, then finishJob.
  void runJob(Context ctx, CancelFunc cancel, launch::Options o, JobTaken t);
  // The end of a job: views, fault or "launcher:launched", the game watcher.
  void finishJob(const launch::Outcome& out, bool repair);
  std::optional<auth::Realm> pingedRealm() const;
  // What a repair's client step did, logged and kept for the page's report.
  void reportRepair(const launch::Result& r);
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
  // Without accounts the PC plays under a player ID: made and saved here
  // when the configuration has none.
  void ensurePlayerID();
  void pingServer(const Context& ctx);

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

  // err with the diagnosis of a network failure attached (probes bounded by
  // netdiag::kBudget and ended with ctx), its technical account logged.
  Error diagnosed(const Context& ctx, Error err);
  // faultOf after the diagnosis, for operations whose own context has ended.
  Fault networkFault(const Error& err);

  template <class... A>
  void logf(std::string_view format, const A&... args) {
    logText(TextOrSprintf(format, args...));
  }
  void logText(const std::string& line);

  const std::shared_ptr<Shell> sh_;
  logfile::Log* const log_;
  const std::string version_;
  const std::string manifestURL_;
  // The clock of the close rule; tests replace it before the shell starts.
  std::function<Clock::time_point()> now_ = [] { return Clock::now(); };

  // Serialises pipeline runs; taken before mu_, never inside it.
  std::mutex work_;
  mutable std::mutex mu_;
  const std::unique_ptr<Guarded> g_;

  Context life_;
  CancelFunc endLife_;

  std::atomic<bool> pinging_{false};  // a ServerStatus ping is running

  TaskGroup tasks_;
};

}  // namespace hm::app
