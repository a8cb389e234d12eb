// A cursor whose record another cursor (of this process or of another
// workstation) deletes, or moves away in the index, sits in the gap the
// record left: the next read returns the record after the gap and the prior
// read the record before it, each exactly once, in index and natural order.
#include <sys/mman.h>

#include <atomic>
#include <climits>
#include <functional>
#include <set>

#include "platform/os/RetryPolicy.h"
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

  // Moving: ID integer (primary), Value integer (ByValue, not unique), rows
  // 1 to kMovingRows with Value ID % 7.
  static constexpr int kMovingRows = 40;
  void MakeMoving() {
    TTableDefinition definition = Definition({Field("ID", fldInteger), Field("Value", fldInteger)});
    definition.Indexes[0] = IndexOn(definition, "", {1}, true);
    definition.Indexes.push_back(IndexOn(definition, "ByValue", {2}, false));
    CreateTable("Moving", definition);
    auto cursor = OpenForFill("Moving");
    for (int id = 1; id <= kMovingRows; ++id)
      Append(*cursor, [&](uint8_t* image) {
        PutInt(*cursor, image, 1, id);
        PutInt(*cursor, image, 2, id % 7);
      });
    Flush(*cursor);
    cursor->CloseCursor();
  }

  static int32_t FieldOf(TDataCursor& cursor, const std::vector<uint8_t>& buffer, uint16_t field) {
    bool isNull = false;
    int32_t value = 0;
    cursor.GetTableFieldValue(field, buffer.data(), isNull, reinterpret_cast<uint8_t*>(&value));
    return value;
  }

  // Gives the row `cursor` stands on a new ID (and Value), or deletes it
  // and appends a row with that ID, which takes the freed slot.
  static void MoveOrReplace(TDataCursor& cursor, std::vector<uint8_t>& buffer, int32_t id, bool replace) {
    if (!replace) {
      ASSERT_EQ(cursor.GetCurRecord(buffer.data(), true), OSTREL_NONE);
      PutInt(cursor, buffer.data(), 1, id);
      PutInt(cursor, buffer.data(), 2, id % 7);
      cursor.ModifyRecord(buffer.data(), true, false);
      return;
    }
    cursor.DeleteRecord(buffer.data(), false);
    cursor.InitRecord(buffer.data());
    PutInt(cursor, buffer.data(), 1, id);
    PutInt(cursor, buffer.data(), 2, id % 7);
    cursor.AppendRecord(buffer.data(), false);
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

// A walk over `order` ("" primary, "ByValue") with the rows in key order;
// `once`: each ID once besides (IDs are never given twice, so a row read
// twice is one handed out under another row's entry). `between` runs after
// each row read.
void WalkInOrder(TDataCursor& c, const char* order, bool once,
                 const std::function<void(int32_t id)>& between = {}) {
  std::vector<uint8_t> buffer(c.GetRecordSize());
  std::set<int32_t> ids;
  c.SetIndexName(order);
  c.SetToBegin();
  const uint16_t keyField = *order == 0 ? 1 : 2;
  int32_t last = INT32_MIN;
  while (c.GetNextRecord(buffer.data()) == OSTREL_NONE) {
    bool isNull = false;
    int32_t id = 0;
    int32_t key = 0;
    c.GetTableFieldValue(1, buffer.data(), isNull, reinterpret_cast<uint8_t*>(&id));
    c.GetTableFieldValue(keyField, buffer.data(), isNull, reinterpret_cast<uint8_t*>(&key));
    EXPECT_GE(key, last);
    last = key;
    if (once) {
      EXPECT_TRUE(ids.insert(id).second) << "ID " << id << " read twice";
    }
    if (between) between(id);
  }
}

// Another workstation keeps changing keys under a cursor that reads through
// the index: it gives rows new IDs and Values (their entries move in both
// indexes) and deletes rows and appends new ones into the freed slots, while
// the cursor walks the primary index and a non-unique one, under lazy and
// strict change detection, and looks rows up by ID. Between the read of an
// entry and the read of its record the record may have moved or its slot may
// hold another row: that is a change, never a corrupt index; the walk keeps
// key order, and a lookup finds the row it asked for or none.
TEST_F(VanishedRecordTest, KeysMovingAndSlotsReusedUnderAReaderAreNoCorruptIndex) {
  MakeMoving();
  constexpr int kRounds = 300;
  // Writer and reader wait for each other's locks as in real use.
  const platform::os::TScopedLockRetryPolicy waits({3000, 2, {}});
  // Shared with the child: whether it has done its rounds.
  void* shared =
      ::mmap(nullptr, sizeof(std::atomic<int>), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(shared, MAP_FAILED);
  auto* done = new (shared) std::atomic<int>(0);
  mavrel::test::TChildProcess child([&](mavrel::test::TChildProcess& parent) {
    return WorkAsAnotherProcess(parent, [&](TDataDirectory& dir) {
      auto c = test::OpenCursor(dir, "Moving", false);
      std::vector<uint8_t> buffer(c->GetRecordSize());
      for (int round = 0; round < kRounds; ++round) {
        c->SetToBegin();
        for (int i = 0; i <= (round * 7) % (kMovingRows - 1); ++i)
          if (c->GetNextRecord(buffer.data()) != OSTREL_NONE) return 1;
        MoveOrReplace(*c, buffer, 1000 + round, round % 2 == 1);
      }
      done->store(1);
      return 0;
    });
  });

  auto c = Open("Moving");
  std::vector<uint8_t> buffer(c->GetRecordSize());
  int walks = 0;
  int corrupt = 0;
  ASSERT_TRUE(child.Send('g'));
  while ((done->load() == 0 || walks < 20) && walks < 100000) {
    if (!test::RemoteRun()) session_->SetStrictChangeDetection(walks % 4 >= 2);
    const test::TRaised raised = test::Raised([&] {
      std::vector<int32_t> read;
      // Every change gives the row a new ID, and a walk that resynchronises
      // after another process's change goes on from where it stood: it
      // reads each ID once.
      WalkInOrder(*c, walks % 2 == 0 ? "" : "ByValue", true, [&](int32_t id) { read.push_back(id); });
      c->SetIndexName("");
      for (const int32_t id : read) {
        c->InitRecord(buffer.data());
        PutInt(*c, buffer.data(), 1, id);
        if (c->FindKey(false, buffer.data(), buffer.data(), 1, false, 0)) {
          EXPECT_EQ(FieldOf(*c, buffer, 1), id);
        }
      }
    });
    if (raised.code == OSTREL_INDEXCORRUPT) ++corrupt;
    EXPECT_EQ(raised.code, OSTREL_NONE) << "walk " << walks << ": " << raised.text;
    ++walks;
    if (HasFailure()) break;
  }
  EXPECT_EQ(corrupt, 0);
  EXPECT_EQ(child.Receive(), '0');
  EXPECT_EQ(child.Wait(), 0);
  c->CloseCursor();
  ::munmap(shared, sizeof(std::atomic<int>));
}

// The same through another cursor of the session, between the reader's
// steps: the row the reader stands on gets a new ID, or is deleted and its
// slot taken by a new row; then the changing cursor reads its own current
// record (as a server does for its reply) and the reader its current one.
// The reader's entry now names a record its key was not made from, or
// none: a change, never a corrupt index.
TEST_F(VanishedRecordTest, KeysMovedAndSlotsReusedByAnotherCursorAreNoCorruptIndex) {
  MakeMoving();
  auto reader = Open("Moving");
  auto writer = Open("Moving");
  std::vector<uint8_t> buffer(reader->GetRecordSize());
  int32_t next = 1000;
  for (const char* order : {"", "ByValue"}) {
    for (int round = 0; round < 6; ++round) {
      SCOPED_TRACE(std::string(order) + " round " + std::to_string(round));
      int step = 0;
      const test::TRaised raised = test::Raised([&] {
        WalkInOrder(*reader, order, true, [&](int32_t id) {
          if (++step % 3 != round % 3) return;
          writer->SetIndexName("");
          writer->InitRecord(buffer.data());
          PutInt(*writer, buffer.data(), 1, id);
          ASSERT_TRUE(writer->FindKey(false, buffer.data(), buffer.data(), 1, false, 0)) << id;
          MoveOrReplace(*writer, buffer, next++, step % 2 == 0);
          writer->GetCurRecord(buffer.data(), false);
          reader->GetCurRecord(buffer.data(), false);
        });
      });
      EXPECT_EQ(raised.code, OSTREL_NONE) << raised.text;
    }
  }
}

}  // namespace
}  // namespace ostrel::navtest
