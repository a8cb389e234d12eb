// The edge cases of positioning, searches, ranges and reads: empty tables,
// natural order over deleted slots, moves past the ends, whole and partial
// keys, range ends.
#include <functional>
#include <iterator>
#include <set>

#include "tests/db/engine/navigation/NavigationFixture.h"
#include "tests/support/ChildProcess.h"

namespace ostrel::navtest {
namespace {

// Names: ID integer (primary), Name string(20), Age smallint; secondary
// indexes ByName (duplicates), ByNameAge (unique, two fields), ByAgeDown
// (descending, duplicates).
class NamesTest : public NavigationTest {
 protected:
  void Make(const std::vector<std::pair<std::string, int16_t>>& rows,
            const std::vector<uint32_t>& deleted = {}) {
    TTableDefinition definition =
        Definition({Field("ID", fldInteger), Field("Name", fldString, 20), Field("Age", fldSmallInt)});
    definition.Indexes[0] = IndexOn(definition, "", {1}, true);
    definition.Indexes.push_back(IndexOn(definition, "ByName", {2}, false));
    definition.Indexes.push_back(IndexOn(definition, "ByNameAge", {2, 3}, true));
    definition.Indexes.push_back(IndexOn(definition, "ByAgeDown", {3}, false, true));
    CreateTable("Names", definition);
    auto cursor = OpenForFill("Names");
    int id = 0;
    for (const auto& [name, age] : rows) {
      ++id;
      Append(*cursor, [&](uint8_t* image) {
        PutInt(*cursor, image, 1, id);
        PutText(*cursor, image, 2, name);
        cursor->SetTableFieldValue(3, image, false, reinterpret_cast<const uint8_t*>(&age));
      });
    }
    for (uint32_t n : deleted) Delete(*cursor, n);
    Flush(*cursor);
    cursor->CloseCursor();
  }
  std::vector<uint8_t> Record(TDataCursor& cursor, const std::string& name, int16_t age = 0) {
    std::vector<uint8_t> record(cursor.GetRecordSize(), 0);
    PutText(cursor, record.data(), 2, name);
    cursor.SetTableFieldValue(3, record.data(), false, reinterpret_cast<const uint8_t*>(&age));
    return record;
  }
  // Record numbers met reading forward from the start.
  static std::vector<uint32_t> ReadAll(TDataCursor& cursor) {
    std::vector<uint8_t> buffer(cursor.GetRecordSize());
    std::vector<uint32_t> seen;
    cursor.SetToBegin();
    while (cursor.GetNextRecord(buffer.data()) == OSTREL_NONE)
      seen.push_back(LoadValue<uint32_t>(&buffer[1]));
    return seen;
  }
};

TEST_F(NamesTest, AnEmptyTableHasNoCurrentRecordInEitherOrder) {
  Make({});
  auto cursor = Open("Names");
  for (const char* index : {"", "ByName"}) {
    SCOPED_TRACE(index);
    cursor->SetIndexName(index);
    cursor->SetToBegin();
    EXPECT_TRUE(cursor->Bof() && cursor->Eof());
    EXPECT_EQ(cursor->GetRecNo(), 0);
    EXPECT_EQ(cursor->GetRecordCount(), 0);
    std::vector<uint8_t> buffer(cursor->GetRecordSize(), 0xAB);
    EXPECT_EQ(cursor->CloneCurRecord(buffer.data()), OSTREL_NOCURRREC);
    EXPECT_EQ(buffer[0], 0xAB);  // untouched
    EXPECT_EQ(cursor->GetNextRecord(buffer.data()), OSTREL_EOF);
    EXPECT_EQ(cursor->GetPriorRecord(buffer.data()), OSTREL_BOF);
    EXPECT_EQ(cursor->GetCurRecord(buffer.data(), false), OSTREL_NOCURRREC);
    EXPECT_EQ(buffer[0], 0);  // cleared
    EXPECT_FALSE(cursor->FindKey(false, Record(*cursor, "A").data(), nullptr, 0, true, 0));
  }
}

TEST_F(NamesTest, NaturalOrderSkipsDeletedSlots) {
  OSTREL_LOCAL_ONLY("selects an order by number, which only a local cursor does");
  std::vector<std::pair<std::string, int16_t>> rows;
  for (int i = 1; i <= 10; ++i) rows.emplace_back(std::string("N").append(std::to_string(i)), static_cast<int16_t>(i));
  Make(rows, {3, 7});
  auto cursor = Open("Names");
  cursor->SetIndexNo(kNaturalOrder);
  EXPECT_EQ(cursor->GetRecordCount(), 8);
  EXPECT_EQ(ReadAll(*cursor), (std::vector<uint32_t>{1, 2, 4, 5, 6, 8, 9, 10}));

  struct TCase {
    int32_t recNo;
    bool landed;
    uint32_t record;
    bool bof, eof;
  };
  // Natural order: 0 stands on the first record, past the count on the last with EOF.
  for (const TCase& c :
       {TCase{0, false, 1, false, false}, TCase{3, true, 4, false, false}, TCase{6, true, 8, false, false},
        TCase{8, true, 10, false, false}, TCase{9, false, 10, false, true}}) {
    SCOPED_TRACE(c.recNo);
    EXPECT_EQ(cursor->SetToRecNo(c.recNo), c.landed);
    EXPECT_EQ(cursor->GetCurrentRecordNumber(), c.record);
    EXPECT_EQ(cursor->Bof(), c.bof);
    EXPECT_EQ(cursor->Eof(), c.eof);
  }
  // A record number snaps to the next visited one; ordinals count visited records.
  cursor->SetToRecordNumber(7);
  EXPECT_EQ(cursor->GetCurrentRecordNumber(), 8u);
  EXPECT_EQ(cursor->GetRecNo(), 6);
  cursor->SetToRecordNumber(99);
  EXPECT_EQ(cursor->GetCurrentRecordNumber(), 10u);
  // Moving past the end stays on the last record with EOF; the prior read
  // from there returns that last record again.
  cursor->SetToRecNo(7);
  cursor->MoveBy(3);
  EXPECT_EQ(cursor->GetCurrentRecordNumber(), 10u);
  EXPECT_TRUE(cursor->Eof());
  EXPECT_FALSE(cursor->Bof());
  std::vector<uint8_t> buffer(cursor->GetRecordSize());
  EXPECT_EQ(cursor->GetPriorRecord(buffer.data()), OSTREL_NONE);
  EXPECT_EQ(LoadValue<uint32_t>(&buffer[1]), 10u);
  cursor->MoveBy(-100);
  EXPECT_EQ(cursor->GetCurrentRecordNumber(), 1u);
  EXPECT_TRUE(cursor->Bof());
  // Bookmarks in natural order are record numbers.
  uint8_t a[4], b[4];
  StoreValue<int32_t>(a, 7);
  StoreValue<int32_t>(b, 12);
  EXPECT_EQ(cursor->CompareBookmarks(a, b), -1);
  EXPECT_EQ(cursor->CompareBookmarks(b, a), 1);
}

TEST_F(NamesTest, IndexOrderRecordNumbersAndBlocks) {
  Make({{"Cy", 30}, {"Al", 20}, {"Bo", 25}, {"Di", 40}, {"Ed", 50}, {"Fa", 60}});
  auto cursor = Open("Names");
  cursor->SetIndexName("ByName");
  cursor->SetToBegin();
  EXPECT_TRUE(cursor->Bof());
  EXPECT_FALSE(cursor->Eof());
  EXPECT_EQ(cursor->GetRecNo(), 1);
  EXPECT_EQ(cursor->GetCurrentRecordNumber(), 2u);  // "Al"

  EXPECT_FALSE(cursor->SetToRecNo(0));
  EXPECT_TRUE(cursor->Bof());
  EXPECT_TRUE(cursor->SetToRecNo(6));
  EXPECT_EQ(cursor->GetCurrentRecordNumber(), 6u);
  EXPECT_FALSE(cursor->SetToRecNo(7));
  EXPECT_TRUE(cursor->Eof());

  // Ten asked, four left after the second.
  cursor->SetToRecNo(2);
  int32_t count = 10;
  std::vector<uint8_t> block(static_cast<size_t>(count) * cursor->GetRecordSize());
  EXPECT_EQ(cursor->ReadRecordBlock(count, block.data()), OSTREL_EOF);
  EXPECT_EQ(count, 4);
  EXPECT_EQ(LoadValue<uint32_t>(&block[1]), 1u);  // "Cy"
  EXPECT_EQ(LoadValue<uint32_t>(&block[3u * cursor->GetRecordSize() + 1]), 6u);
}

TEST_F(NamesTest, WholeAndPartialKeySearches) {
  OSTREL_LOCAL_ONLY("selects an order by number, which only a local cursor does");
  Make({{"Bob", 30}, {"Ann", 20}, {"Bob", 25}, {"Carl", 40}, {"Bea", 35}});
  auto cursor = Open("Names");
  std::vector<uint8_t> out(cursor->GetRecordSize());

  // Duplicates, all fields: the first record of that name, whatever its suffix.
  cursor->SetIndexName("ByName");
  EXPECT_TRUE(cursor->FindKey(false, Record(*cursor, "Bob").data(), out.data(), 0, false, 0));
  EXPECT_EQ(LoadValue<uint32_t>(&out[1]), 1u);
  // Above every key: the last record, EOF clear, not found.
  EXPECT_FALSE(cursor->FindKey(false, Record(*cursor, "Zed").data(), out.data(), 0, true, 0));
  EXPECT_EQ(cursor->GetCurrentRecordNumber(), 4u);
  EXPECT_FALSE(cursor->Eof());
  // Two characters of the name.
  EXPECT_TRUE(cursor->FindKey(false, Record(*cursor, "Beatrice").data(), nullptr, 0, true, 2));
  EXPECT_EQ(cursor->GetCurrentRecordNumber(), 5u);
  EXPECT_FALSE(cursor->FindKey(false, Record(*cursor, "Cx").data(), nullptr, 0, true, 2));

  // Unique two-field index: one field given, nearest: the first key whose
  // first field is not below it; both fields: exact.
  cursor->SetIndexName("ByNameAge");
  EXPECT_TRUE(cursor->FindKey(false, Record(*cursor, "Bob").data(), nullptr, 1, true, 0));
  EXPECT_EQ(cursor->GetCurrentRecordNumber(), 3u);  // Bob 25 before Bob 30
  EXPECT_FALSE(cursor->FindKey(false, Record(*cursor, "Bo").data(), nullptr, 1, true, 0));
  EXPECT_EQ(cursor->GetCurrentRecordNumber(), 3u);
  EXPECT_TRUE(cursor->FindKey(false, Record(*cursor, "Bob", 30).data(), nullptr, 2, false, 0));
  EXPECT_EQ(cursor->GetCurrentRecordNumber(), 1u);
  EXPECT_FALSE(cursor->FindKey(false, Record(*cursor, "Bob", 31).data(), nullptr, 2, false, 0));
  EXPECT_EQ(cursor->GetCurrentRecordNumber(), 1u);  // not nearest: stays

  // Natural order does not search.
  cursor->SetIndexNo(kNaturalOrder);
  EXPECT_FALSE(cursor->FindKey(false, Record(*cursor, "Bob").data(), nullptr, 0, true, 0));
}

TEST_F(NamesTest, RangeEnds) {
  Make({{"Bob", 30}, {"Ann", 20}, {"Bob", 25}, {"Carl", 40}, {"Bea", 35}, {"Dan", 25}});
  auto cursor = Open("Names");
  struct TCase {
    const char* index;
    const char* low;
    int16_t lowAge;
    uint16_t lowFields;
    const char* high;
    int16_t highAge;
    uint16_t highFields;
    std::vector<uint32_t> records;
  };
  const TCase cases[] = {
      // Equal ends of a unique index: the one key, or nothing.
      {"ByNameAge", "Bob", 25, 2, "Bob", 25, 2, {3}},
      {"ByNameAge", "Bob", 26, 2, "Bob", 26, 2, {}},
      // A lower end above the upper end is empty.
      {"ByNameAge", "Carl", 40, 2, "Ann", 20, 2, {}},
      // First of two fields: every second field.
      {"ByNameAge", "Bob", 0, 1, "Bob", 0, 1, {3, 1}},
      // Open ends: everything from, or up to, a key.
      {"ByName", "Bob", 0, 0, nullptr, 0, 0, {1, 3, 4, 6}},
      {"ByName", nullptr, 0, 0, "Bea", 0, 0, {2, 5}},
      // Descending, duplicates (the suffix descends too): the lower end is
      // padded with the highest suffix, the upper with the lowest.
      {"ByAgeDown", "", 35, 0, "", 25, 0, {5, 1, 6, 3}},
      {"ByAgeDown", "", 40, 0, "", 30, 0, {4, 5, 1}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::string(c.index) + " " + (c.low ? c.low : "-") + " .. " + (c.high ? c.high : "-"));
    cursor->SetIndexName(c.index);
    const auto low = Record(*cursor, c.low ? c.low : "", c.lowAge);
    const auto high = Record(*cursor, c.high ? c.high : "", c.highAge);
    const bool lowGiven = c.low != nullptr;
    const bool highGiven = c.high != nullptr;
    cursor->SetRange(false, lowGiven ? low.data() : nullptr, c.lowFields, highGiven ? high.data() : nullptr,
                     c.highFields);
    EXPECT_EQ(cursor->GetRecordCount(), static_cast<int32_t>(c.records.size()));
    EXPECT_EQ(ReadAll(*cursor), c.records);
    cursor->ResetRange();
  }
}

TEST_F(NamesTest, ResetRangeStaysOnTheRecord) {
  OSTREL_LOCAL_ONLY("MoveBy is a local cursor's own step; a remote one moves by reads");
  Make({{"Ann", 1}, {"Bob", 2}, {"Cy", 3}, {"Di", 4}});
  auto cursor = Open("Names");
  cursor->SetIndexName("ByName");
  cursor->SetRange(false, Record(*cursor, "Bob").data(), 0, Record(*cursor, "Cy").data(), 0);
  EXPECT_EQ(cursor->GetCurrentRecordNumber(), 2u);
  cursor->MoveBy(1);
  EXPECT_EQ(cursor->GetRecNo(), 2);
  cursor->ResetRange();
  EXPECT_EQ(cursor->GetCurrentRecordNumber(), 3u);
  EXPECT_EQ(cursor->GetRecNo(), 3);
  EXPECT_FALSE(cursor->Bof() || cursor->Eof());
  // Another index: the same record, its ordinal there.
  cursor->SetIndexName("ByAgeDown");
  EXPECT_EQ(cursor->GetCurrentRecordNumber(), 3u);
  EXPECT_EQ(cursor->GetRecNo(), 2);
}

TEST_F(NamesTest, CallsOnSlotsAndIndexNumbersAreRefusedClearlyByARemoteCursor) {
  Make({{"Ann", 31}, {"Bob", 42}, {"Cy", 53}});
  auto cursor = Open("Names");
  cursor->SetIndexName("ByName");
  const struct {
    const char* call;
    std::function<void()> run;
  } cases[] = {
      {"SetIndexNo", [&] { cursor->SetIndexNo(kNaturalOrder); }},
      {"SetToRecordNumber", [&] { cursor->SetToRecordNumber(2); }},
      {"MoveBy", [&] { cursor->MoveBy(1); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.call);
    cursor->SetIndexName("ByName");
    cursor->SetToBegin();
    const test::TRaised raised = test::Raised(c.run);
    if (test::RemoteRun()) {
      // Named, and nothing moved: the cursor still reads its order.
      EXPECT_EQ(raised.code, OSTREL_REMOTEINVREQUEST);
      EXPECT_NE(raised.text.find(c.call), std::string::npos) << raised.text;
      std::vector<uint8_t> record(cursor->GetRecordSize());
      ASSERT_EQ(cursor->GetNextRecord(record.data()), OSTREL_NONE);
      EXPECT_EQ(cursor->GetCurrentRecordNumber(), 1u);
    } else {
      EXPECT_EQ(raised.code, OSTREL_NONE);
    }
  }
  // The index already current needs no server.
  const uint8_t current = cursor->CurrentIndexNo();
  EXPECT_EQ(CodeOf([&] { cursor->SetIndexNo(current); }), OSTREL_NONE);
}

TEST_F(NamesTest, CloneCurRecordCopiesTheFieldsIntoAFreshBuffer) {
  Make({{"Ann", 31}, {"Bob", 42}});
  auto cursor = Open("Names");
  cursor->SetToRecNo(2);
  std::vector<uint8_t> copy(cursor->GetRecordSize(), 0xEE);
  ASSERT_EQ(cursor->CloneCurRecord(copy.data()), OSTREL_NONE);
  std::vector<uint8_t> stored(cursor->GetRecordSize());
  ASSERT_EQ(cursor->GetCurRecord(stored.data(), false), OSTREL_NONE);
  // Same field values, but no record number or slot state of the original.
  EXPECT_EQ(LoadValue<uint32_t>(&copy[1]), 0u);
  EXPECT_EQ(std::vector<uint8_t>(copy.begin() + TRecordImage::kFirstField, copy.end()),
            std::vector<uint8_t>(stored.begin() + TRecordImage::kFirstField, stored.end()));
}

TEST_F(NamesTest, TheOrdinalAfterASearchIsCountedWhenAskedOnATreeOfSeveralLevels) {
  // Enough names for interior pages, whose subtree counts a search skips.
  std::vector<std::pair<std::string, int16_t>> rows;
  for (int i = 0; i < 3000; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "N%05d", (i * 7919) % 3000);
    rows.emplace_back(name, static_cast<int16_t>(i % 50));
  }
  Make(rows);
  auto cursor = Open("Names");
  cursor->SetIndexName("ByName");
  std::vector<uint8_t> buffer(cursor->GetRecordSize());
  const auto nameAt = [](int ordinal) {
    char name[16];
    std::snprintf(name, sizeof name, "N%05d", ordinal - 1);
    return std::string(name);
  };
  // Searched name's ordinal, reads after the search (+ next, - prior),
  // range over the names from the low ordinal (0: none); the record number
  // expected by GetRecNo is the ordinal within the range.
  const struct {
    int ordinal;
    int reads;
    int rangeLow;
  } cases[] = {{1, 0, 0}, {1500, 0, 0}, {3000, 0, 0}, {777, 3, 0}, {2222, -2, 0},
               {1200, 0, 1001}, {2500, 4, 1001}, {1003, -2, 1001}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "ordinal " << c.ordinal << " reads " << c.reads << " range " << c.rangeLow);
    if (c.rangeLow > 0) {
      cursor->SetRange(false, Record(*cursor, nameAt(c.rangeLow)).data(), 0, nullptr, 0);
    } else {
      cursor->ResetRange();
    }
    ASSERT_TRUE(cursor->FindKey(false, Record(*cursor, nameAt(c.ordinal)).data(), nullptr, 0, false, 0));
    for (int i = 0; i < c.reads; ++i) ASSERT_EQ(cursor->GetNextRecord(buffer.data()), OSTREL_NONE);
    for (int i = 0; i < -c.reads; ++i) ASSERT_EQ(cursor->GetPriorRecord(buffer.data()), OSTREL_NONE);
    const int expected = c.ordinal + c.reads - (c.rangeLow > 0 ? c.rangeLow - 1 : 0);
    EXPECT_EQ(cursor->GetRecNo(), expected);
    ASSERT_EQ(cursor->GetCurRecord(buffer.data(), false), OSTREL_NONE);
    char name[8] = {};
    std::memcpy(name, buffer.data() + TRecordImage::kFirstField + 4 + 1 + 1, 6);
    EXPECT_EQ(std::string(name), nameAt(c.ordinal + c.reads));
    // Asking for a position by number from a searched one.
    ASSERT_TRUE(cursor->FindKey(false, Record(*cursor, nameAt(c.ordinal)).data(), nullptr, 0, false, 0));
    EXPECT_TRUE(cursor->SetToRecNo(expected - 1 > 0 ? expected - 1 : 1));
    EXPECT_EQ(cursor->GetRecNo(), expected - 1 > 0 ? expected - 1 : 1);
  }
}

// In natural order a settle on a record number leaves the ordinal to be
// counted when asked; whatever came between (steps either way, reads, the
// record deleted, another process's deletes before it) the ordinal asked is
// the count of the visible records up to the current one as they stand.
TEST_F(NamesTest, TheNaturalOrdinalAfterASettleIsTheVisibleCountWhenAsked) {
  OSTREL_LOCAL_ONLY("settles on a record number, which only a local cursor does");
  session_->SetStrictChangeDetection(true);
  constexpr int kRows = 300;
  const std::vector<uint32_t> holes = {3, 7, 20, 21, 22, 150};
  std::vector<std::pair<std::string, int16_t>> rows;
  for (int i = 1; i <= kRows; ++i) rows.emplace_back("N" + std::to_string(i), static_cast<int16_t>(i % 50));
  Make(rows, holes);
  std::set<uint32_t> visible;
  for (uint32_t n = 1; n <= kRows; ++n) visible.insert(n);
  for (uint32_t n : holes) visible.erase(n);
  auto cursor = Open("Names");
  cursor->SetIndexNo(kNaturalOrder);
  std::vector<uint8_t> buffer(cursor->GetRecordSize());
  const auto deleteHere = [&](TDataCursor& c) {
    ASSERT_EQ(c.GetCurRecord(buffer.data(), false), OSTREL_NONE);
    c.DeleteRecord(buffer.data(), false);
  };
  const std::string folder = folder_;
  // Another process deletes these records (through its own session).
  const auto deleteElsewhere = [&](std::vector<uint32_t> numbers) {
    ASSERT_EQ(mavrel::test::RunInChild([&] {
                auto session = NewSession();
                TDataDirectory* dir = session->OpenDataDir("Other", folder);
                auto other = test::OpenCursor(*dir, "Names", false);
                other->SetIndexNo(kNaturalOrder);
                std::vector<uint8_t> image(other->GetRecordSize());
                for (uint32_t n : numbers) {
                  other->SetToRecordNumber(static_cast<int32_t>(n));
                  if (other->GetCurrentRecordNumber() != n || other->GetCurRecord(image.data(), false) != OSTREL_NONE)
                    return 1;
                  other->DeleteRecord(image.data(), false);
                }
                return 0;
              }),
              0);
    for (uint32_t n : numbers) visible.erase(n);
  };
  const struct {
    const char* what;
    int32_t settleOn;
    std::function<void()> between;
    std::vector<uint32_t> goneHere;  // the records `between` deleted
  } cases[] = {
      {"on a record", 40, [] {}, {}},
      {"on a hole, snaps to the next", 20, [] {}, {}},
      {"steps forward", 25, [&] { cursor->MoveBy(30); }, {}},
      {"steps back over holes", 26, [&] { cursor->MoveBy(-5); }, {}},
      {"reads forward", 100, [&] {
         for (int i = 0; i < 60; ++i) ASSERT_EQ(cursor->GetNextRecord(buffer.data()), OSTREL_NONE);
       }, {}},
      {"reads back", 160, [&] {
         for (int i = 0; i < 12; ++i) ASSERT_EQ(cursor->GetPriorRecord(buffer.data()), OSTREL_NONE);
       }, {}},
      {"asked, then steps", 60, [&] {
         (void)cursor->GetRecNo();
         cursor->MoveBy(7);
         ASSERT_EQ(cursor->GetNextRecord(buffer.data()), OSTREL_NONE);
       }, {}},
      {"its record deleted", 80, [&] { deleteHere(*cursor); }, {80}},
      {"records before it deleted by this cursor", 200, [&] {
         for (int32_t n : {10, 11, 12}) {
           cursor->SetToRecordNumber(n);
           deleteHere(*cursor);
         }
         cursor->SetToRecordNumber(200);
       }, {10, 11, 12}},
      // The other's change is caught up with at the next read.
      {"records before it deleted by another process", 250, [&] {
         deleteElsewhere({1, 2, 4, 249});
         ASSERT_EQ(cursor->GetCurRecord(buffer.data(), false), OSTREL_NONE);
       }, {}},
      {"asked, then records before it deleted by another process", 270, [&] {
         (void)cursor->GetRecNo();
         deleteElsewhere({5, 6});
         ASSERT_EQ(cursor->GetCurRecord(buffer.data(), false), OSTREL_NONE);
       }, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    cursor->SetToRecordNumber(c.settleOn);
    c.between();
    for (uint32_t n : c.goneHere) visible.erase(n);
    const uint32_t current = cursor->GetCurrentRecordNumber();
    const auto before = static_cast<int32_t>(
        std::distance(visible.begin(), visible.lower_bound(current)));
    EXPECT_EQ(cursor->GetRecNo(), before + 1) << "standing on " << current;
    // And a step from the answer keeps counting.
    if (visible.count(current) != 0 && visible.upper_bound(current) != visible.end()) {
      ASSERT_EQ(cursor->GetNextRecord(buffer.data()), OSTREL_NONE);
      EXPECT_EQ(cursor->GetRecNo(), before + 2);
    }
  }
}

}  // namespace
}  // namespace ostrel::navtest
