/*
 * Thin wrappers over Linux process, clock and path calls; the ones returning strings store errno
 * through SetLastOsError and return empty on failure. A counter raised in each forked child by a
 * pthread_atfork handler tells descriptors opened here from inherited ones.
 */
#include "platform/os/Process.h"

#include <limits.h>
#include <pthread.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>

#include "platform/os/LastError.h"

namespace platform::os {
namespace {

std::atomic<uint32_t> forkGeneration{0};

// Runs in the child of every fork; an atomic add is all it may safely do.
void CountFork() {
  forkGeneration.fetch_add(1, std::memory_order_relaxed);
}

}  // namespace

uint32_t ForkGeneration() {
  // Counting starts with the first question: nothing opened before it can
  // have been inherited unnoticed, since every open asks.
  static const bool counting = ::pthread_atfork(nullptr, nullptr, CountFork) == 0;
  (void)counting;
  return forkGeneration.load(std::memory_order_relaxed);
}

uint32_t CurrentThreadId() {
  return static_cast<uint32_t>(::gettid());
}

uint32_t CurrentProcessId() {
  return static_cast<uint32_t>(::getpid());
}

std::string ComputerName() {
  char name[HOST_NAME_MAX + 1] = {};
  // One byte less than the zero-filled buffer is passed, so a truncated name still ends with a
  // terminator.
  if (::gethostname(name, sizeof name - 1) != 0) {
    SetLastOsError(errno);
    return {};
  }
  std::string result(name);
  if (result.size() > 15) result.resize(15);
  return result;
}

uint64_t MonotonicMilliseconds() {
  timespec ts{};
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  // Example: 5 s and 250,000,000 ns give 5,250 ms; sub-millisecond parts are dropped.
  return static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
}

void SleepMilliseconds(uint32_t ms) {
  // Example: 2,500 ms becomes 2 s and 500,000,000 ns. nanosleep writes the remaining time back
  // into left, so after a signal only the rest is slept.
  timespec left{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
  while (::nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

std::string CurrentDirectory() {
  char buffer[PATH_MAX];
  if (::getcwd(buffer, sizeof buffer) == nullptr) {
    SetLastOsError(errno);
    return {};
  }
  return buffer;
}

std::string SystemTempPath() {
  std::string path = "/tmp";
  if (const char* env = std::getenv("TMPDIR"); env != nullptr && env[0] == '/') {
    struct stat st {};
    if (::stat(env, &st) == 0 && S_ISDIR(st.st_mode)) path = env;
  }
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  // Trailing slashes were trimmed first, so "/tmp///" becomes "/tmp/" and "/" stays as it is.
  if (path.back() != '/') path += '/';
  return path;
}

}  // namespace platform::os
