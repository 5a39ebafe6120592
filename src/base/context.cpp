#include "base/context.h"

#include <atomic>
#include <map>
#include <thread>

namespace hm {

struct Context::State {
  std::mutex mu;
  std::condition_variable callbacksRun;
  Error err;
  std::optional<Clock::time_point> deadline;
  std::shared_ptr<State> parent;
  std::optional<OnDone> parentLink;
  std::map<uint64_t, std::function<void()>> callbacks;
  uint64_t lastCallback = 0;
  bool running = false;  // callbacks are being called, by runner
  std::thread::id runner;
  std::atomic<uint64_t> timerId = 0;

  ~State();
  void cancel(const Error& why);
  // 0 when the context has already ended.
  uint64_t add(std::function<void()> fn);
  void remove(uint64_t id);
};

namespace {

// One thread cancels contexts whose deadline has passed. The object itself is
// never destroyed, so a context that ends during the process's exit still
// finds it; its thread is stopped and joined as the process exits (see
// StopAtExit), after which deadlines are still honoured by Context::Err, only
// no longer pushed to waiters.
class DeadlineTimer {
 public:
  static DeadlineTimer& Get() {
    static auto* timer = new DeadlineTimer();
    return *timer;
  }

  // 0 once the timer has stopped.
  uint64_t Add(Clock::time_point at, std::weak_ptr<Context::State> state) {
    std::lock_guard lk(mu_);
    if (stopped_) return 0;
    uint64_t id = ++nextId_;
    auto [it, added] = entries_.emplace(std::make_pair(at, id), std::move(state));
    if (!thread_.joinable()) {
      static StopAtExit stopAtExit;
      thread_ = std::thread([this] { Run(); });
    }
    // The thread waits for the earliest deadline: only a new earliest one
    // changes its wait.
    if (it == entries_.begin()) cv_.notify_one();
    return id;
  }

  void Remove(Clock::time_point at, uint64_t id) {
    std::lock_guard lk(mu_);
    entries_.erase(std::make_pair(at, id));
  }

 private:
  // Joins the thread when static objects are destroyed, before the process
  // ends: a thread still waiting inside the C runtime when Windows ends the
  // process can leave the exit waiting for ever on a lock it held.
  struct StopAtExit {
    ~StopAtExit() { Get().Stop(); }
  };

  void Stop() {
    {
      std::lock_guard lk(mu_);
      stopped_ = true;
    }
    cv_.notify_all();
    if (thread_.joinable()) thread_.join();
  }

  void Run() {
    std::unique_lock lk(mu_);
    while (!stopped_) {
      if (entries_.empty()) {
        cv_.wait(lk);
        continue;
      }
      auto first = entries_.begin();
      // A copy: while this waits, Remove may erase the entry it came from.
      const Clock::time_point at = first->first.first;
      if (Clock::now() < at) {
        cv_.wait_until(lk, at);
        continue;
      }
      auto state = first->second.lock();
      entries_.erase(first);
      lk.unlock();
      if (state) state->cancel(expired_);
      state.reset();  // its destructor takes the lock
      lk.lock();
    }
  }

  std::mutex mu_;
  std::condition_variable cv_;
  std::map<std::pair<Clock::time_point, uint64_t>, std::weak_ptr<Context::State>> entries_;
  uint64_t nextId_ = 0;
  bool stopped_ = false;
  std::thread thread_;
  const Error expired_ = DeadlineExceeded;  // outlives the global of that name
};

}  // namespace

// A context dropped before its deadline leaves the timer's list with it.
Context::State::~State() {
  if (timerId != 0 && deadline) DeadlineTimer::Get().Remove(*deadline, timerId);
}

void Context::State::cancel(const Error& why) {
  std::map<uint64_t, std::function<void()>> run;
  {
    std::lock_guard lk(mu);
    if (err) return;
    err = why;  // set before anyone is woken, so they always see it
    run.swap(callbacks);
    running = true;
    runner = std::this_thread::get_id();
  }
  for (auto& [id, fn] : run) fn();
  {
    std::lock_guard lk(mu);
    running = false;
    runner = {};
  }
  callbacksRun.notify_all();
  if (timerId != 0 && deadline) DeadlineTimer::Get().Remove(*deadline, timerId);
}

uint64_t Context::State::add(std::function<void()> fn) {
  std::lock_guard lk(mu);
  if (err) return 0;
  callbacks.emplace(++lastCallback, std::move(fn));
  return lastCallback;
}

void Context::State::remove(uint64_t id) {
  std::unique_lock lk(mu);
  if (callbacks.erase(id) != 0) return;
  // Taken by a cancel that may still be calling it: wait, unless that cancel
  // is this very thread (a callback ending what registered another).
  if (running && runner != std::this_thread::get_id())
    callbacksRun.wait(lk, [this] { return !running; });
}

OnDone::OnDone(const Context& ctx, std::function<void()> fn) : state_(ctx.state_) {
  if (state_) id_ = state_->add(std::move(fn));
}

OnDone::~OnDone() {
  if (state_ && id_ != 0) state_->remove(id_);
}

Error Context::Err() const {
  if (!state_) return Error();
  {
    std::lock_guard lk(state_->mu);
    if (state_->err) return state_->err;
    if (!state_->deadline || Clock::now() < *state_->deadline) return Error();
  }
  // The deadline has passed but the timer thread has not acted yet. Another cancel may get in
  // first, so the error is read back rather than assumed.
  state_->cancel(DeadlineExceeded);
  std::lock_guard lk(state_->mu);
  return state_->err;
}

std::optional<Clock::time_point> Context::Deadline() const {
  if (!state_) return std::nullopt;
  return state_->deadline;
}

std::pair<Context, CancelFunc> WithDeadlineOrNone(const Context& parent,
                                                  std::optional<Clock::time_point> deadline) {
  auto state = std::make_shared<Context::State>();
  state->parent = parent.state_;
  auto parentDeadline = parent.Deadline();
  if (parentDeadline && (!deadline || *parentDeadline < *deadline)) deadline = parentDeadline;
  state->deadline = deadline;
  if (parent.state_) {
    std::weak_ptr<Context::State> weak = state;
    Context::State* p = parent.state_.get();
    auto endChild = [weak, p] {
      if (auto child = weak.lock()) {
        Error why;
        {
          std::lock_guard lk(p->mu);
          why = p->err;
        }
        child->cancel(why ? why : Canceled);
      }
    };
    state->parentLink.emplace(parent, endChild);
    if (Error why = parent.Err()) state->cancel(why);  // ended before the link was made
  }
  if (deadline) {
    if (Clock::now() >= *deadline) {
      state->cancel(DeadlineExceeded);
    } else {
      state->timerId = DeadlineTimer::Get().Add(*deadline, state);
    }
  }
  CancelFunc cancel = [state] { state->cancel(Canceled); };
  return {Context(std::move(state)), std::move(cancel)};
}

std::pair<Context, CancelFunc> WithCancel(const Context& parent) {
  return WithDeadlineOrNone(parent, std::nullopt);
}

std::pair<Context, CancelFunc> WithDeadline(const Context& parent, Clock::time_point deadline) {
  return WithDeadlineOrNone(parent, deadline);
}

std::pair<Context, CancelFunc> WithTimeout(const Context& parent, Duration timeout) {
  return WithDeadlineOrNone(parent, Clock::now() + timeout);
}

Error Sleep(const Context& ctx, Duration d) {
  if (Error err = ctx.Err()) return err;
  std::mutex mu;
  std::condition_variable cv;
  bool ended = false;
  {
    OnDone wake(ctx, [&] {
      std::lock_guard lk(mu);
      ended = true;
      cv.notify_all();
    });
    // Looked at without the lock: a deadline found passed here ends ctx and
    // calls wake at once, which takes the lock.
    if (ctx.Done()) return ctx.Err();
    std::unique_lock lk(mu);  // released before wake goes, which may wait for the call
    cv.wait_for(lk, d, [&] { return ended; });
  }
  return ctx.Err();
}

}  // namespace hm
