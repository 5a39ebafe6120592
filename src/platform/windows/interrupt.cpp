/*
 * Lets the first Ctrl+C or Ctrl+Break run a callback and the second end the process at once. The
 * system's handler carries no context, so callback and count are shared by the whole process: a
 * new watch replaces both, and destroying a watch clears the callback.
 */
#include "platform/interrupt.h"

#include <windows.h>

#include <atomic>
#include <cstdlib>
#include <mutex>

namespace hm::platform {
namespace {

// The console runs its control handler on a thread of its own.
std::mutex gMu;
std::function<void()> gOnFirst;
std::atomic<int> gCount{0};

BOOL WINAPI onControl(DWORD type) {
  if (type != CTRL_C_EVENT && type != CTRL_BREAK_EVENT) return FALSE;
  if (++gCount >= 2) std::_Exit(kInterruptedExit);
  std::function<void()> fn;
  {
    std::lock_guard lk(gMu);
    // Copied so that fn runs without gMu; a callback that leads to the destructor would otherwise
    // deadlock.
    fn = gOnFirst;
  }
  if (fn) fn();
  return TRUE;
}

}  // namespace

struct InterruptWatch::Impl {};

InterruptWatch::InterruptWatch(std::function<void()> onFirst) : impl_(std::make_unique<Impl>()) {
  {
    std::lock_guard lk(gMu);
    gOnFirst = std::move(onFirst);
  }
  gCount = 0;
  SetConsoleCtrlHandler(onControl, TRUE);
}

InterruptWatch::~InterruptWatch() {
  SetConsoleCtrlHandler(onControl, FALSE);
  std::lock_guard lk(gMu);
  gOnFirst = nullptr;
}

}  // namespace hm::platform
