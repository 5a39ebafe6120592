#include "base/context.h"

#include <atomic>
#include <map>
#include <thread>

namespace hm {

struct Context::State {
  std::mutex mu;
  Error err;
  std::stop_source source;
  std::optional<Clock::time_point> deadline;
  std::shared_ptr<State> parent;
  std::optional<std::stop_callback<std::function<void()>>> parentLink;
  std::atomic<uint64_t> timerId = 0;

  ~State();
  void cancel(const Error& why);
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
    entries_.emplace(std::make_pair(at, id), std::move(state));
    if (!thread_.joinable()) {
      static StopAtExit stopAtExit;
      thread_ = std::thread([this] { Run(); });
    }
    cv_.notify_one();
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
  {
    std::lock_guard lk(mu);
    if (err) return;
    err = why;
  }
  // The error is set before waiters wake, so they always see it.
  source.request_stop();
  if (timerId != 0 && deadline) DeadlineTimer::Get().Remove(*deadline, timerId);
}

Error Context::Err() const {
  if (!state_) return Error();
  {
    std::lock_guard lk(state_->mu);
    if (state_->err) return state_->err;
    if (!state_->deadline || Clock::now() < *state_->deadline) return Error();
  }
  state_->cancel(DeadlineExceeded);
  std::lock_guard lk(state_->mu);
  return state_->err;
}

std::optional<Clock::time_point> Context::Deadline() const {
  if (!state_) return std::nullopt;
  return state_->deadline;
}

std::stop_token Context::Token() const {
  if (!state_) return std::stop_token();
  return state_->source.get_token();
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
    state->parentLink.emplace(parent.Token(), std::function<void()>([weak, p] {
                                if (auto child = weak.lock()) {
                                  Error why;
                                  {
                                    std::lock_guard lk(p->mu);
                                    why = p->err;
                                  }
                                  child->cancel(why ? why : Canceled);
                                }
                              }));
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
  std::condition_variable_any cv;
  std::unique_lock lk(mu);
  cv.wait_for(lk, ctx.Token(), d, [] { return false; });
  return ctx.Err();
}

}  // namespace hm
