// A cursor whose record another cursor (of this process or of another
// workstation) deletes, or moves away in the index, sits in the gap the
// record left: the next read returns the record after the gap and the prior
// read the record before it, each exactly once, in index and natural order.
#include "tests/db/engine/navigation/NavigationFixture.h"
#include "tests/support/ChildProcess.h"

namespace ostrel::navtest {
namespace {

// Items: ID integer (primary, unique), rows 20, 30, 40, 50, 60 in record
// numbers 1 to 5.
class VanishedRecordTest : public NavigationTest {
 protected:
  void SetUp() override {
    NavigationTest::SetUp();
    TTableDefinition definition = Definition({Field("ID", fldInteger)});
    definition.Indexes[0] = IndexOn(definition, "", {1}, true);
    CreateTable("Items", definition);
    auto cursor = OpenForFill("Items");
    for (int id : {20, 30, 40, 50, 60})
      Append(*cursor, [&](uint8_t* image) { PutInt(*cursor, image, 1, id); });
    Flush(*cursor);
    cursor->CloseCursor();
  }

  static int32_t IdOf(TDataCursor& cursor, const std::vector<uint8_t>& buffer) {
    bool isNull = false;
    int32_t id = 0;
    cursor.GetTableFieldValue(1, buffer.data(), isNull, reinterpret_cast<uint8_t*>(&id));
    return id;
  }

  // A cursor of its own on the row with that ID, in the order.
  std::unique_ptr<TDataCursor> OnRow(uint8_t order, int32_t id) {
    auto cursor = Open("Items");
    cursor->SetIndexNo(order);
    std::vector<uint8_t> buffer(cursor->GetRecordSize());
    cursor->SetToBegin();
    while (cursor->GetNextRecord(buffer.data()) == OSTREL_NONE)
      if (IdOf(*cursor, buffer) == id) return cursor;
    ADD_FAILURE() << "no row " << id;
    return cursor;
  }

  // The IDs read from the cursor's place on in one direction (0 ends).
  static std::vector<int32_t> ReadOn(TDataCursor& cursor, bool forward) {
    std::vector<int32_t> ids;
    std::vector<uint8_t> buffer(cursor.GetRecordSize());
    while ((forward ? cursor.GetNextRecord(buffer.data()) : cursor.GetPriorRecord(buffer.data())) ==
           OSTREL_NONE)
      ids.push_back(IdOf(cursor, buffer));
    return ids;
  }

  // Deletes (or, with a new ID, changes) the rows through a cursor of its
  // own; the number of rows it found.
  size_t ChangeRows(TDataDirectory& dir, const std::vector<int32_t>& ids, int32_t newId = 0) {
    size_t found = 0;
    auto other = test::OpenCursor(dir, "Items", false);
    std::vector<uint8_t> buffer(other->GetRecordSize());
    for (const int32_t id : ids) {
      other->SetToBegin();
      while (other->GetNextRecord(buffer.data()) == OSTREL_NONE) {
        if (IdOf(*other, buffer) != id) continue;
        ++found;
        if (newId == 0) {
          other->DeleteRecord(buffer.data(), false);
        } else {
          EXPECT_EQ(other->GetCurRecord(buffer.data(), true), OSTREL_NONE);
          PutInt(*other, buffer.data(), 1, newId);
          other->ModifyRecord(buffer.data(), true, false);
        }
        break;
      }
    }
    return found;
  }

  // Puts the five rows back as they were.
  void Restore() {
    auto cursor = Open("Items", true);
    cursor->EmptyTable();
    std::vector<uint8_t> buffer(cursor->GetRecordSize());
    for (int id : {20, 30, 40, 50, 60}) {
      cursor->InitRecord(buffer.data());
      PutInt(*cursor, buffer.data(), 1, id);
      cursor->AppendRecord(buffer.data(), false);
    }
  }
};

struct TGapCase {
  const char* what;
  int32_t standOn;
  std::vector<int32_t> deleted;
  std::vector<int32_t> next;   // read on from the gap
  std::vector<int32_t> prior;  // read back from the gap
};

const std::vector<TGapCase>& GapCases() {
  static const std::vector<TGapCase> cases = {
      {"a middle row", 30, {30}, {40, 50, 60}, {20}},
      {"the first row", 20, {20}, {30, 40, 50, 60}, {}},
      {"the last row", 60, {60}, {}, {50, 40, 30, 20}},
      {"the row and the one after it", 30, {30, 40}, {50, 60}, {20}},
      {"the row and the one before it", 40, {30, 40}, {50, 60}, {20}},
      {"the row and every one after it", 40, {40, 50, 60}, {}, {30, 20}},
  };
  return cases;
}

TEST_F(VanishedRecordTest, AnotherCursorsDeleteLeavesAGapBetweenTheNeighbours) {
  OSTREL_LOCAL_ONLY("selects an order by number, which only a local cursor does");
  for (const uint8_t order : {uint8_t{0}, kNaturalOrder}) {
    for (const TGapCase& c : GapCases()) {
      SCOPED_TRACE(std::string(c.what) + (order == 0 ? ", index order" : ", natural order"));
      auto forward = OnRow(order, c.standOn);
      auto backward = OnRow(order, c.standOn);
      ASSERT_EQ(ChangeRows(*dir_, c.deleted), c.deleted.size());
      EXPECT_EQ(ReadOn(*forward, true), c.next);
      EXPECT_EQ(ReadOn(*backward, false), c.prior);
      forward.reset();
      backward.reset();
      Restore();
    }
  }
}

TEST_F(VanishedRecordTest, TheGapOutlivesQuestionsAndASecondResynchronisation) {
  OSTREL_LOCAL_ONLY("selects an order by number, which only a local cursor does");
  for (const uint8_t order : {uint8_t{0}, kNaturalOrder}) {
    SCOPED_TRACE(order == 0 ? "index order" : "natural order");
    auto cursor = OnRow(order, 30);
    auto back = OnRow(order, 30);
    ChangeRows(*dir_, {30});
    // Asking where it stands catches the cursor up without moving it.
    EXPECT_FALSE(cursor->Bof() || cursor->Eof());
    EXPECT_EQ(cursor->GetRecNo(), 2);
    EXPECT_FALSE(back->Bof() || back->Eof());
    // A later change elsewhere resynchronises again: the gap stays.
    ChangeRows(*dir_, {60});
    EXPECT_EQ(ReadOn(*cursor, true), (std::vector<int32_t>{40, 50}));
    EXPECT_EQ(ReadOn(*back, false), (std::vector<int32_t>{20}));
    cursor.reset();
    back.reset();
    Restore();
  }
}

TEST_F(VanishedRecordTest, ReadingTheCurrentRecordStandsOnTheRecordAfterTheGap) {
  OSTREL_LOCAL_ONLY("selects an order by number, which only a local cursor does");
  for (const uint8_t order : {uint8_t{0}, kNaturalOrder}) {
    SCOPED_TRACE(order == 0 ? "index order" : "natural order");
    auto cursor = OnRow(order, 30);
    ChangeRows(*dir_, {30});
    std::vector<uint8_t> buffer(cursor->GetRecordSize());
    ASSERT_EQ(cursor->GetCurRecord(buffer.data(), false), OSTREL_NONE);
    EXPECT_EQ(IdOf(*cursor, buffer), 40);
    EXPECT_EQ(ReadOn(*cursor, true), (std::vector<int32_t>{50, 60}));
    cursor.reset();
    Restore();
  }
}

TEST_F(VanishedRecordTest, AKeyMovedAwayLeavesAGapInIndexOrder) {
  auto forward = OnRow(0, 30);
  auto backward = OnRow(0, 30);
  ChangeRows(*dir_, {30}, 55);
  EXPECT_EQ(ReadOn(*forward, true), (std::vector<int32_t>{40, 50, 55, 60}));
  EXPECT_EQ(ReadOn(*backward, false), (std::vector<int32_t>{20}));
}

// Another workstation deletes the rows: under strict change detection the
// cursor catches up through the change counters of the shared files at its
// next read, and the gap is the same.
TEST_F(VanishedRecordTest, AnotherWorkstationsDeleteLeavesTheSameGap) {
  OSTREL_LOCAL_ONLY("selects an order by number, which only a local cursor does");
  session_->SetStrictChangeDetection(true);
  {
    for (const uint8_t order : {uint8_t{0}, kNaturalOrder}) {
      for (const TGapCase& c : GapCases()) {
        SCOPED_TRACE(std::string(c.what) + (order == 0 ? ", index order" : ", natural order"));
        auto forward = OnRow(order, c.standOn);
        auto backward = OnRow(order, c.standOn);
        const std::string folder = folder_;
        const std::vector<int32_t> deleted = c.deleted;
        ASSERT_EQ(mavrel::test::RunInChild([&] {
                    auto session = NewSession();
                    TDataDirectory* dir = session->OpenDataDir("Other", folder);
                    return ChangeRows(*dir, deleted) == deleted.size() ? 0 : 1;
                  }),
                  0);
        EXPECT_EQ(ReadOn(*forward, true), c.next);
        EXPECT_EQ(ReadOn(*backward, false), c.prior);
        forward.reset();
        backward.reset();
        Restore();
      }
    }
  }
}

}  // namespace
}  // namespace ostrel::navtest
