/*
 * Checks that a TaskGroup joins its tasks, through Wait or through its destructor, including one
 * started from inside another task. The tasks count themselves in an atomic held by reference, so
 * a count that falls short means a task was not waited for.
 */
#include "base/tasks.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>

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

}  // namespace
}  // namespace hm
