/*
 * Holds one process-wide retry policy behind a mutex, read and replaced as whole copies, and runs
 * attempt loops against a given policy. The scoped class saves the current policy at construction
 * and puts it back at destruction.
 */
#include "platform/os/RetryPolicy.h"

#include <mutex>

#include "platform/os/Process.h"

namespace platform::os {
namespace {
std::mutex& PolicyMutex() {
  static std::mutex mutex;
  return mutex;
}
TRetryPolicy& Policy() {
  static TRetryPolicy policy;
  return policy;
}
}  // namespace

TRetryPolicy GetLockRetryPolicy() {
  std::lock_guard lock(PolicyMutex());
  return Policy();
}

void SetLockRetryPolicy(TRetryPolicy policy) {
  std::lock_guard lock(PolicyMutex());
  Policy() = std::move(policy);
}

TScopedLockRetryPolicy::TScopedLockRetryPolicy(TRetryPolicy policy) : previous_(GetLockRetryPolicy()) {
  SetLockRetryPolicy(std::move(policy));
}

TScopedLockRetryPolicy::~TScopedLockRetryPolicy() {
  SetLockRetryPolicy(std::move(previous_));
}

bool RetryUntil(const TRetryPolicy& policy, const std::function<bool()>& attempt) {
  const uint32_t attempts = policy.attempts == 0 ? 1 : policy.attempts;
  for (uint32_t i = 1;; ++i) {
    if (attempt()) return true;
    // With 3 attempts the sequence is attempt, wait, attempt, wait, attempt, then false; no wait
    // follows the last.
    if (i >= attempts) return false;
    WaitBetweenAttempts(policy);
  }
}

void WaitBetweenAttempts(const TRetryPolicy& policy) {
  if (policy.sleep) {
    policy.sleep(policy.waitMs);
  } else {
    SleepMilliseconds(policy.waitMs);
  }
}

}  // namespace platform::os
