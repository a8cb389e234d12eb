// Tables whose files were damaged: every read ends normally or with an
// engine error, never with a blank record passed off as data, an overflow
// or an endless walk.
#include <cstring>
#include <limits>

#include "db/engine/cursor/Filter.h"

#include "tests/db/engine/cursor/CursorFixture.h"

namespace ostrel::test {
namespace {

class DamagedTableTest : public CursorTest {
 protected:
  void SetUp() override {
    CursorTest::SetUp();
    OSTREL_LOCAL_ONLY("damages the table's files under its cursor");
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

// An index key naming no slot of the data file: record 0, or a number of
// 2^31 and more (negative when read as a signed number), is the same damage
// as a number just past the slots: a failed read in either direction, never
// a blank record passed off as found, also with a sound record beside it.
TEST_F(DamagedTableTest, AKeyNamingRecordZeroOrAHugeNumberIsAReadError) {
  std::vector<uint8_t> buffer(cursor_->GetRecordSize());
  cursor_->InitRecord(buffer.data());
  cursor_->SetFieldValue(1, buffer.data(), false, false, reinterpret_cast<const uint8_t*>("m"));
  cursor_->AppendRecord(buffer.data(), false);
  ASSERT_EQ(cursor_->GetRecordSlotCount(), 1u);
  for (uint32_t named : {2u, 0u, 0x80000000u, 0xFFFFFFFFu}) {
    SCOPED_TRACE(named);
    cursor_->InsertKey(Key("a").data(), named);
    cursor_->IncRecordCount();
    EXPECT_EQ(CodeOf([&] {
                cursor_->SetToBegin();
                cursor_->GetNextRecord(buffer.data());
              }),
              OSTREL_READERR);
    cursor_->SetToEnd();
    EXPECT_EQ(cursor_->GetPriorRecord(buffer.data()), 0) << "the sound record";
    EXPECT_EQ(cursor_->GetCurrentRecordNumber(), 1u);
    EXPECT_EQ(CodeOf([&] { cursor_->GetPriorRecord(buffer.data()); }), OSTREL_READERR);
    cursor_->DeleteKey(Key("a").data());
    cursor_->DecRecordCount();
  }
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

// Leaf links are outside input too: a leaf that links to itself, to an
// interior page, or past its neighbour (to a page that does not link back)
// is a corrupt index, whether walked step by step or by a filter's range
// scan; neither may loop or return another page's keys.
TEST_F(DamagedTableTest, DamagedLeafLinksAreACorruptIndexNeverAnEndlessWalk) {
  constexpr int kRecords = 600;
  std::vector<uint8_t> buffer(cursor_->GetRecordSize());
  for (int i = 0; i < kRecords; ++i) {
    cursor_->InitRecord(buffer.data());
    uint8_t value[32] = {};
    const std::string text = "key" + std::to_string(100000 + i);
    std::memcpy(value, text.data(), text.size());
    cursor_->SetTableFieldValue(1, buffer.data(), false, value);
    cursor_->AppendRecord(buffer.data(), false);
  }
  // The first three leaves of ByK, from the root down its first entries.
  TPage* root = nullptr;
  bool changed = false;
  ASSERT_TRUE(cursor_->GetRootPage(root, changed));
  ASSERT_FALSE(root->IsLeaf());
  const uint32_t rootNumber = root->PageNumber();
  TPage* first = nullptr;
  ASSERT_TRUE(cursor_->GetPage(root->GetEntryRef(1), first));
  cursor_->ReleasePage(root);
  ASSERT_TRUE(first->IsLeaf());
  TPage* second = nullptr;
  ASSERT_TRUE(cursor_->GetPage(first->NextPage(), second));
  const uint32_t third = second->NextPage();
  ASSERT_NE(third, 0u);
  cursor_->ReleasePage(second);
  const uint32_t sound = first->NextPage();

  const std::vector<std::pair<const char*, uint32_t>> links = {
      {"itself", first->PageNumber()}, {"the interior root", rootNumber}, {"past its neighbour", third}};
  for (const auto& [what, link] : links) {
    SCOPED_TRACE(what);
    first->SetNextPage(link);
    cursor_->SetToBegin();
    TEngineErrorCode code = OSTREL_NONE;
    int steps = 0;
    code = CodeOf([&] {
      while (steps++ < 2 * kRecords && cursor_->GetNextRecord(buffer.data()) == 0) {
      }
    });
    EXPECT_EQ(code, OSTREL_INDEXCORRUPT);
    EXPECT_LE(steps, kRecords);
    TFilter* filter = cursor_->AddFilter("K >= 'key'", {});
    EXPECT_EQ(CodeOf([&] { cursor_->ActivateFilter(filter); }), OSTREL_INDEXCORRUPT);
    cursor_->DropFilter(filter);
  }
  first->SetNextPage(sound);
  cursor_->ReleasePage(first);
  cursor_->SetToBegin();
  int count = 0;
  while (cursor_->GetNextRecord(buffer.data()) == 0) ++count;
  EXPECT_EQ(count, kRecords);
}

// Two leaves linked to each other both ways pass every link test: each is
// a leaf that links back. Stepping across the wrapped link would revisit
// keys for ever (forward) or hand out the other leaf's records (backward);
// the order of the keys across the link shows the damage.
TEST_F(DamagedTableTest, TwoLeavesLinkedInACycleAreACorruptIndex) {
  constexpr int kRecords = 600;
  std::vector<uint8_t> buffer(cursor_->GetRecordSize());
  for (int i = 0; i < kRecords; ++i) {
    cursor_->InitRecord(buffer.data());
    uint8_t value[32] = {};
    const std::string text = "key" + std::to_string(100000 + i);
    std::memcpy(value, text.data(), text.size());
    cursor_->SetTableFieldValue(1, buffer.data(), false, value);
    cursor_->AppendRecord(buffer.data(), false);
  }
  // The second and third leaves of ByK become a cycle: the third's next
  // link and the second's previous link name each other, so each link
  // followed inside the cycle is answered by a link back.
  TPage* root = nullptr;
  bool changed = false;
  ASSERT_TRUE(cursor_->GetRootPage(root, changed));
  TPage* first = nullptr;
  ASSERT_TRUE(cursor_->GetPage(root->GetEntryRef(1), first));
  cursor_->ReleasePage(root);
  TPage* second = nullptr;
  ASSERT_TRUE(cursor_->GetPage(first->NextPage(), second));
  TPage* third = nullptr;
  ASSERT_TRUE(cursor_->GetPage(second->NextPage(), third));
  const uint32_t soundNext = third->NextPage();
  const uint32_t soundPrev = second->PrevPage();
  ASSERT_NE(soundNext, 0u);
  third->SetNextPage(second->PageNumber());
  second->SetPrevPage(third->PageNumber());
  // Both walks start on the second leaf's first key, reached by a search.
  std::vector<uint8_t> start(second->GetKey(1), second->GetKey(1) + cursor_->IndexKeySize());
  const int toTheWrap = second->KeyCount() - 1 + third->KeyCount();

  // Forward: through the second and third leaves, then the wrap back.
  ASSERT_TRUE(cursor_->GotoKey(start.data(), false, false));
  int steps = 0;
  EXPECT_EQ(CodeOf([&] {
              while (steps < 2 * kRecords && cursor_->GetNextRecord(buffer.data()) == 0) ++steps;
            }),
            OSTREL_INDEXCORRUPT);
  EXPECT_EQ(steps, toTheWrap);
  // Backward: the second leaf's previous link names the third leaf, whose
  // keys all sort after it.
  ASSERT_TRUE(cursor_->GotoKey(start.data(), false, false));
  EXPECT_EQ(CodeOf([&] { cursor_->GetPriorRecord(buffer.data()); }), OSTREL_INDEXCORRUPT);
  // A range scan over the cycle.
  TFilter* filter = cursor_->AddFilter("K >= 'key'", {});
  EXPECT_EQ(CodeOf([&] { cursor_->ActivateFilter(filter); }), OSTREL_INDEXCORRUPT);
  cursor_->DropFilter(filter);

  third->SetNextPage(soundNext);
  second->SetPrevPage(soundPrev);
  for (TPage* page : {first, second, third}) cursor_->ReleasePage(page);
  cursor_->SetToEnd();
  int count = 0;
  while (cursor_->GetPriorRecord(buffer.data()) == 0) ++count;
  EXPECT_EQ(count, kRecords);
}

}  // namespace
}  // namespace ostrel::test
