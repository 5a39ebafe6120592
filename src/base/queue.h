// A thread-safe queue that holds at most one item. A send never blocks: a send
// into a full queue is dropped.
#pragma once

#include <condition_variable>
#include <mutex>
#include <optional>

#include "base/context.h"
#include "base/result.h"

namespace hm {

template <class T>
class OneSlotQueue {
 public:
  // Returns false when the queue was full and the item was dropped.
  bool Send(T item) {
    {
      std::lock_guard lk(mu_);
      if (item_) return false;
      item_.emplace(std::move(item));
    }
    cv_.notify_all();
    return true;
  }

  // Waits for an item or for ctx to end.
  Result<T> Receive(const Context& ctx) {
    std::unique_lock lk(mu_);
    if (Error err = Wait(ctx, lk, cv_, [&] { return item_.has_value(); })) return err;
    T out = std::move(*item_);
    item_.reset();
    return out;
  }

  std::optional<T> TryReceive() {
    std::lock_guard lk(mu_);
    std::optional<T> out = std::move(item_);
    item_.reset();
    return out;
  }

 private:
  std::mutex mu_;
  std::condition_variable_any cv_;
  std::optional<T> item_;
};

}  // namespace hm
