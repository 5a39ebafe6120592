#include "base/tasks.h"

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

void TaskGroup::Wait() {
  for (;;) {
    std::vector<Task> running;
    {
      std::lock_guard lk(mu_);
      running.swap(tasks_);
    }
    if (running.empty()) return;
    for (Task& t : running) t.thread.join();
  }
}

}  // namespace hm
