#include "base/context.h"

#include <gtest/gtest.h>

#include <thread>

#include "base/format.h"
#include "base/queue.h"

namespace hm {
namespace {

using namespace std::chrono_literals;

TEST(Context, BackgroundIsNeverDone) {
  Context bg;
  EXPECT_FALSE(bg.Err());
  EXPECT_FALSE(bg.Deadline());
  EXPECT_FALSE(Sleep(bg, 1ms));
}

TEST(Context, CancelReachesChildrenButNotParents) {
  auto [parent, cancelParent] = WithCancel(Background());
  auto [child, cancelChild] = WithCancel(parent);
  // An hour cannot run out during the test, so the grandchild's Canceled can only have come down
  // from child.
  auto [grandchild, cancelGrandchild] = WithTimeout(child, 1h);
  cancelChild();
  EXPECT_EQ(child.Err(), Canceled);
  EXPECT_EQ(grandchild.Err(), Canceled);
  EXPECT_FALSE(parent.Err());
  cancelParent();
  cancelParent();  // twice is harmless
  EXPECT_EQ(parent.Err(), Canceled);
}

TEST(Context, ChildOfADoneParentIsDoneAtOnce) {
  auto [parent, cancel] = WithCancel(Background());
  cancel();
  auto [child, cancelChild] = WithCancel(parent);
  EXPECT_EQ(child.Err(), Canceled);
}

TEST(Context, DeadlinePassesToChildrenAndWakesWaiters) {
  auto [ctx, cancel] = WithTimeout(Background(), 50ms);
  auto [child, cancelChild] = WithTimeout(ctx, 1h);
  ASSERT_TRUE(child.Deadline());
  EXPECT_EQ(*child.Deadline(), *ctx.Deadline());  // the earlier deadline wins
  auto start = Clock::now();
  EXPECT_EQ(Sleep(child, 10s), DeadlineExceeded);
  // Sleep was asked for 10s and child for 1h, so ending within 5s shows that the parent's 50ms
  // deadline ended the wait.
  EXPECT_LT(Clock::now() - start, 5s);
  EXPECT_EQ(ctx.Err(), DeadlineExceeded);
  EXPECT_TRUE(Is(Errorf("download: %w", child.Err()), DeadlineExceeded));
}

// The timer waits for the earliest deadline: one that comes later but ends
// sooner still ends on time.
TEST(Context, AnEarlierDeadlineAddedLaterEndsFirst) {
  auto [late, cancelLate] = WithTimeout(Background(), 1h);
  auto [soon, cancelSoon] = WithTimeout(Background(), 50ms);
  auto start = Clock::now();
  EXPECT_EQ(Sleep(soon, 10s), DeadlineExceeded);
  EXPECT_LT(Clock::now() - start, 5s);
  EXPECT_FALSE(late.Err());
}

TEST(Context, CancelWakesASleeperAtOnce) {
  auto [ctx, cancel] = WithCancel(Background());
  std::thread t([c = cancel] {
    std::this_thread::sleep_for(20ms);
    c();
  });
  auto start = Clock::now();
  EXPECT_EQ(Sleep(ctx, 30s), Canceled);
  EXPECT_LT(Clock::now() - start, 5s);
  t.join();
}

TEST(OneSlotQueue, HoldsOneItemAndDropsTheRest) {
  OneSlotQueue<std::string> q;
  EXPECT_TRUE(q.Send("first"));
  EXPECT_FALSE(q.Send("second"));  // full: dropped, never blocks
  auto got = q.Receive(Background());
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, "first");
  EXPECT_FALSE(q.TryReceive());
}

TEST(OneSlotQueue, ReceiveWaitsForASendOrCancellation) {
  OneSlotQueue<bool> q;
  std::thread sender([&] {
    std::this_thread::sleep_for(20ms);
    q.Send(true);
  });
  auto got = q.Receive(Background());
  sender.join();
  ASSERT_TRUE(got);
  EXPECT_TRUE(*got);

  auto [ctx, cancel] = WithTimeout(Background(), 30ms);
  // Nothing sends any more, so only the 30ms deadline can end this wait.
  EXPECT_EQ(q.Receive(ctx).error(), DeadlineExceeded);
}

}  // namespace
}  // namespace hm
