// Where a cursor stands after a resynchronisation kept its crack, what
// SetToRecNo answers on an empty cursor, and what a cursor reports after
// another cursor of the process deleted its record.
#include "tests/db/engine/navigation/NavigationFixture.h"

namespace ostrel::navtest {
namespace {

// Items: ID integer (primary, unique), five rows with IDs 20, 30, 40, 50, 60.
class CrackTest : public NavigationTest {
 protected:
  void SetUp() override {
    NavigationTest::SetUp();
    TTableDefinition definition = Definition({Field("ID", fldInteger)});
    definition.Indexes[0] = IndexOn(definition, "", {1}, true);
    CreateTable("Items", definition);
    auto cursor = OpenForFill("Items");
    for (int id : {20, 30, 40, 50, 60}) Append(*cursor, [&](uint8_t* image) { PutInt(*cursor, image, 1, id); });
    Flush(*cursor);
    cursor->CloseCursor();
  }
  void TearDown() override {
    cursor_.reset();
    NavigationTest::TearDown();
  }
  std::vector<uint8_t> KeyOf(int32_t id) {
    std::vector<uint8_t> record(cursor_->GetRecordSize(), 0);
    PutInt(*cursor_, record.data(), 1, id);
    std::vector<uint8_t> key(kMaxKeySize, 0);
    cursor_->BuildKey(record.data(), key.data());
    return key;
  }
  int32_t IdOf(const std::vector<uint8_t>& buffer) {
    bool isNull = false;
    int32_t id = 0;
    cursor_->GetTableFieldValue(1, buffer.data(), isNull, reinterpret_cast<uint8_t*>(&id));
    return id;
  }
  // Another cursor of this process appends a row.
  void AddThroughAnother(int32_t id) {
    auto other = Open("Items");
    std::vector<uint8_t> buffer(other->GetRecordSize());
    other->InitRecord(buffer.data());
    PutInt(*other, buffer.data(), 1, id);
    other->AppendRecord(buffer.data(), false);
  }
  std::unique_ptr<TDataCursor> cursor_;
};

// A crack is kept next to the key found again: from BOF a step back, and
// forward again when that step found a key; EOF the mirror. The cursor
// still names the found key, so a prior read from such a BOF returns a key
// that came in before it and a next read from such an EOF one that came in
// after it, while a next read from BOF still starts at the first record and
// a prior read from EOF at the last.
TEST_F(CrackTest, AResynchronisationKeepsTheCrackNextToTheKeyFoundAgain) {
  OSTREL_LOCAL_ONLY("selects an order by number, which only a local cursor does");
  struct TCase {
    const char* what;
    bool bof;
    int32_t added;
    int32_t recNo;    // the ordinal the crack names afterwards
    int32_t nextId;   // the next read from there (0: EOF)
    int32_t priorId;  // the prior read from there (0: BOF)
  };
  // The rows accumulate: 20..60, then 10, 70, 80 and 5 come in.
  for (const TCase& c : {TCase{"BOF, a key comes in before the first", true, 10, 2, 10, 10},
                         TCase{"BOF, a key comes in at the end", true, 70, 1, 10, 0},
                         TCase{"EOF, a key comes in after the last", false, 80, 7, 80, 80},
                         TCase{"EOF, a key comes in at the start", false, 5, 9, 0, 80}}) {
    SCOPED_TRACE(c.what);
    // Three cursors at the same crack: one asked where it stands, one reads
    // on, one reads back.
    std::vector<std::unique_ptr<TDataCursor>> cursors;
    for (int i = 0; i < 3; ++i) {
      cursors.push_back(Open("Items"));
      cursors.back()->SetIndexNo(0);
      if (c.bof) {
        cursors.back()->SetToBegin();
      } else {
        cursors.back()->SetToEnd();
      }
    }
    cursor_ = Open("Items");
    AddThroughAnother(c.added);
    EXPECT_EQ(cursors[0]->Bof(), c.bof);
    EXPECT_EQ(cursors[0]->Eof(), !c.bof);
    EXPECT_EQ(cursors[0]->GetRecNo(), c.recNo);
    std::vector<uint8_t> buffer(cursor_->GetRecordSize());
    const uint16_t next = cursors[1]->GetNextRecord(buffer.data());
    EXPECT_EQ(next, c.nextId == 0 ? OSTREL_EOF : OSTREL_NONE);
    if (next == OSTREL_NONE) {
      EXPECT_EQ(IdOf(buffer), c.nextId);
    }
    const uint16_t prior = cursors[2]->GetPriorRecord(buffer.data());
    EXPECT_EQ(prior, c.priorId == 0 ? OSTREL_BOF : OSTREL_NONE);
    if (prior == OSTREL_NONE) {
      EXPECT_EQ(IdOf(buffer), c.priorId);
    }
  }
}

// In natural order a bookmark names a record: with the restore flag the
// cursor goes to that record and keeps its crack next to it, as in index
// order; without it, it stands on the record.
TEST_F(CrackTest, ANaturalOrderBookmarkGoesToItsRecordAndKeepsTheCrack) {
  OSTREL_LOCAL_ONLY("selects an order by number, which only a local cursor does");
  cursor_ = Open("Items");
  cursor_->SetIndexNo(kNaturalOrder);
  std::vector<uint8_t> bookmark;
  ASSERT_TRUE(cursor_->SetToRecNo(3));
  cursor_->GetBookmark(bookmark);  // record 3
  std::vector<uint8_t> buffer(cursor_->GetRecordSize());
  for (const bool bof : {true, false}) {
    SCOPED_TRACE(bof ? "from BOF" : "from EOF");
    if (bof) {
      cursor_->SetToBegin();
    } else {
      cursor_->SetToEnd();
    }
    EXPECT_TRUE(cursor_->SetToBookmark(bookmark, true, false));
    EXPECT_EQ(cursor_->Bof(), bof);
    EXPECT_EQ(cursor_->Eof(), !bof);
    EXPECT_EQ(cursor_->GetRecNo(), 3);
    EXPECT_EQ(cursor_->GetCurrentRecordNumber(), 3u);
    // The crack sits next to record 3: a read back from BOF finds record 2,
    // a read on from EOF record 4.
    EXPECT_EQ(bof ? cursor_->GetPriorRecord(buffer.data()) : cursor_->GetNextRecord(buffer.data()), OSTREL_NONE);
    EXPECT_EQ(IdOf(buffer), bof ? 30 : 50);
    cursor_->SetToBegin();
    EXPECT_TRUE(cursor_->SetToBookmark(bookmark, false, false));
    EXPECT_FALSE(cursor_->Bof() || cursor_->Eof());
    EXPECT_EQ(cursor_->GetCurrentRecordNumber(), 3u);
  }
}

// Ordinal 0 is no record, and an empty cursor stands on none: SetToRecNo
// answers false in both orders.
TEST_F(CrackTest, SetToRecNoOnNoRecordIsFalseInBothOrders) {
  OSTREL_LOCAL_ONLY("selects an order by number, which only a local cursor does");
  TTableDefinition definition = Definition({Field("ID", fldInteger)});
  definition.Indexes[0] = IndexOn(definition, "", {1}, true);
  CreateTable("Empty", definition);
  auto empty = Open("Empty");
  cursor_ = Open("Items");
  for (const uint8_t order : {uint8_t{0}, kNaturalOrder}) {
    SCOPED_TRACE(order == 0 ? "index order" : "natural order");
    empty->SetIndexNo(order);
    cursor_->SetIndexNo(order);
    for (const int32_t n : {0, 1}) {
      EXPECT_FALSE(empty->SetToRecNo(n)) << n;
      EXPECT_TRUE(empty->Bof() && empty->Eof());
      EXPECT_EQ(empty->GetRecNo(), 0);
    }
    EXPECT_FALSE(cursor_->SetToRecNo(0));
    EXPECT_TRUE(cursor_->SetToRecNo(5));
    EXPECT_FALSE(cursor_->SetToRecNo(6));
  }
}

// Another cursor of this process deletes the record a cursor stands on:
// asked afterwards, the cursor answers for where it stands now (the next
// record, or nothing), not for the record that is gone.
TEST_F(CrackTest, PositionAnswersFollowAnotherCursorsDelete) {
  OSTREL_LOCAL_ONLY("selects an order by number, which only a local cursor does");
  for (const uint8_t order : {uint8_t{0}, kNaturalOrder}) {
    SCOPED_TRACE(order == 0 ? "index order" : "natural order");
    cursor_ = Open("Items");
    cursor_->SetIndexNo(order);
    auto other = Open("Items");
    other->SetIndexNo(order);
    std::vector<uint8_t> buffer(cursor_->GetRecordSize());
    ASSERT_TRUE(cursor_->SetToRecNo(2));
    const uint32_t second = cursor_->GetCurrentRecordNumber();
    ASSERT_TRUE(other->SetToRecNo(2));
    ASSERT_EQ(other->GetCurRecord(buffer.data(), false), OSTREL_NONE);
    other->DeleteRecord(buffer.data(), false);
    EXPECT_NE(cursor_->GetCurrentRecordNumber(), second);
    EXPECT_EQ(cursor_->GetRecNo(), 2);
    EXPECT_FALSE(cursor_->Bof() || cursor_->Eof());
    ASSERT_EQ(cursor_->GetCurRecord(buffer.data(), false), OSTREL_NONE);
    EXPECT_EQ(LoadValue<uint32_t>(&buffer[1]), cursor_->GetCurrentRecordNumber());
    // Put the row back for the next order.
    cursor_.reset();
    other.reset();
    cursor_ = Open("Items");
    cursor_->InitRecord(buffer.data());
    PutInt(*cursor_, buffer.data(), 1, 30);
    cursor_->AppendRecord(buffer.data(), false);
  }
}

}  // namespace
}  // namespace ostrel::navtest
