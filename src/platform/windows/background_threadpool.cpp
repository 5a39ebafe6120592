/*
 * Runs a task on the Windows thread pool by moving it to the heap and passing its pointer through
 * the callback's context, where runTask takes ownership and deletes it afterwards.
 */
#include <windows.h>

#include <memory>

#include "base/format.h"
#include "base/oserror.h"
#include "platform/background.h"

namespace hm::platform {
namespace {

void CALLBACK runTask(PTP_CALLBACK_INSTANCE instance, void* context) {
  std::unique_ptr<std::function<void()>> task(static_cast<std::function<void()>*>(context));
  CallbackMayRunLong(instance);  // transfers and look-ups block for long
  (*task)();
}

}  // namespace

Error RunInBackground(std::function<void()> task) {
  auto owned = std::make_unique<std::function<void()>>(std::move(task));
  if (!TrySubmitThreadpoolCallback(runTask, owned.get(), nullptr))
    return Errorf("start thread: %w", LastSysError());
  // Ownership passes only once submission succeeded; on failure owned still frees the task.
  owned.release();
  return Error();
}

}  // namespace hm::platform
