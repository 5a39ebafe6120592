// Background tasks with an owner. Go starts a task on a thread of its own;
// Wait, and the destructor, join every task started so far. No thread is ever
// detached (the mingw pthread layer crashes on detached threads). ParallelFor
// and ParallelForEach are the one worker-pool shape on top of it.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "base/context.h"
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

// Runs fn(w) once for each worker w in [0, workers), side by side, and
// returns when all have ended. The calling thread is worker 0; a worker that
// gets no thread of its own runs on the calling thread afterwards, so every
// w runs whatever the system allows.
void ParallelFor(int workers, const std::function<void(int worker)>& fn);

// Runs fn(i) for each i in [0, n) on up to workers workers, each taking the
// next index; no new index is taken once ctx is done. Returns ctx's error.
Error ParallelForEach(const Context& ctx, size_t n, int workers,
                      const std::function<void(size_t i)>& fn);

}  // namespace hm
