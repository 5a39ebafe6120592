/*
 * Takes the lock file in the game folder by polling: each attempt returns at once, and only an
 * already held lock leads to another try. Any other error, or a failed Sleep, ends the wait.
 */
#include "base/files.h"
#include "clientsync/clientsync.h"

namespace hm::clientsync {
namespace {

constexpr auto kRetry = std::chrono::milliseconds(100);

}  // namespace

Result<FileLock> LockGameFolder(const Context& ctx, std::string_view gameDir,
                                progress::Reporter* rep) {
  const fs::path path = PathFromUtf8(gameDir) / PathFromUtf8(kLockName);
  for (bool told = false;;) {
    auto lock = FileLock::Acquire(path, Duration::zero());
    if (lock || !Is(lock.error(), ErrLocked)) return lock;
    // The exchange lets the waiting message out once, however many tries follow.
    if (!std::exchange(told, true)) progress::Detail(rep, "%s", kWaitingForFolder);
    TRY(Sleep(ctx, kRetry));
  }
}

}  // namespace hm::clientsync
