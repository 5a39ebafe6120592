#include "fetch/rate_limit.h"

#include <algorithm>
#include <chrono>
#include <mutex>

#include "fetch/fetch.h"

namespace hm::fetch {
namespace {

// A pause earns at most this much credit, so the cap holds over any second.
constexpr Duration kBurst = std::chrono::milliseconds(100);
// Transfers at once that the lowered low-speed limit allows for.
constexpr int64_t kShares = 128;

std::mutex g_mu;
int64_t g_rate = 0;               // bytes a second; 0: no cap
Clock::time_point g_paidUntil{};  // when the bytes taken so far have been paid for

}  // namespace

void SetDownloadLimit(int64_t bytesPerSecond) {
  std::lock_guard lk(g_mu);
  g_rate = std::max<int64_t>(bytesPerSecond, 0);
  g_paidUntil = Clock::time_point{};
}

int64_t DownloadLimit() {
  std::lock_guard lk(g_mu);
  return g_rate;
}

Error Throttle(const Context& ctx, int64_t n) {
  Duration wait{};
  {
    std::lock_guard lk(g_mu);
    if (g_rate <= 0 || n <= 0) return Error();
    Clock::time_point now = Clock::now();
    g_paidUntil =
        std::max(g_paidUntil, now - kBurst) +
        std::chrono::duration_cast<Duration>(std::chrono::nanoseconds(n * std::nano::den / g_rate));
    wait = g_paidUntil - now;
  }
  if (wait <= Duration::zero()) return Error();
  return Sleep(ctx, wait);
}

int64_t LowSpeedBytes() {
  int64_t limit = CurrentTimings().lowSpeedBytes;
  int64_t rate = DownloadLimit();
  if (rate > 0 && limit > 0) limit = std::max<int64_t>(1, std::min(limit, rate / kShares));
  return limit;
}

}  // namespace hm::fetch
