// App's inside, for the app package's own files and the tests' peer: what
// its lock guards and the helpers its parts share. Shells and the
// command-line tool see only app.h.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/state.h"
#include "auth/auth.h"
#include "base/context.h"
#include "base/queue.h"
#include "progress/progress.h"

namespace hm::config {
class Config;
class TokenStore;
}  // namespace hm::config
namespace hm::manifest {
struct Manifest;
}
namespace hm::clientsync {
struct Plan;
}

namespace hm::app {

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
  std::optional<RepairReport> repair;
  // The realms the account service listed last (not the manifest's stand-in).
  std::vector<auth::Realm> realms;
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
  // The question the running job waits on; it ends with its answer, with the
  // job's next phase, or with the job.
  std::optional<QuestionState> question;
  // The archive found in Downloads that the player was asked to vouch for
  // (no digest in the manifest); "" when none is offered.
  std::string skseOffered;
  // The last manifest read and the account client made from it.
  std::shared_ptr<const manifest::Manifest> man;
  std::shared_ptr<auth::Client> acct;
  // The current sign-in (in memory only) and the saved one.
  auth::Session session;
  std::shared_ptr<config::TokenStore> tokens;
  // The current session's sign-in could not be saved: it ends with this run.
  bool sessionUnsaved = false;
  // The service refused the saved sign-in: the player signs in again.
  bool sessionExpired = false;

  // Accounts are on: the client signs in with a password.
  bool accountsOn() const;
  // No fault, and a phase that no longer reads as failed.
  void clearFault();
  // Accounts are on and the current session is valid.
  bool signedIn() const;
};

// Ends the pending question when it is the one event put.
void clearQuestion(Guarded& g, std::string_view event);

}  // namespace hm::app
