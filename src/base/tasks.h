// Background tasks with an owner. Go starts a task on a thread of its own;
// Wait, and the destructor, join every task started so far. No thread is ever
// detached (the mingw pthread layer crashes on detached threads).
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "base/error.h"

namespace hm {

class TaskGroup {
 public:
  TaskGroup() = default;
  ~TaskGroup() { Wait(); }
  TaskGroup(const TaskGroup&) = delete;
  TaskGroup& operator=(const TaskGroup&) = delete;

  // Fails only when no thread can be had. Finished tasks are joined here too,
  // so a long-lived group holds only the threads still running.
  Error Go(std::function<void()> task);
  // Joins every task, also those started while waiting. Never call it from
  // one of the group's own tasks.
  void Wait();

 private:
  struct Task {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  std::mutex mu_;
  std::vector<Task> tasks_;
};

}  // namespace hm
