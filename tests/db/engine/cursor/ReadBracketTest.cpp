// The debug check of the read brackets: the table read lock is taken only
// inside a bracket that gives it back, so no engine call returns holding it.
#include "db/engine/cursor/CursorReadScope.h"

#include "tests/db/engine/cursor/CursorFixture.h"

namespace ostrel::test {
namespace {

class ReadBracketTest : public CursorTest {
 protected:
  void SetUp() override {
    CursorTest::SetUp();
    OSTREL_LOCAL_ONLY("the read brackets are the local cursor's (the server's cursors keep their own)");
    CreateTable("Names", NamesDefinition());
    cursor_ = Cursor("Names");
    cursor_->OpenCursor();
  }
  void TearDown() override {
    cursor_.reset();
    CursorTest::TearDown();
  }
  std::unique_ptr<TDataCursor> cursor_;
};

TEST_F(ReadBracketTest, ALockTakenInsideABracketIsGivenBackAtItsEnd) {
  for (const bool strict : {false, true}) {
    session_->SetStrictChangeDetection(strict);
    {
      const TReadScope scope(*cursor_);
      cursor_->LockTableForRead();
      EXPECT_TRUE(cursor_->HoldsReadLock());
    }
    EXPECT_FALSE(cursor_->HoldsReadLock());
    EXPECT_FALSE(cursor_->SharedTable().ReadLockHeld());
  }
}

#ifndef NDEBUG
// A lock taken with no bracket open would outlive the call that took it:
// debug builds stop right there, where the path that leaks it is known.
TEST_F(ReadBracketTest, ALockTakenOutsideEveryBracketStopsADebugBuild) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(cursor_->LockTableForRead(), "read lock was taken outside a read bracket");
}
#endif

}  // namespace
}  // namespace ostrel::test
