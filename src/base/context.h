// Cancellation and deadlines for everything that waits or does I/O.
// A Context is a cheap handle; children are cancelled with their parent, and a
// deadline cancels with DeadlineExceeded. Waits take a Context and wake on
// cancellation. Built on plain mutexes and condition variables only: the
// standard stop tokens wait through atomic waits, which on Windows (the
// mingw-w64 runtime) now and then never wake, so a cancelled wait hung.
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "base/error.h"

namespace hm {

using Clock = std::chrono::steady_clock;
using Duration = Clock::duration;

inline const Error Canceled = NewError("context canceled");
inline const Error DeadlineExceeded = NewError("context deadline exceeded");

using CancelFunc = std::function<void()>;

class Context {
 public:
  struct State;

  // The background context: never cancelled, no deadline.
  Context() = default;

  // Canceled or DeadlineExceeded once the context is done, else absent.
  Error Err() const;
  bool Done() const { return static_cast<bool>(Err()); }
  std::optional<Clock::time_point> Deadline() const;
  // False for the background context, which never ends.
  bool Cancellable() const { return static_cast<bool>(state_); }

 private:
  friend class OnDone;
  friend std::pair<Context, CancelFunc> WithDeadlineOrNone(const Context&,
                                                           std::optional<Clock::time_point>);
  explicit Context(std::shared_ptr<State> s) : state_(std::move(s)) {}
  std::shared_ptr<State> state_;
};

inline Context Background() {
  return Context();
}

std::pair<Context, CancelFunc> WithCancel(const Context& parent);
std::pair<Context, CancelFunc> WithDeadline(const Context& parent, Clock::time_point deadline);
std::pair<Context, CancelFunc> WithTimeout(const Context& parent, Duration timeout);

// Sleeps for d or until ctx is done; returns ctx's error in the latter case.
Error Sleep(const Context& ctx, Duration d);

// Calls fn once when ctx ends, on the thread that ends it, for as long as this
// object lives; fn is not called when ctx has already ended (look at
// ctx.Err() after making it). The destructor waits for a call under way, so fn
// may use what the caller owns, but must not take a lock the caller holds
// while it destroys this object.
class OnDone {
 public:
  OnDone(const Context& ctx, std::function<void()> fn);
  ~OnDone();
  OnDone(const OnDone&) = delete;
  OnDone& operator=(const OnDone&) = delete;

 private:
  std::shared_ptr<Context::State> state_;
  uint64_t id_ = 0;
};

// How often a wait looks at its context again: the end of a context wakes it
// at once, but a wake that comes just before it starts waiting is only seen
// at the next look.
inline constexpr Duration kWaitLook = std::chrono::milliseconds(50);

// Waits on cv (with lk held) until pred holds or ctx is done. Returns the
// absent error when pred holds, else ctx's error.
template <class Lock, class Pred>
Error Wait(const Context& ctx, Lock& lk, std::condition_variable_any& cv, Pred pred) {
  if (!ctx.Cancellable()) {
    cv.wait(lk, pred);
    return Error();
  }
  OnDone wake(ctx, [&cv] { cv.notify_all(); });
  while (!pred()) {
    if (Error err = ctx.Err()) return err;
    cv.wait_for(lk, kWaitLook);
  }
  return Error();
}

// Like Wait, but also gives up after `timeout`: returns DeadlineExceeded then.
template <class Lock, class Pred>
Error WaitFor(const Context& ctx, Lock& lk, std::condition_variable_any& cv, Duration timeout,
              Pred pred) {
  const auto until = Clock::now() + timeout;
  OnDone wake(ctx, [&cv] { cv.notify_all(); });
  while (!pred()) {
    if (Error err = ctx.Err()) return err;
    auto now = Clock::now();
    if (now >= until) return DeadlineExceeded;
    cv.wait_until(lk, ctx.Cancellable() ? std::min(until, now + kWaitLook) : until);
  }
  return Error();
}

}  // namespace hm
