// Ctrl-C for the command-line tool: the first one calls a function on a thread
// of the watch's own (so it may take locks and cancel work); a second one ends
// the process at once with exit status 130. Blocking reads of the terminal are
// interrupted rather than restarted.
#pragma once

#include <functional>
#include <memory>

namespace hm::platform {

inline constexpr int kInterruptedExit = 130;

class InterruptWatch {
 public:
  explicit InterruptWatch(std::function<void()> onFirst);
  // Restores the default handling.
  ~InterruptWatch();
  InterruptWatch(const InterruptWatch&) = delete;
  InterruptWatch& operator=(const InterruptWatch&) = delete;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace hm::platform
