// How long lock waits keep trying. Every wait for a byte-range lock (table,
// index and blob locks) runs through a policy so that tests can shorten the
// 32,767 x 3 ms of production to a few quick attempts.
#pragma once

#include <cstdint>
#include <functional>

namespace platform::os {

struct TRetryPolicy {
  // Attempts in all, the first included; 0 behaves as 1.
  uint32_t attempts = 32767;
  // Milliseconds between two attempts.
  uint32_t waitMs = 3;
  // How to wait; empty means SleepMilliseconds. Tests may count instead.
  std::function<void(uint32_t ms)> sleep;
};

// The policy in force for lock waits of this process (the default above until
// SetLockRetryPolicy changes it). Thread-safe.
TRetryPolicy GetLockRetryPolicy();
void SetLockRetryPolicy(TRetryPolicy policy);

// Installs a policy for the life of the object and restores the previous one.
class TScopedLockRetryPolicy {
 public:
  explicit TScopedLockRetryPolicy(TRetryPolicy policy);
  ~TScopedLockRetryPolicy();
  TScopedLockRetryPolicy(const TScopedLockRetryPolicy&) = delete;
  TScopedLockRetryPolicy& operator=(const TScopedLockRetryPolicy&) = delete;

 private:
  TRetryPolicy previous_;
};

// Calls `attempt` until it returns true or the policy's attempts are used up,
// waiting between attempts (never after the last). True when one succeeded.
bool RetryUntil(const TRetryPolicy& policy, const std::function<bool()>& attempt);

// The policy's wait between two attempts.
void WaitBetweenAttempts(const TRetryPolicy& policy);

}  // namespace platform::os
