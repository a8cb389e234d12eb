// Shared helpers of the file-layer tests.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "db/base/EngineErrors.h"
#include "tests/platform/os/TestDir.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/EngineErrors.h"

namespace ostrel::testing {

// A fresh folder per test, removed afterwards.
class TTestDir : public ::platform::os::testing::TTestDir {
 public:
  TTestDir() : ::platform::os::testing::TTestDir("ostrel-files") {}
};

// The engine error `action` raised, with a failure when it raised none.
inline EOstrelEngineError Raised(const std::function<void()>& action) {
  return mavrel::test::ExpectEngineError(action);
}

// Forked second processes of the file-layer tests.
using mavrel::test::RunInChild;

// Distinct names per test for memory files (the registry is process-wide).
inline std::string MemoryName(const std::string& name) {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  return std::string("mem:") + info->test_suite_name() + "." + info->name() + "/" + name;
}

}  // namespace ostrel::testing
