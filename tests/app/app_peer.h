// The tests' one way into App's private part: its lock, the fault and phase
// bookkeeping, the panic guard, the background tasks and the close clock.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "app/app.h"
#include "app/internal.h"

namespace hm::app {

struct AppPeer {
  App& app;

  template <class F>
  auto Read(F&& fn) const {
    return app.Read(std::forward<F>(fn));
  }
  template <class F>
  auto Update(F&& fn) {
    return app.Update(std::forward<F>(fn));
  }
  std::shared_ptr<config::Config> config() const { return app.config(); }
  std::string resolvedURL() const { return app.resolvedURL(); }
  void emitState() { app.emitState(); }
  void setFault(const Fault& f) { app.setFault(f); }
  void clearFault() { app.clearFault(); }
  void settleIdle() { app.settleIdle(); }
  void restoreSession(const Context& ctx) { app.restoreSession(ctx); }
  template <class F>
  auto guard(std::string_view name, F&& fn) {
    return app.guard(name, std::forward<F>(fn));
  }
  void Go(std::string name, std::function<void()> fn) { app.Go(std::move(name), std::move(fn)); }
  // Replaces the clock of the close rule; before the shell starts.
  void SetClock(std::function<App::Clock::time_point()> now) { app.now_ = std::move(now); }
};

}  // namespace hm::app
