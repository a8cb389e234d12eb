// Tables whose files were damaged: every read ends normally or with an
// engine error, never with a blank record passed off as data, an overflow
// or an endless walk.
#include <cstring>
#include <limits>


#include "tests/db/engine/cursor/CursorFixture.h"

namespace ostrel::test {
namespace {

class DamagedTableTest : public CursorTest {
 protected:
  void SetUp() override {
    CursorTest::SetUp();
    CreateTable("Keys", Definition({Field("K", fldString, 20)}));
    cursor_ = Cursor("Keys", true);
    cursor_->OpenCursor();
    cursor_->AddSecondaryIndex(IndexOn("ByK", {1}, true));
    cursor_->SetIndexName("ByK");
  }
  void TearDown() override {
    if (cursor_ != nullptr) cursor_->SharedTable().DiscardBuffers(false, true);  // unwritten
    cursor_.reset();
    CursorTest::TearDown();
  }
  std::vector<uint8_t> Key(const std::string& text) const {
    std::vector<uint8_t> key(cursor_->IndexKeySize(), 0);
    key[0] = 1;
    std::copy(text.begin(), text.end(), key.begin() + 1);
    return key;
  }
  std::unique_ptr<TDataCursor> cursor_;
};

// An index key naming a record past the data file's slots: reading it is a
// failed read, not an empty record reported as found.
TEST_F(DamagedTableTest, AKeyNamingARecordPastTheDataFileIsAReadError) {
  cursor_->InsertKey(Key("a").data(), 7);
  cursor_->IncRecordCount();
  ASSERT_EQ(cursor_->GetRecordSlotCount(), 0u);
  std::vector<uint8_t> buffer(cursor_->GetRecordSize());
  EXPECT_EQ(CodeOf([&] {
              cursor_->SetToBegin();
              cursor_->GetNextRecord(buffer.data());
            }),
            OSTREL_READERR);
}

// A header claiming (nearly) 2^31 records: the positions of the last
// record are computed without overflow, in natural order and in key order.
TEST_F(DamagedTableTest, AHugeRecordCountInTheHeaderDoesNotOverflowPositions) {
  for (uint32_t claimed : {0x7FFFFFFFu, 0x7FFFFFFEu}) {
    cursor_->IndexFileObject().SetRecordCount(claimed);
    std::vector<uint8_t> buffer(cursor_->GetRecordSize());
    for (uint8_t order : {kNaturalOrder, uint8_t{1}}) {
      cursor_->SetIndexNo(order);
      cursor_->SetToEnd();
      uint16_t code = 0;
      EXPECT_NO_THROW(code = cursor_->GetPriorRecord(buffer.data())) << claimed << " order " << int{order};
      EXPECT_NE(code, 0) << "no record to find";
      cursor_->SetToBegin();
      EXPECT_NE(cursor_->GetNextRecord(buffer.data()), 0);
    }
  }
}

}  // namespace
}  // namespace ostrel::test
