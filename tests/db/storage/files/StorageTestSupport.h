// Shared helpers of the file-layer tests.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "db/base/EngineErrors.h"
#include "tests/platform/os/TestDir.h"

namespace ostrel::testing {

// A fresh folder per test, removed afterwards.
class TTestDir : public ::platform::os::testing::TTestDir {
 public:
  TTestDir() : ::platform::os::testing::TTestDir("ostrel-files") {}
};

// The engine error `action` raised, with a failure when it raised none.
inline EOstrelEngineError Raised(const std::function<void()>& action) {
  try {
    action();
  } catch (const EOstrelEngineError& e) {
    return e;
  }
  ADD_FAILURE() << "no engine error was raised";
  return EOstrelEngineError(TEngineErrorInfo{});
}

// Runs `body` in a forked child and returns its exit code.
inline int InChild(const std::function<int()>& body) {
  const pid_t pid = ::fork();
  if (pid == 0) ::_exit(body());
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 99;
}

// Distinct names per test for memory files (the registry is process-wide).
inline std::string MemoryName(const std::string& name) {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  return std::string("mem:") + info->test_suite_name() + "." + info->name() + "/" + name;
}

}  // namespace ostrel::testing
