#include "base/tasks.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

namespace hm {
namespace {

using namespace std::chrono_literals;

TEST(TaskGroup, WaitJoinsEveryTaskAlsoThoseStartedWhileWaiting) {
  std::atomic<int> ran{0};
  TaskGroup group;
  for (int i = 0; i < 4; ++i) {
    ASSERT_FALSE(group.Go([&] {
      std::this_thread::sleep_for(20ms);
      ++ran;
    }));
  }
  // A task that starts another one before it ends.
  ASSERT_FALSE(group.Go([&] {
    std::this_thread::sleep_for(20ms);
    group
        .Go([&] {
          std::this_thread::sleep_for(50ms);
          ++ran;
        })
        .ignore();
    ++ran;
  }));
  group.Wait();
  // 4 from the loop, 1 starter and 1 started by it.
  EXPECT_EQ(ran.load(), 6);
}

TEST(TaskGroup, DestructorJoinsAlsoAfterEarlierTasksEnded) {
  std::atomic<int> ran{0};
  {
    TaskGroup group;
    ASSERT_FALSE(group.Go([&] { ++ran; }));
    while (ran.load() == 0) std::this_thread::sleep_for(1ms);
    // ran goes up before the task has returned, so this pause gives it time to end.
    std::this_thread::sleep_for(10ms);
    // Starting the next task joins the finished one.
    ASSERT_FALSE(group.Go([&] {
      std::this_thread::sleep_for(30ms);
      ++ran;
    }));
  }
  EXPECT_EQ(ran.load(), 2);
}

// Every worker runs once, and all of them at the same time: each waits until
// all have arrived, which a pool running them one after another never sees.
TEST(ParallelFor, RunsEveryWorkerOnceSideBySide) {
  constexpr int kWorkers = 6;
  std::array<std::atomic<int>, kWorkers> runs{};
  std::mutex mu;
  std::condition_variable cv;
  int arrived = 0;
  std::atomic<int> together{0};
  ParallelFor(kWorkers, [&](int w) {
    ++runs[static_cast<size_t>(w)];
    std::unique_lock lk(mu);
    ++arrived;
    cv.notify_all();
    if (cv.wait_for(lk, 30s, [&] { return arrived == kWorkers; })) ++together;
  });
  for (const auto& r : runs) EXPECT_EQ(r.load(), 1);
  EXPECT_EQ(together.load(), kWorkers);
  ParallelFor(0, [&](int) { ADD_FAILURE() << "no worker asked for"; });
}

TEST(ParallelForEach, TakesEveryIndexOnceAndStopsWhenTheContextEnds) {
  constexpr size_t kN = 1000;
  std::array<std::atomic<int>, kN> seen{};
  EXPECT_FALSE(ParallelForEach(Background(), kN, 4, [&](size_t i) { ++seen[i]; }));
  for (const auto& s : seen) EXPECT_EQ(s.load(), 1);

  auto [ctx, cancel] = WithCancel(Background());
  std::vector<size_t> taken;
  Error err = ParallelForEach(ctx, kN, 1, [&](size_t i) {
    taken.push_back(i);
    if (i == 3) cancel();
  });
  EXPECT_TRUE(Is(err, Canceled)) << err.message();
  EXPECT_EQ(taken, (std::vector<size_t>{0, 1, 2, 3}));
}

}  // namespace
}  // namespace hm
