/*
 * Checks the context rules. Cancellation flows down to children but never up. Deadlines end
 * contexts with ErrDeadlineExceeded and are clipped by a parent's earlier deadline. Contexts
 * derived from ended parents start ended. OnDone callbacks fire once unless their registration was
 * dropped or replaced.
 */
#include "pkg/base/context.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

using namespace std::chrono_literals;
using base::Context;

TEST(Context, CancelEndsContextAndChildrenButNotParent) {
  auto [parent, cancelParent] = Context::WithCancel(Context::Background());
  auto [child, cancelChild] = Context::WithCancel(parent);
  auto [grandchild, cancelGrandchild] = Context::WithTimeout(child, 1h);

  cancelChild();
  EXPECT_TRUE(child.Done());
  EXPECT_TRUE(grandchild.Done());
  // The grandchild ends with its parent's reason, not with its own one-hour deadline, which has
  // not passed.
  EXPECT_TRUE(base::Is(grandchild.Err(), base::ErrCanceled));
  EXPECT_FALSE(parent.Done());
  EXPECT_FALSE(parent.Err());
  cancelChild();  // again: no effect
  EXPECT_TRUE(base::Is(child.Err(), base::ErrCanceled));
  cancelParent();
  cancelGrandchild();
}

TEST(Context, DeadlineEndsWithDeadlineExceeded) {
  auto [ctx, cancel] = Context::WithTimeout(Context::Background(), 50ms);
  EXPECT_FALSE(ctx.Done());
  auto start = std::chrono::steady_clock::now();
  ctx.Wait();
  // The 2s bound only shows that the 50ms deadline ended the wait, with room for a slow scheduler.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
  EXPECT_TRUE(base::Is(ctx.Err(), base::ErrDeadlineExceeded));
  cancel();  // cancelling afterwards keeps the first reason
  EXPECT_TRUE(base::Is(ctx.Err(), base::ErrDeadlineExceeded));
}

TEST(Context, ChildInheritsEarlierParentDeadline) {
  auto [parent, c1] = Context::WithTimeout(Context::Background(), 50ms);
  auto [child, c2] = Context::WithTimeout(parent, 1h);
  ASSERT_TRUE(child.Deadline());
  // The child's one-hour timeout is replaced by the parent's earlier 50ms deadline.
  EXPECT_EQ(*child.Deadline(), *parent.Deadline());
  child.Wait();
  EXPECT_TRUE(base::Is(child.Err(), base::ErrDeadlineExceeded));
  c1();
  c2();
}

TEST(Context, DerivedFromEndedParentIsEndedAtOnce) {
  auto [parent, cancel] = Context::WithCancel(Context::Background());
  cancel();
  auto [child, c2] = Context::WithCancel(parent);
  EXPECT_TRUE(child.Done());
  EXPECT_TRUE(base::Is(child.Err(), base::ErrCanceled));
  // A negative timeout puts the deadline in the past, so derive ends the context before returning
  // it.
  auto [expired, c3] = Context::WithTimeout(Context::Background(), -1s);
  EXPECT_TRUE(base::Is(expired.Err(), base::ErrDeadlineExceeded));
  c2();
  c3();
}

TEST(Context, SleepAndCallbacksObserveCancellationFromAnotherThread) {
  auto [ctx, cancel] = Context::WithCancel(Context::Background());
  std::atomic<int> calls{0};
  auto reg = ctx.OnDone([&] { ++calls; });
  {
    auto dropped = ctx.OnDone([&] { calls += 100; });
  }  // unregistered when dropped
  std::thread t([c = cancel] {
    std::this_thread::sleep_for(50ms);
    c();
  });
  auto start = std::chrono::steady_clock::now();
  base::Error err = base::Sleep(ctx, 1h);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
  EXPECT_TRUE(base::Is(err, base::ErrCanceled));
  t.join();
  // Only the kept registration ran; the dropped one's +100 callback had been erased.
  EXPECT_EQ(calls.load(), 1);
  // A callback registered after the end runs at once.
  auto late = ctx.OnDone([&] { ++calls; });
  EXPECT_EQ(calls.load(), 2);
  EXPECT_FALSE(base::Sleep(Context::Background(), 1ms));
}

TEST(Context, ReassignedRegistrationUnregistersAndLeavesParentAlone) {
  auto [ctx, cancel] = Context::WithCancel(Context::Background());
  int calls = 0;
  base::DoneRegistration reg = ctx.OnDone([&] { calls += 100; });
  // Assigning over reg unregisters the +100 callback, so only the new one runs when cancel is
  // called.
  reg = ctx.OnDone([&] { ++calls; });
  cancel();
  EXPECT_EQ(calls, 1);
  EXPECT_FALSE(Context::Background().Done());
}

}  // namespace
