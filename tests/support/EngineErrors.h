// One way for every test to ask which engine error a call raised.
//
//   EXPECT_EQ(EngineErrorCodeOf([&] { cursor.SetIndexName("x"); }), OSTREL_INVALIDINDEXNAME);
//   EXPECT_THAT([&] { cursor.AppendRecord(r, true); }, RaisesEngineError(OSTREL_KEYVIOL));
//   auto e = ExpectEngineError([&] { ... });  // the whole error, for its context texts
//
// Only EOstrelEngineError is caught: any other exception reaches the test.
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <optional>

#include "db/base/EngineErrors.h"

namespace mavrel::test {

// The engine error `action` raised; nothing when it raised none.
inline std::optional<ostrel::EOstrelEngineError> CatchEngineError(const std::function<void()>& action) {
  try {
    action();
  } catch (const ostrel::EOstrelEngineError& e) {
    return e;
  }
  return std::nullopt;
}

// The code of the engine error `action` raised; OSTREL_NONE when none.
inline ostrel::TEngineErrorCode EngineErrorCodeOf(const std::function<void()>& action) {
  const auto e = CatchEngineError(action);
  return e ? e->ErrorCode : ostrel::OSTREL_NONE;
}

// The engine error `action` raised, with a test failure (and an empty
// error) when it raised none.
inline ostrel::EOstrelEngineError ExpectEngineError(const std::function<void()>& action) {
  if (auto e = CatchEngineError(action)) return *e;
  ADD_FAILURE() << "no engine error was raised";
  return ostrel::EOstrelEngineError(ostrel::TEngineErrorInfo{});
}

// Matches a callable that raises the engine error `code`.
MATCHER_P(RaisesEngineError, code, "raises engine error " + ::testing::PrintToString(code)) {
  const auto e = CatchEngineError(arg);
  if (!e) {
    *result_listener << "raised nothing";
    return false;
  }
  *result_listener << "raised " << e->ErrorCode << " (" << e->what() << ")";
  return e->ErrorCode == static_cast<ostrel::TEngineErrorCode>(code);
}

}  // namespace mavrel::test
