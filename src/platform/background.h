// Fire-and-forget work: a task that runs to its end on a thread nobody joins.
// The task must own everything it touches (shared_ptr state), since the caller
// may be gone when it finishes. On Windows the process's exit waits a few
// seconds for tasks still running.
#pragma once

#include <functional>

#include "base/error.h"

namespace hm::platform {

// Runs task on another thread and returns at once; fails only when no thread
// can be had. On Windows this is the system thread pool: detached threads of
// the mingw pthread layer race in their bookkeeping (a new thread may start
// with a recycled, cleared record and crash, or never run its task).
Error RunInBackground(std::function<void()> task);

}  // namespace hm::platform
