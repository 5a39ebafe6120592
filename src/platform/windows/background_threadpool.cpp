#include <windows.h>

#include <memory>

#include "base/format.h"
#include "base/oserror.h"
#include "platform/background.h"

namespace hm::platform {
namespace {

// Tasks handed to the pool and not yet finished. The process waits for them
// as it exits (a few seconds at most): a pool thread ended by the exit in the
// middle of its task, say while freeing memory, leaves a lock held that the
// exit's own clean-up then waits for, and the process never ends. Plain
// Windows locks: usable from pool threads and at exit alike.
SRWLOCK gLock = SRWLOCK_INIT;
CONDITION_VARIABLE gDone = CONDITION_VARIABLE_INIT;
int gRunning = 0;

constexpr DWORD kExitWaitMillis = 5000;

struct WaitAtExit {
  ~WaitAtExit() {
    ULONGLONG until = GetTickCount64() + kExitWaitMillis;
    AcquireSRWLockExclusive(&gLock);
    for (ULONGLONG now = GetTickCount64(); gRunning > 0 && now < until; now = GetTickCount64())
      SleepConditionVariableSRW(&gDone, &gLock, static_cast<DWORD>(until - now), 0);
    ReleaseSRWLockExclusive(&gLock);
  }
};

void CALLBACK runTask(PTP_CALLBACK_INSTANCE instance, void* context) {
  {
    std::unique_ptr<std::function<void()>> task(static_cast<std::function<void()>*>(context));
    CallbackMayRunLong(instance);  // transfers and look-ups block for long
    (*task)();
  }  // all the task owned is freed before it counts as finished
  AcquireSRWLockExclusive(&gLock);
  --gRunning;
  ReleaseSRWLockExclusive(&gLock);
  WakeAllConditionVariable(&gDone);
}

}  // namespace

Error RunInBackground(std::function<void()> task) {
  static WaitAtExit waitAtExit;
  auto owned = std::make_unique<std::function<void()>>(std::move(task));
  AcquireSRWLockExclusive(&gLock);
  ++gRunning;
  ReleaseSRWLockExclusive(&gLock);
  if (!TrySubmitThreadpoolCallback(runTask, owned.get(), nullptr)) {
    Error err = Errorf("start thread: %w", LastSysError());
    AcquireSRWLockExclusive(&gLock);
    --gRunning;
    ReleaseSRWLockExclusive(&gLock);
    return err;
  }
  owned.release();
  return Error();
}

}  // namespace hm::platform
