/*
 * Checks the process and clock helpers, then the retry loop. RetryUntil is checked with a policy
 * whose wait callback records each wait instead of sleeping. The last test checks that the
 * process-wide lock retry policy is replaced only for the life of a TScopedLockRetryPolicy.
 */
#include <gtest/gtest.h>

#include <vector>

#include "platform/os/Process.h"
#include "platform/os/RetryPolicy.h"

namespace platform::os {
namespace {

TEST(OsServices, IdsNamesAndClock) {
  EXPECT_GT(CurrentThreadId(), 0u);
  EXPECT_GT(CurrentProcessId(), 0u);
  EXPECT_LE(ComputerName().size(), 15u);
  const uint64_t before = MonotonicMilliseconds();
  SleepMilliseconds(2);
  // A 2 ms sleep must show as at least 2 ms on the monotonic clock.
  EXPECT_GE(MonotonicMilliseconds() - before, 2u);
  EXPECT_FALSE(CurrentDirectory().empty());
  EXPECT_EQ(SystemTempPath().back(), '/');
}

TEST(OsServices, RetryPolicyCountsAttemptsAndWaits) {
  std::vector<uint32_t> waits;
  // The third member takes each wait in milliseconds, so the test can record the waits without
  // sleeping.
  TRetryPolicy policy{4, 7, [&](uint32_t ms) { waits.push_back(ms); }};
  int calls = 0;
  // The check only turns true after 10 calls, so all 4 attempts fail: RetryUntil returns false
  // after 4 calls, with 3 waits between them.
  EXPECT_FALSE(RetryUntil(policy, [&] { return ++calls > 10; }));
  EXPECT_EQ(calls, 4);
  EXPECT_EQ(waits, (std::vector<uint32_t>{7, 7, 7})) << "no wait after the last attempt";
  calls = 0;
  waits.clear();
  // Success on the second call stops the loop after one wait.
  EXPECT_TRUE(RetryUntil(policy, [&] { return ++calls == 2; }));
  EXPECT_EQ(waits.size(), 1u);
}

TEST(OsServices, LockRetryPolicyIsProcessWideAndScoped) {
  EXPECT_EQ(GetLockRetryPolicy().attempts, 32767u);
  EXPECT_EQ(GetLockRetryPolicy().waitMs, 3u);
  {
    // The old policy comes back when this object leaves its scope, as the check after the block
    // shows.
    TScopedLockRetryPolicy quick({2, 0, {}});
    EXPECT_EQ(GetLockRetryPolicy().attempts, 2u);
  }
  EXPECT_EQ(GetLockRetryPolicy().attempts, 32767u);
}

}  // namespace
}  // namespace platform::os
