// Cancellation and deadlines for everything that waits or does I/O.
// A Context is a cheap handle; children are cancelled with their parent, and a
// deadline cancels with DeadlineExceeded. Waits take a Context and wake on
// cancellation.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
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
  // Stops when the context is done (usable with std::condition_variable_any).
  std::stop_token Token() const;

 private:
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

// Waits on cv (with lk held) until pred holds or ctx is done. Returns the
// absent error when pred holds, else ctx's error.
template <class Lock, class Pred>
Error Wait(const Context& ctx, Lock& lk, std::condition_variable_any& cv, Pred pred) {
  if (cv.wait(lk, ctx.Token(), pred)) return Error();
  return ctx.Err();
}

// Like Wait, but also gives up after `timeout`: returns DeadlineExceeded then.
template <class Lock, class Pred>
Error WaitFor(const Context& ctx, Lock& lk, std::condition_variable_any& cv, Duration timeout,
              Pred pred) {
  if (cv.wait_for(lk, ctx.Token(), timeout, pred)) return Error();
  if (Error err = ctx.Err()) return err;
  return DeadlineExceeded;
}

}  // namespace hm
