#include "platform/interrupt.h"

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <thread>

namespace hm::platform {
namespace {

// The handler may only do what is safe in a signal handler: count, write one
// byte to the watch's pipe, or end the process.
int gWake = -1;
volatile sig_atomic_t gCount = 0;

void onSignal(int) {
  if (++gCount >= 2) _exit(kInterruptedExit);
  if (gWake >= 0) {
    char c = 'i';
    ssize_t n = write(gWake, &c, 1);
    (void)n;
  }
}

}  // namespace

struct InterruptWatch::Impl {
  int fds[2] = {-1, -1};
  std::thread thread;
  struct sigaction old {};
};

InterruptWatch::InterruptWatch(std::function<void()> onFirst) : impl_(std::make_unique<Impl>()) {
  if (pipe(impl_->fds) != 0) return;
  gCount = 0;
  gWake = impl_->fds[1];
  int readFd = impl_->fds[0];
  impl_->thread = std::thread([readFd, onFirst = std::move(onFirst)] {
    for (;;) {
      char c = 0;
      ssize_t n = read(readFd, &c, 1);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0 || c == 'q') return;
      if (onFirst) onFirst();
    }
  });
  struct sigaction sa {};
  sa.sa_handler = onSignal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = 0;  // no SA_RESTART: a blocked read of the terminal returns
  sigaction(SIGINT, &sa, &impl_->old);
}

InterruptWatch::~InterruptWatch() {
  if (impl_->fds[0] < 0) return;
  sigaction(SIGINT, &impl_->old, nullptr);
  gWake = -1;
  char c = 'q';
  ssize_t n = write(impl_->fds[1], &c, 1);
  (void)n;
  impl_->thread.join();
  close(impl_->fds[0]);
  close(impl_->fds[1]);
}

}  // namespace hm::platform
