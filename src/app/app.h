// The one application object: its fields and locks, the shell's hooks
// (startup, shutdown, beforeClose), the state snapshot and the fault and phase
// bookkeeping. Bound operations are App's public methods; bound.cpp binds them.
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
#include <vector>

#include "app/shell.h"
#include "app/state.h"
#include "base/context.h"
#include "base/format.h"
#include "base/queue.h"
#include "base/timeutil.h"
#include "progress/progress.h"

namespace hm::config {
class Config;
class TokenStore;
}  // namespace hm::config
namespace hm::logfile {
class Log;
}
namespace hm::manifest {
struct Manifest;
}
namespace hm::auth {
class Client;
struct Session;
}  // namespace hm::auth

namespace hm::app {

inline constexpr const char* kVersion = "1.5.0";
inline constexpr const char* kWebDomain = "hollowmarch.net";
inline constexpr const char* kDefaultManifestURL = "https://hollowmarch.net/client/manifest.json";
// A refused close is remembered this long: a second close within it closes.
inline constexpr std::chrono::seconds kCloseConfirmWindow{30};

// The idle phase: phase "idle", no time left known.
progress::Event idleEvent();

// The effective manifest URL from the default, the channel and the override.
std::string effectiveManifestURL(std::string_view defaultURL, std::string_view channel,
                                 std::string_view override);

class App {
 public:
  using Clock = std::chrono::steady_clock;

  App(std::shared_ptr<Shell> sh, logfile::Log* log, std::string version, std::string manifestURL);
  ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  // Hooks called by the desktop shell.
  void startup(ShellContext ctx);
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

  std::string resolvedURL();
  State snapshot();
  void emitState();
  void setFault(const std::string& message, const std::string& detail, const std::string& kind);
  void clearFault();
  void settleIdle();
  ServerState serverStateCopy();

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
  // Runs fn as a background task under the panic guard named name.
  void spawn(std::string name, std::function<void()> fn);

  template <class... A>
  void logf(std::string_view format, const A&... args) {
    logText(TextOrSprintf(format, args...));
  }

  // Set once before the shell starts.
  std::shared_ptr<Shell> sh;
  logfile::Log* log = nullptr;
  std::string version;
  std::string manifestURL;

  // Guards every field below except pinging and work. Never held across I/O,
  // a dialog, a service call or an event emission.
  std::mutex mu;
  std::shared_ptr<config::Config> cfg;
  std::shared_ptr<const manifest::Manifest> man;
  std::shared_ptr<auth::Client> acct;
  std::shared_ptr<config::TokenStore> tokens;
  std::shared_ptr<const auth::Session> session;
  GameState gameSt;
  ClientState clientSt;
  ServerState serverSt;
  std::atomic<bool> pinging{false};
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
  SystemTime launchAt{};
  std::mutex work;
  CancelFunc cancel;
  std::shared_ptr<OneSlotQueue<std::string>> gameAns;
  std::shared_ptr<OneSlotQueue<bool>> verAns;
  std::shared_ptr<OneSlotQueue<std::string>> skseAns;

  // The clock of the close rule; tests replace it.
  std::function<Clock::time_point()> now = [] { return Clock::now(); };

 private:
  void logText(const std::string& line);
};

}  // namespace hm::app
