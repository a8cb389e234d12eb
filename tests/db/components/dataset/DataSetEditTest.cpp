// Editing through the dataset: the field-data state rules, posts, deletes,
// record locks and optimistic conflicts against a second workstation, blobs
// dropped by Cancel and copied by CopyOnAppend, and the key buffers.
#include "tests/db/components/dataset/DataSetFixture.h"

namespace ostrel::test {
namespace {

using namespace platform::data;

// Runs f and returns the message of the EDatabaseError it raises, or an empty string when f
// returns normally; exceptions of any other type pass through to the test.
std::string MessageOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const EDatabaseError& e) {
    return e.what();
  }
  return "";
}

TEST_F(DataSetTest, SetFieldDataFollowsTheStateRules) {
  Fill(3);
  TTestDataSet& ds = Items("ByName");
  ds.Open();
  TField* score = ds.FieldByName("Score");
  TField* name = ds.FieldByName("Name");
  struct Case {
    const char* what;
    std::function<void()> prepare;
    TField* field;
    std::string message;
  };
  // Each case puts the dataset into a state and then writes "42" into one field, where an empty
  // message means the write must succeed. In the set-key state only fields of the current index
  // are accepted, which is ByName here, so Name passes and Score is refused.
  const Case cases[] = {
      {"browse", [] {}, score, "Table is not in edit or insert mode."},
      {"key field in set-key state", [&] { ds.BeginKeyEdit(TOstrelDataSet::kiLookup, true); }, name, ""},
      {"other field in set-key state", [&] { ds.BeginKeyEdit(TOstrelDataSet::kiLookup, true); }, score,
       "Field Score is not in the current index."},
      {"read-only field in edit state",
       [&] {
         ds.Edit();
         score->SetReadOnly(true);
       },
       score, "Field Score cannot be modified."},
      {"edit state", [&] { ds.Edit(); }, score, ""},
      {"insert state", [&] { ds.Insert(); }, score, ""},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    k.prepare();
    EXPECT_EQ(MessageOf([&] { k.field->SetAsString("42"); }), k.message);
    // The read-only flag is cleared before Cancel so that the next case starts with a writable
    // Score, and Cancel must bring every case back to browse, the set-key ones included.
    score->SetReadOnly(false);
    ds.Cancel();
    EXPECT_EQ(ds.State(), dsBrowse);
  }
  // The old value may not be set.
  ds.Edit();
  // Even in edit state, writing through dsOldValue is refused with the same message a read-only
  // field gives.
  EXPECT_EQ(MessageOf([&] { ds.SetStateFieldValue(dsOldValue, score, TVariant(int32_t{1})); }),
            "Field Score cannot be modified.");
  ds.Cancel();
}

TEST_F(DataSetTest, PostsInsertsAndDeletesThroughTheCursor) {
  Fill(3);
  TTestDataSet& ds = Items();
  ds.Open();
  ds.Next();
  ds.Edit();
  ds.FieldByName("Score")->SetAsInteger(99);
  // OldValue keeps the stored value while the edit is pending: the second record in primary order
  // is ID 2, whose score from Fill is 2 * 10 = 20.
  EXPECT_EQ(ds.FieldByName("Score")->OldValue().AsInteger(), 20);
  ds.Post();
  ds.Append();
  // A record being appended has no record number yet, which the dataset reports as -1.
  EXPECT_EQ(ds.RecNo(), -1);
  ds.FieldByName("ID")->SetAsInteger(50);
  ds.FieldByName("Name")->SetAsString("Zed");
  ds.Post();
  EXPECT_EQ(Id(ds), 50);
  ds.First();
  ds.Delete();
  ds.Close();
  ds.Open();
  // After the reopen the table holds 2, 3 and 50: First had moved to ID 1 before the Delete, and
  // ID 2 still carries the 99 posted earlier.
  EXPECT_EQ(Scan(ds), (std::vector<int>{2, 3, 50}));
  ds.First();
  EXPECT_EQ(ds.FieldByName("Score")->AsInteger(), 99);
  // A duplicate primary key is refused by the engine; the insert stays open.
  ds.Append();
  ds.FieldByName("ID")->SetAsInteger(2);
  // The engine raises on Post, and the dataset stays in dsInsert so the caller can change the key
  // or Cancel; the Cancel adds no record.
  EXPECT_EQ(CodeOf([&] { ds.Post(); }), OSTREL_KEYVIOL);
  EXPECT_EQ(ds.State(), dsInsert);
  ds.Cancel();
  EXPECT_EQ(ds.RecordCount(), 3);
}

TEST_F(DataSetTest, EditWaitsForTheOtherWorkstationsLockAndCancelReleasesIt) {
  Fill(3);
  TTestDataSet& mine = Items();
  TTestDataSet& theirs = Items(B());
  mine.Open();
  theirs.Open();
  theirs.Edit();
  // B holds the lock on record 1, and TStation sets two retries with a sleep that returns at once,
  // so A's Edit fails quickly with OSTREL_RECLOCKFAILED and leaves A in browse.
  EXPECT_EQ(CodeOf([&] { mine.Edit(); }), OSTREL_RECLOCKFAILED);
  EXPECT_EQ(mine.State(), dsBrowse);
  // Another record is free.
  mine.Next();
  mine.Edit();
  mine.Cancel();
  mine.First();
  // B's Cancel releases its lock, so A's next Edit of record 1 succeeds.
  theirs.Cancel();
  mine.Edit();
  mine.FieldByName("Score")->SetAsInteger(5);
  mine.Post();
  theirs.Refresh();
  EXPECT_EQ(theirs.FieldByName("Score")->AsInteger(), 5);
}

TEST_F(DataSetTest, AnOptimisticEditOfAChangedRecordIsRefused) {
  Fill(3);
  // A's session is switched to optimistic after it was built, and B is built optimistic, so both
  // Edit calls on record 1 succeed.
  a_->session.SetLockProtocol(lpOptimistic);
  TTestDataSet& mine = Items();
  TTestDataSet& theirs = Items(B(lpOptimistic));
  mine.Open();
  theirs.Open();
  mine.Edit();
  theirs.Edit();
  theirs.FieldByName("Score")->SetAsInteger(7);
  theirs.Post();
  mine.FieldByName("Score")->SetAsInteger(8);
  // B posted first, so A's Post finds the stored record changed and is refused.
  EXPECT_EQ(CodeOf([&] { mine.Post(); }), OSTREL_KEYORRECDELETED);
  mine.Cancel();
  mine.Refresh();
  EXPECT_EQ(mine.FieldByName("Score")->AsInteger(), 7);
  // Editing a buffer that is stale is refused at Edit already.
  theirs.Edit();
  theirs.FieldByName("Score")->SetAsInteger(9);
  theirs.Post();
  // A's buffer still shows 7 while the table holds 9, so Edit itself detects the change before any
  // field is written.
  EXPECT_EQ(CodeOf([&] { mine.Edit(); }), OSTREL_KEYORRECDELETED);
  // The refusal read the record again: the controls show what is stored and
  // the next edit changes it, without a Refresh of the caller's.
  EXPECT_EQ(mine.State(), dsBrowse);
  EXPECT_EQ(mine.FieldByName("Score")->AsInteger(), 9);
  mine.Edit();
  mine.FieldByName("Score")->SetAsInteger(10);
  mine.Post();
  theirs.Refresh();
  EXPECT_EQ(theirs.FieldByName("Score")->AsInteger(), 10);
}

TEST_F(DataSetTest, CancelDiscardsChangedBlobs) {
  Fill(3);
  TTestDataSet& ds = Items();
  ds.Open();
  ds.Last();
  // The last record is ID 3, which Fill gave a memo because 3 % 3 == 0.
  ASSERT_EQ(Memo(ds), "memo 3");
  for (bool insert : {false, true}) {
    SCOPED_TRACE(insert);
    if (insert) {
      ds.Append();
    } else {
      ds.Edit();
    }
    ds.FieldByName("Memo")->SetAsString("changed");
    ds.FieldByName("Pic")->SetAsString("picture");
    EXPECT_EQ(Memo(ds), "changed");
    // Writing the two blob fields opens one engine blob each, and Cancel must free both.
    EXPECT_EQ(ds.Cursor()->OpenBlobs().size(), 2u);
    ds.Cancel();
    EXPECT_TRUE(ds.Cursor()->OpenBlobs().empty());
    EXPECT_EQ(Memo(ds), "memo 3");
    EXPECT_EQ(ds.RecordCount(), 3);
  }
}

TEST_F(DataSetTest, CopyOnAppendStartsFromTheCurrentRecordBlobsIncluded) {
  Fill(3);
  TTestDataSet& ds = Items();
  ds.Open();
  ds.Last();
  ds.Edit();
  // The source record gets a picture as well, so the copy below carries two blobs.
  ds.FieldByName("Pic")->SetAsString(std::string(5000, 'p'));
  ds.Post();
  ds.SetCopyOnAppend(true);
  ds.Append();
  // With CopyOnAppend the new record starts as a copy of the current one: the name of ID 3, score
  // 3 * 10 = 30 and its memo.
  EXPECT_EQ(ds.FieldByName("Name")->AsString(), ds.FieldByName("Name")->OldValue().AsString());
  EXPECT_EQ(ds.FieldByName("Score")->AsInteger(), 30);
  EXPECT_EQ(Memo(ds), "memo 3");
  // The copy would repeat primary key 3, which Post refuses, so it gets ID 4 first.
  ds.FieldByName("ID")->SetAsInteger(4);
  ds.Post();
  EXPECT_TRUE(ds.Cursor()->OpenBlobs().empty());
  // The copy has blobs of its own: changing the original leaves it alone.
  ds.SetCopyOnAppend(false);
  ds.First();
  while (Id(ds) != 3) ds.Next();
  ds.Edit();
  ds.FieldByName("Memo")->SetAsString("original changed");
  ds.Post();
  ds.Close();
  ds.Open();
  ds.Last();
  EXPECT_EQ(Id(ds), 4);
  // The copy still shows the old memo and all 5000 picture bytes after its source changed.
  EXPECT_EQ(Memo(ds), "memo 3");
  EXPECT_EQ(ds.FieldByName("Pic")->AsString(), std::string(5000, 'p'));
  // Without CopyOnAppend a new record starts empty.
  ds.Append();
  EXPECT_TRUE(ds.FieldByName("Score")->IsNull());
  EXPECT_EQ(Memo(ds), "");
  ds.Cancel();
}

TEST_F(DataSetTest, KeyBuffersSetAndCancelARange) {
  Fill(20);
  TTestDataSet& ds = Items("");
  ds.Open();
  EXPECT_EQ(ds.IndexFieldCount(), 1);
  EXPECT_EQ(ds.IndexField(0), ds.FieldByName("ID"));
  // The primary index has one field, so position 1 is already out of range.
  EXPECT_EQ(MessageOf([&] { ds.IndexField(1); }), "Field index out of range.");
  EXPECT_TRUE(ds.IndexMatchesFields({ds.FieldByName("ID")}, false));
  EXPECT_FALSE(ds.IndexMatchesFields({ds.FieldByName("Name")}, false));
  ds.BeginKeyEdit(TOstrelDataSet::kiRangeStart, true);
  ds.FieldByName("ID")->SetAsInteger(4);
  ds.Post();
  ds.BeginKeyEdit(TOstrelDataSet::kiRangeEnd, true);
  ds.FieldByName("ID")->SetAsInteger(8);
  ds.Post();
  ds.KeyBuffer(TOstrelDataSet::kiRangeStart).FieldCount = 1;
  ds.KeyBuffer(TOstrelDataSet::kiRangeEnd).FieldCount = 1;
  // The range bounds are inclusive, so 4..8 gives five records. The first call applies the posted
  // key buffers and returns true, and the second, with nothing changed, returns false.
  EXPECT_TRUE(ds.ApplyKeyRange());
  EXPECT_FALSE(ds.ApplyKeyRange());
  EXPECT_EQ(Scan(ds), (std::vector<int>{4, 5, 6, 7, 8}));
  EXPECT_EQ(ds.RecordCount(), 5);
  // A cancelled key edit restores the buffer.
  ds.BeginKeyEdit(TOstrelDataSet::kiRangeEnd, false);
  ds.FieldByName("ID")->SetAsInteger(15);
  // Cancel puts the end key back to 8, so the following ApplyKeyRange has nothing new and returns
  // false.
  ds.Cancel();
  EXPECT_EQ(ds.State(), dsBrowse);
  EXPECT_FALSE(ds.ApplyKeyRange());
  // CancelKeyRange returns true while a range is in force and false once none is left, after which
  // First sees all 20 records.
  EXPECT_TRUE(ds.CancelKeyRange());
  EXPECT_FALSE(ds.CancelKeyRange());
  ds.First();
  EXPECT_EQ(Scan(ds).size(), 20u);
  // Another index: its bookmark size and key fields.
  ds.SelectIndex("ByName");
  EXPECT_EQ(ds.IndexField(0), ds.FieldByName("Name"));
  ds.First();
  std::vector<int> ids = Scan(ds);
  EXPECT_EQ(ids.size(), 20u);
  // Names come from (i * 7919) % 1000: ID 1 is Name1919 and ID 2 is Name1838, so ID 1 cannot come
  // first in ByName order.
  EXPECT_NE(ids.front(), 1);
}

}  // namespace
}  // namespace ostrel::test
