/*
 * Runs functions on threads that a group owns and joins, and builds two blocking parallel loops on
 * top. Go adds a thread after joining those whose done flag is set; Wait takes the whole list and
 * joins it, repeating until the list stays empty. ParallelFor hands shares to Go and keeps share 0
 * for the caller, and ParallelForEach lets such workers draw indexes from one atomic counter.
 */
#include "base/tasks.h"

#include <algorithm>
#include <system_error>

#include "base/format.h"
#include "base/oserror.h"

namespace hm {

Error TaskGroup::Go(std::function<void()> task) {
  auto done = std::make_shared<std::atomic<bool>>(false);
  std::lock_guard lk(mu_);
  std::erase_if(tasks_, [](Task& t) {
    if (!t.done->load()) return false;
    t.thread.join();  // its task has ended: returns at once
    return true;
  });
  // Before the thread exists: a push_back that failed afterwards would leave
  // it unjoined, which ends the process.
  tasks_.reserve(tasks_.size() + 1);
  try {
    std::thread thread([task = std::move(task), done] {
      task();
      done->store(true);
    });
    tasks_.push_back({std::move(thread), std::move(done)});
  } catch (const std::system_error& e) {
    return Errorf("start thread: %w", ErrnoError(e.code().value()));
  }
  return Error();
}

void ParallelFor(int workers, const std::function<void(int)>& fn) {
  std::vector<int> unstarted;
  TaskGroup group;
  for (int w = 1; w < workers; ++w) {
    if (group.Go([&fn, w] { fn(w); })) unstarted.push_back(w);
  }
  if (workers >= 1) fn(0);
  for (int w : unstarted) fn(w);
  group.Wait();
}

Error ParallelForEach(const Context& ctx, size_t n, int workers,
                      const std::function<void(size_t)>& fn) {
  std::atomic<size_t> next = 0;
  // With n = 0 no worker runs and fn is not called; otherwise there is at least one worker and no
  // more than n.
  int used = static_cast<int>(std::min<size_t>(static_cast<size_t>(std::max(workers, 1)), n));
  ParallelFor(used, [&](int) {
    for (size_t i; !ctx.Done() && (i = next++) < n;) fn(i);
  });
  return ctx.Err();
}

void TaskGroup::Wait() {
  for (;;) {
    std::vector<Task> running;
    {
      std::lock_guard lk(mu_);
      // The list is taken under the lock but joined outside it, so a running task can still call
      // Go; the next round picks up what it added.
      running.swap(tasks_);
    }
    if (running.empty()) return;
    for (Task& t : running) t.thread.join();
  }
}

}  // namespace hm
