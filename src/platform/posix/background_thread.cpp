/*
 * Runs a task on a detached thread, which nobody can join, and turns a failed start into an Error.
 */
#include <system_error>
#include <thread>

#include "base/format.h"
#include "base/oserror.h"
#include "platform/background.h"

namespace hm::platform {

Error RunInBackground(std::function<void()> task) {
  try {
    std::thread(std::move(task)).detach();
  } catch (const std::system_error& e) {
    return Errorf("start thread: %w", ErrnoError(e.code().value()));
  }
  return Error();
}

}  // namespace hm::platform
