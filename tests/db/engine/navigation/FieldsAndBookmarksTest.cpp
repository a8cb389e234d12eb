// Field values in record buffers, descriptor lookups, bookmarks, and what a
// cursor sees of another process's or session's changes.

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <set>
#include <span>
#include <stdexcept>
#include <tuple>

#include "db/engine/cursor/CursorReadScope.h"
#include "tests/db/engine/navigation/NavigationFixture.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/EngineErrors.h"

namespace ostrel::navtest {
namespace {

class FieldsTest : public NavigationTest {
 protected:
  void SetUp() override {
    NavigationTest::SetUp();
    TFieldDesc upper = Field("Code", fldString, 7);  // data size 8
    upper.SetCharCase(2);
    TTableDefinition definition =
        Definition({Field("Auto", fldInteger, 0, fsubAutoInc), Field("Text", fldString, 9), upper,
                    Field("Flag", fldBoolean), Field("Count", fldInteger)});
    CreateTable("Values", definition);
    cursor_ = Open("Values");
    record_.assign(cursor_->GetRecordSize(), 0);
  }
  void TearDown() override {
    cursor_.reset();
    NavigationTest::TearDown();
  }
  void Put(uint16_t field, const void* value) {
    cursor_->SetFieldValue(field, record_.data(), false, false, static_cast<const uint8_t*>(value));
  }
  std::string Text(uint16_t field, bool& isNull) {
    uint8_t value[kValueBufferSize] = {};
    cursor_->GetFieldValue(field, record_.data(), isNull, value);
    return reinterpret_cast<const char*>(value);
  }
  std::unique_ptr<TDataCursor> cursor_;
  std::vector<uint8_t> record_;
};

TEST_F(FieldsTest, StringsAreTrimmedCaseConvertedAndCut) {
  struct TCase {
    uint16_t field;
    const char* given;
    const char* stored;
    bool isNull;
  };
  for (const TCase& c : {TCase{2, "abc   ", "abc", false}, TCase{2, "   ", "", true}, TCase{2, "", "", true},
                         TCase{3, "abcdefghijk", "ABCDEFG", false}, TCase{3, "ab cd ", "AB CD", false},
                         TCase{2, "0123456789xyz", "012345678", false}}) {
    SCOPED_TRACE(c.given);
    char value[kValueBufferSize] = {};
    std::strcpy(value, c.given);
    Put(c.field, value);
    bool isNull = false;
    EXPECT_EQ(Text(c.field, isNull), c.stored);
    EXPECT_EQ(isNull, c.isNull);
    // Nothing spills past the field's data size.
    const TFieldDesc desc = cursor_->GetFieldDescAt(c.field);
    EXPECT_EQ(record_[desc.Offset() + desc.DataSize()], 0) << "terminator inside the field";
  }
}

TEST_F(FieldsTest, NullsBooleansAndTheAutoIncrementField) {
  bool isNull = false;
  int32_t number = 77;
  cursor_->GetFieldValue(5, record_.data(), isNull, reinterpret_cast<uint8_t*>(&number));
  EXPECT_TRUE(isNull);
  EXPECT_EQ(number, 0);

  const uint16_t five = 5;
  Put(4, &five);
  uint16_t flag = 0;
  cursor_->GetFieldValue(4, record_.data(), isNull, reinterpret_cast<uint8_t*>(&flag));
  EXPECT_FALSE(isNull);
  EXPECT_EQ(flag, 1);

  const int32_t serial = 42;
  Put(1, &serial);
  EXPECT_EQ(LoadValue<int32_t>(&record_[TRecordImage::kAutoInc]), 42);
  Put(1, nullptr);  // cannot be set to NULL
  int32_t read = 0;
  cursor_->GetFieldValue(1, record_.data(), isNull, reinterpret_cast<uint8_t*>(&read));
  EXPECT_FALSE(isNull);
  EXPECT_EQ(read, 42);

  Put(4, nullptr);
  cursor_->GetFieldValue(4, record_.data(), isNull, nullptr);
  EXPECT_TRUE(isNull);
}

TEST_F(FieldsTest, DescriptorLookups) {
  EXPECT_EQ(cursor_->FindFieldDescByName("text").FieldNumber(), 2);
  EXPECT_EQ(cursor_->FindFieldDescByNumber(4).Name(), "Flag");
  EXPECT_EQ(cursor_->GetTableFieldNo("COUNT"), 5);
  const auto e = mavrel::test::ExpectEngineError([&] { cursor_->GetFieldDescAt(0); });
  EXPECT_EQ(e.ErrorCode, OSTREL_OUTOFRANGE);
  EXPECT_NE(std::string(e.what()).find('0'), std::string::npos);
  EXPECT_EQ(CodeOf([&] { cursor_->GetFieldDescAt(6); }), OSTREL_OUTOFRANGE);
  EXPECT_EQ(CodeOf([&] { cursor_->FindFieldDescByName("Missing"); }), OSTREL_OUTOFRANGE);
  EXPECT_EQ(CodeOf([&] { cursor_->FindFieldDescByNumber(9); }), OSTREL_OUTOFRANGE);
}

// A table of numbered records on a unique index, changed by a second session
// of this process (sessions exclude each other as processes do).
class SharedChangesTest : public NavigationTest {
 protected:
  void SetUp() override {
    NavigationTest::SetUp();
    definition_ = Definition({Field("ID", fldInteger), Field("Name", fldString, 10)});
    definition_.Indexes[0] = IndexOn(definition_, "", {1}, true);
    CreateTable("Items", definition_);
    auto writer = OpenForFill("Items");
    for (int i = 1; i <= 5; ++i) AddRow(*writer, i * 10);
    Flush(*writer);
  }
  void TearDown() override {
    cursor_.reset();
    NavigationTest::TearDown();
  }
  static void AddRow(TDataCursor& cursor, int32_t id) {
    Append(cursor, [&](uint8_t* image) {
      PutInt(cursor, image, 1, id);
      PutText(cursor, image, 2, "R" + std::to_string(id));
    });
  }
  // Runs `change` with a shared cursor of another session holding the write lock.
  void OtherUser(const std::function<void(TDataCursor&)>& change, const std::string& table = "Items") {
    auto session = NewSession();
    TDataDirectory* dir = session->OpenDataDir("Other", folder_);
    {
      auto cursor = Open(table, false, dir);
      cursor->LockTableForWrite();
      change(*cursor);
      // Written as a record change is: the headers' change counters move.
      cursor->SharedTable().FlushBuffers(TFlushFlag::DataHeader | TFlushFlag::IndexHeader);
      cursor->UnlockTableForWrite();
    }
    session->CloseDataDir(dir);
  }
  std::vector<uint8_t> KeyOf(int32_t id) {
    std::vector<uint8_t> record(cursor_->GetRecordSize(), 0);
    PutInt(*cursor_, record.data(), 1, id);
    std::vector<uint8_t> key(cursor_->IndexKeySize());
    cursor_->BuildKey(record.data(), key.data());
    return key;
  }
  TTableDefinition definition_;
  std::unique_ptr<TDataCursor> cursor_;
};

TEST_F(SharedChangesTest, BookmarkOfARecordAnotherUserDeleted) {
  session_->SetStrictChangeDetection(true);
  cursor_ = Open("Items");
  std::vector<uint8_t> buffer(cursor_->GetRecordSize());
  cursor_->SetToRecNo(3);  // ID 30, record 3
  std::vector<uint8_t> bookmark;
  cursor_->GetBookmark(bookmark);
  EXPECT_EQ(cursor_->CompareBookmarks(bookmark.data(), KeyOf(30).data()), 0);
  EXPECT_EQ(cursor_->CompareBookmarks(KeyOf(20).data(), bookmark.data()), -1);
  OtherUser([](TDataCursor& other) { Delete(other, 3); });

  EXPECT_FALSE(cursor_->SetToBookmark(bookmark, false, false));
  EXPECT_EQ(cursor_->GetCurrentRecordNumber(), 4u);  // the following record
  EXPECT_EQ(cursor_->GetRecordCount(), 4);
  EXPECT_TRUE(cursor_->SetToBookmark(bookmark, true, false));
  EXPECT_FALSE(cursor_->HoldsReadLock());
}

TEST_F(SharedChangesTest, SetToCursorFindsTheOtherCursorsRecord) {
  OSTREL_LOCAL_ONLY("selects an order by number, which only a local cursor does");
  cursor_ = Open("Items");
  auto other = Open("Items");
  other->SetToRecNo(4);
  for (uint8_t index : {uint8_t{0}, kNaturalOrder}) {
    cursor_->SetIndexNo(index);
    EXPECT_EQ(cursor_->SetToCursor(*other), OSTREL_NONE);
    EXPECT_EQ(cursor_->GetCurrentRecordNumber(), 4u);
    EXPECT_EQ(LoadValue<uint32_t>(cursor_->GetCurrentImage() + 1), 4u);
  }
  // Outside this cursor's range the record is not found.
  cursor_->SetIndexNo(0);
  cursor_->SetRange(true, KeyOf(10).data(), 1, KeyOf(20).data(), 1);
  EXPECT_EQ(cursor_->SetToCursor(*other), OSTREL_RECNOTFOUND);
}

TEST_F(SharedChangesTest, ALockedReadOfAChangedRecordFailsUnderBothProtocols) {
  OSTREL_LOCAL_ONLY("reads the data file and the lock table of the shared table");
  for (TLockProtocol protocol : {lpPessimistic, lpOptimistic}) {
    SCOPED_TRACE(protocol == lpPessimistic ? "pessimistic" : "optimistic");
    session_->SetLockProtocol(protocol);
    cursor_ = Open("Items");
    std::vector<uint8_t> seen(cursor_->GetRecordSize());
    cursor_->SetToRecNo(2);
    ASSERT_EQ(cursor_->GetCurRecord(seen.data(), false), OSTREL_NONE);
    OtherUser([&](TDataCursor& other) {
      TRecord* record = nullptr;
      ASSERT_TRUE(other.DataFileObject().GetRecord(&other, 2, false, false, true, record));
      std::vector<uint8_t> image(record->GetImage(), record->GetImage() + record->RecordSize());
      PutText(other, image.data(), 2, protocol == lpPessimistic ? "First" : "Second");
      record->SetFieldData(image.data());
      other.DataFileObject().ReleaseRecord(record);
    });
    EXPECT_EQ(CodeOf([&] { cursor_->GetCurRecord(seen.data(), true); }), OSTREL_KEYORRECDELETED);
    EXPECT_FALSE(cursor_->SharedTable().IsRecordLocked(2));
    // Read again, the same call locks (pessimistic) and succeeds.
    ASSERT_EQ(cursor_->GetCurRecord(seen.data(), false), OSTREL_NONE);
    EXPECT_EQ(cursor_->GetCurRecord(seen.data(), true), OSTREL_NONE);
    EXPECT_EQ(cursor_->SharedTable().IsRecordLocked(2), protocol == lpPessimistic);
    cursor_.reset();
  }
}

TEST_F(SharedChangesTest, ASecondProcessAppendsAndTheNextReadSeesIt) {
  OSTREL_LOCAL_ONLY("selects an order by number, which only a local cursor does");
  session_->SetStrictChangeDetection(true);
  // Forked before this process opens the table, so the child has files of
  // its own.
  mavrel::test::TChildProcess child([&](mavrel::test::TChildProcess& parent) {
    int result = 1;
    try {
      if (parent.Receive() == 'g') {
        auto session = NewSession();
        TDataDirectory* dir = session->OpenDataDir("Child", folder_);
        {
          auto cursor = std::make_unique<TDataCursor>(*dir);
          cursor->SetTableName("Items");
          cursor->OpenCursor();
          cursor->LockTableForWrite();
          AddRow(*cursor, 60);
          cursor->FlushBuffers(TFlushFlag::Force | TFlushFlag::DataHeader | TFlushFlag::IndexHeader);
          cursor->UnlockTableForWrite();
        }
        session->CloseDataDir(dir);
        result = 0;
      }
    } catch (...) {
      result = 2;
    }
    parent.Send(static_cast<char>('0' + result));
    return result;
  });
  cursor_ = Open("Items");
  for (uint8_t index : {uint8_t{0}, kNaturalOrder}) {
    SCOPED_TRACE(index);
    cursor_->SetIndexNo(index);
    cursor_->SetToEnd();
    std::vector<uint8_t> buffer(cursor_->GetRecordSize());
    ASSERT_EQ(cursor_->GetPriorRecord(buffer.data()), OSTREL_NONE);
    EXPECT_EQ(LoadValue<uint32_t>(&buffer[1]), 5u);
  }
  ASSERT_TRUE(child.Send('g'));
  const char done = child.Receive();
  child.Wait();
  ASSERT_EQ(done, '0');
  // Standing on the last record, the next read in natural order finds the
  // sixth; the index shows it too.
  std::vector<uint8_t> buffer(cursor_->GetRecordSize());
  ASSERT_EQ(cursor_->GetNextRecord(buffer.data()), OSTREL_NONE);
  EXPECT_EQ(LoadValue<uint32_t>(&buffer[1]), 6u);
  EXPECT_EQ(cursor_->GetRecordCount(), 6);
  cursor_->SetIndexNo(0);
  EXPECT_EQ(cursor_->GetRecordCount(), 6);
  cursor_->SetToEnd();
  ASSERT_EQ(cursor_->GetPriorRecord(buffer.data()), OSTREL_NONE);
  EXPECT_EQ(LoadValue<uint32_t>(&buffer[1]), 6u);
}

// Strict change detection looks at the stored change counters without a
// lock while the records it reads are cached: a change of a cached record by
// another user must still show at the next read, in either order.
class WatchedChangesTest : public SharedChangesTest {
 protected:
  static void Rename(TDataCursor& cursor, uint32_t n, const std::string& text) {
    TDataFile& data = cursor.DataFileObject();
    TRecord* record = nullptr;
    ASSERT_TRUE(data.GetRecord(&cursor, n, false, false, true, record));
    std::vector<uint8_t> image(record->GetImage(), record->GetImage() + record->RecordSize());
    PutText(cursor, image.data(), 2, text);
    record->SetFieldData(image.data());
    data.ReleaseRecord(record);
  }
  // The names of the records from the first one on, as reads return them.
  std::vector<std::string> Names() {
    std::vector<std::string> names;
    std::vector<uint8_t> buffer(cursor_->GetRecordSize());
    cursor_->SetToBegin();
    while (cursor_->GetNextRecord(buffer.data()) == OSTREL_NONE) {
      uint8_t value[kValueBufferSize] = {};
      bool isNull = false;
      cursor_->GetFieldValue(2, buffer.data(), isNull, value);
      names.emplace_back(reinterpret_cast<const char*>(value));
    }
    EXPECT_FALSE(cursor_->HoldsReadLock());
    return names;
  }
};

TEST_F(WatchedChangesTest, AnotherSessionsChangeOfACachedRecordShowsAtTheNextRead) {
  OSTREL_LOCAL_ONLY("selects an order by number, which only a local cursor does");
  session_->SetStrictChangeDetection(true);
  cursor_ = Open("Items");
  int round = 0;
  for (uint8_t index : {kNaturalOrder, uint8_t{0}}) {
    SCOPED_TRACE(index);
    cursor_->SetIndexNo(index);
    const std::vector<std::string> before = Names();  // every record cached
    ASSERT_EQ(before.size(), 5u);
    EXPECT_EQ(Names(), before);
    const std::string name = "N" + std::to_string(++round);
    OtherUser([&](TDataCursor& other) { Rename(other, 3, name); });
    std::vector<std::string> expected = before;
    expected[2] = name;
    EXPECT_EQ(Names(), expected);
    EXPECT_EQ(Names(), expected);
  }
}

// Without strict detection the look happens at a cache miss; a reader whose
// header watches were stamped before the change must not take them for
// proof that nothing moved.
TEST_F(WatchedChangesTest, TheNextCacheMissAfterAnotherSessionsChangeFindsIt) {
  OSTREL_LOCAL_ONLY("discards the local record cache");
  cursor_ = Open("Items");
  int round = 0;
  for (uint8_t index : {kNaturalOrder, uint8_t{0}}) {
    SCOPED_TRACE(index);
    cursor_->SetIndexNo(index);
    const std::vector<std::string> before = Names();
    ASSERT_EQ(before.size(), static_cast<size_t>(5 + round));
    cursor_->DataFileObject().DiscardRecordCache();
    EXPECT_EQ(Names(), before);  // read again under the lock, watches stamped
    // A changed record, and an added one that only the headers tell of.
    const std::string name = "D" + std::to_string(++round);
    const int32_t added = 50 + 10 * round;
    OtherUser([&](TDataCursor& other) {
      Rename(other, 4, name);
      AddRow(other, added);
    });
    cursor_->DataFileObject().DiscardRecordCache();
    std::vector<std::string> expected = before;
    expected[3] = name;
    expected.push_back("R" + std::to_string(added));
    EXPECT_EQ(Names(), expected);
  }
}

TEST_F(WatchedChangesTest, AnotherProcessChangeOfACachedRecordShowsAtTheNextRead) {
  OSTREL_LOCAL_ONLY("selects an order by number, which only a local cursor does");
  session_->SetStrictChangeDetection(true);
  // Forked before this process opens the table, so the child has files of
  // its own.
  mavrel::test::TChildProcess child([&](mavrel::test::TChildProcess& parent) {
    int result = 1;
    try {
      if (parent.Receive() == 'g') {
        auto session = NewSession();
        TDataDirectory* dir = session->OpenDataDir("Child", folder_);
        {
          auto cursor = Open("Items", false, dir);
          cursor->LockTableForWrite();
          Rename(*cursor, 2, "Child");
          cursor->SharedTable().FlushBuffers(TFlushFlag::DataHeader | TFlushFlag::IndexHeader);
          cursor->UnlockTableForWrite();
        }
        session->CloseDataDir(dir);
        result = 0;
      }
    } catch (...) {
      result = 2;
    }
    parent.Send(static_cast<char>('0' + result));
    return result;
  });
  cursor_ = Open("Items");
  cursor_->SetIndexNo(kNaturalOrder);
  const std::vector<std::string> before = Names();
  ASSERT_EQ(before.size(), 5u);
  EXPECT_EQ(Names(), before);
  ASSERT_TRUE(child.Send('g'));
  const char done = child.Receive();
  child.Wait();
  ASSERT_EQ(done, '0');
  std::vector<std::string> expected = before;
  expected[1] = "Child";
  EXPECT_EQ(Names(), expected);
  cursor_->SetIndexNo(0);
  EXPECT_EQ(Names(), expected);
}

// A natural-order scan reads runs of records at once, past the record it
// stands on: a write between two of its reads, through another cursor of
// the same table or by another session, must show at the next read.
class ScanRunTest : public WatchedChangesTest {
 protected:
  std::string NameIn(const std::vector<uint8_t>& buffer) {
    uint8_t value[kValueBufferSize] = {};
    bool isNull = false;
    cursor_->GetFieldValue(2, buffer.data(), isNull, value);
    return reinterpret_cast<const char*>(value);
  }
  // Reads on in `forward` direction: record number and name of each record.
  std::vector<std::pair<uint32_t, std::string>> ReadOn(bool forward, int count) {
    std::vector<std::pair<uint32_t, std::string>> seen;
    std::vector<uint8_t> buffer(cursor_->GetRecordSize());
    for (int i = 0; i < count; ++i) {
      const uint16_t status =
          forward ? cursor_->GetNextRecord(buffer.data()) : cursor_->GetPriorRecord(buffer.data());
      if (status != OSTREL_NONE) break;
      seen.emplace_back(LoadValue<uint32_t>(&buffer[1]), NameIn(buffer));
    }
    return seen;
  }
  using TSeen = std::vector<std::pair<uint32_t, std::string>>;
};

TEST_F(ScanRunTest, WritesThroughAnotherCursorOfTheTableShowAtTheNextRead) {
  OSTREL_LOCAL_ONLY("selects an order by number, which only a local cursor does");
  for (bool strict : {false, true}) {
    SCOPED_TRACE(strict ? "strict" : "default");
    session_->SetStrictChangeDetection(strict);
    const std::string tag = strict ? "S" : "D";
    // A table of five records for each round.
    CreateTable("Scan" + tag, definition_);
    {
      auto writer = OpenForFill("Scan" + tag);
      for (int i = 1; i <= 5; ++i) AddRow(*writer, i * 10);
      Flush(*writer);
    }
    cursor_ = Open("Scan" + tag);
    cursor_->SetIndexNo(kNaturalOrder);
    auto other = Open("Scan" + tag);
    other->SetIndexNo(kNaturalOrder);
    std::vector<uint8_t> image(other->GetRecordSize());
    const auto modify = [&](int32_t n, const std::string& name) {
      other->SetToRecordNumber(n);
      ASSERT_EQ(other->GetCurRecord(image.data(), false), OSTREL_NONE);
      PutText(*other, image.data(), 2, name);
      other->ModifyRecord(image.data(), true, false);
    };

    // The second read fills a run ahead of the cursor.
    cursor_->SetToBegin();
    ASSERT_EQ(ReadOn(true, 2), (TSeen{{1, "R10"}, {2, "R20"}}));
    modify(3, tag + "3");
    std::vector<uint8_t> added(other->GetRecordSize(), 0);
    PutInt(*other, added.data(), 1, 60);
    PutText(*other, added.data(), 2, tag + "6");
    other->AppendRecord(added.data(), false);  // slot 6
    other->SetToRecordNumber(4);
    ASSERT_EQ(other->GetCurRecord(image.data(), false), OSTREL_NONE);
    other->DeleteRecord(image.data(), false);
    EXPECT_EQ(ReadOn(true, 1), (TSeen{{3, tag + "3"}}));
    // The record the cursor stands on, changed under it, read again.
    modify(3, tag + "3b");
    std::vector<uint8_t> current(cursor_->GetRecordSize());
    ASSERT_EQ(cursor_->GetCurRecord(current.data(), false), OSTREL_NONE);
    EXPECT_EQ(NameIn(current), tag + "3b");
    // A block read takes the rest, the deleted record skipped.
    modify(5, tag + "5");
    const size_t size = cursor_->GetRecordSize();
    std::vector<uint8_t> block(8 * size);
    int32_t count = 8;
    EXPECT_EQ(cursor_->ReadRecordBlock(count, block.data()), OSTREL_EOF);
    ASSERT_EQ(count, 2);
    EXPECT_EQ(LoadValue<uint32_t>(&block[1]), 5u);
    EXPECT_EQ(NameIn(std::vector<uint8_t>(block.begin(), block.begin() + size)), tag + "5");
    EXPECT_EQ(NameIn(std::vector<uint8_t>(block.begin() + size, block.begin() + 2 * size)), tag + "6");

    // Backward the same way.
    cursor_->SetToEnd();
    ASSERT_EQ(ReadOn(false, 2), (TSeen{{6, tag + "6"}, {5, tag + "5"}}));
    modify(3, tag + "3c");
    EXPECT_EQ(ReadOn(false, 1), (TSeen{{3, tag + "3c"}}));
    other.reset();
    cursor_.reset();
  }
}

TEST_F(ScanRunTest, AnotherSessionsWriteShowsAtTheNextReadUnderStrictDetection) {
  OSTREL_LOCAL_ONLY("selects an order by number, which only a local cursor does");
  session_->SetStrictChangeDetection(true);
  cursor_ = Open("Items");
  cursor_->SetIndexNo(kNaturalOrder);
  cursor_->SetToBegin();
  ASSERT_EQ(ReadOn(true, 2), (TSeen{{1, "R10"}, {2, "R20"}}));
  OtherUser([](TDataCursor& other) {
    Rename(other, 3, "Other3");
    Delete(other, 4);
  });
  EXPECT_EQ(ReadOn(true, 2), (TSeen{{3, "Other3"}, {5, "R50"}}));
  // And backward, from the end.
  cursor_->SetToEnd();
  ASSERT_EQ(ReadOn(false, 1), (TSeen{{5, "R50"}}));
  OtherUser([](TDataCursor& other) { Rename(other, 2, "Other2"); });
  EXPECT_EQ(ReadOn(false, 2), (TSeen{{3, "Other3"}, {2, "Other2"}}));
}

// A long scan reads ever larger runs: every visible record still comes
// once and in order, forward and backward, with and without a filter, and a
// change made far ahead of the scan shows when the scan gets there.
TEST_F(ScanRunTest, LongScansReadEveryVisibleRecordOnceAsRunsGrow) {
  OSTREL_LOCAL_ONLY("selects an order by number, which only a local cursor does");
  constexpr int kRows = 24000;
  const auto idOf = [](int n) { return (n * 7) % kRows + 1; };
  CreateTable("Long", definition_);
  {
    auto writer = OpenForFill("Long");
    for (int n = 1; n <= kRows; ++n) AddRow(*writer, idOf(n));
    Flush(*writer);
  }
  cursor_ = Open("Long");
  cursor_->SetIndexNo(kNaturalOrder);
  for (bool filtered : {false, true}) {
    SCOPED_TRACE(filtered ? "a quarter visible" : "all visible");
    TFilter* filter = filtered ? cursor_->AddFilter("ID <= " + std::to_string(kRows / 4), {}) : nullptr;
    if (filter != nullptr) cursor_->ActivateFilter(filter);
    TSeen expected;
    for (int n = 1; n <= kRows; ++n) {
      if (!filtered || idOf(n) <= kRows / 4)
        expected.emplace_back(static_cast<uint32_t>(n), "R" + std::to_string(idOf(n)));
    }
    cursor_->SetToBegin();
    EXPECT_EQ(ReadOn(true, kRows + 1), expected);
    cursor_->SetToEnd();
    TSeen backward = ReadOn(false, kRows + 1);
    std::reverse(backward.begin(), backward.end());
    EXPECT_EQ(backward, expected);
    if (filter != nullptr) cursor_->DropFilter(filter);
  }
  auto other = Open("Long");
  other->SetIndexNo(kNaturalOrder);
  cursor_->SetToBegin();
  ASSERT_EQ(ReadOn(true, kRows / 2).size(), static_cast<size_t>(kRows / 2));
  std::vector<uint8_t> image(other->GetRecordSize());
  other->SetToRecordNumber(kRows - 3);
  ASSERT_EQ(other->GetCurRecord(image.data(), false), OSTREL_NONE);
  PutText(*other, image.data(), 2, "Late");
  other->ModifyRecord(image.data(), true, false);
  const TSeen rest = ReadOn(true, kRows);
  ASSERT_EQ(rest.size(), static_cast<size_t>(kRows / 2));
  EXPECT_EQ(rest[rest.size() - 4], (std::pair<uint32_t, std::string>{kRows - 3, "Late"}));
  EXPECT_EQ(rest.back(), (std::pair<uint32_t, std::string>{kRows, "R" + std::to_string(idOf(kRows))}));
}

// A table's record cache can hold more records than a run, out of number
// order (lookups in no order came first): runs are then read from the file
// with only unwritten changes laid over them. Another user's change made
// between two reads shows, and so does this table's own change inside a
// transaction, not yet written (both past the first run, in one the cache
// outnumbers).
TEST_F(ScanRunTest, RunsOverALargeCacheInNoOrderShowOtherUsersAndOwnChanges) {
  OSTREL_LOCAL_ONLY("selects an order by number, which only a local cursor does");
  session_->SetBufferSettings(4u << 20, 100000, 1u << 20, 8192, 16);
  constexpr int kRows = 12000;
  CreateTable("Held", definition_);
  {
    auto writer = OpenForFill("Held");
    for (int n = 1; n <= kRows; ++n) AddRow(*writer, n);
    Flush(*writer);
  }
  for (bool strict : {false, true}) {
    SCOPED_TRACE(strict ? "strict" : "default");
    session_->SetStrictChangeDetection(strict);
    const std::string tag = strict ? "S" : "D";
    cursor_ = Open("Held");
    cursor_->SetIndexNo(kNaturalOrder);
    cursor_->SetToBegin();
    ASSERT_EQ(ReadOn(true, 10).size(), 10u);
    OtherUser([&](TDataCursor& other) { Rename(other, 2000, tag + "Other"); }, "Held");
    // Lookups through another cursor of the table fill its cache in no order.
    {
      auto lookups = Open("Held");
      lookups->SetIndexNo(0);
      std::mt19937 rng(strict ? 5u : 7u);
      for (int i = 0; i < 4000; ++i) {
        const int32_t id = static_cast<int32_t>(rng() % kRows) + 1;
        std::vector<uint8_t> record(lookups->GetRecordSize(), 0);
        PutInt(*lookups, record.data(), 1, id);
        ASSERT_TRUE(lookups->FindKey(false, record.data(), nullptr, 0, false, 0));
      }
    }
    dir_->StartTransaction();
    auto own = Open("Held");
    own->SetIndexNo(kNaturalOrder);
    std::vector<uint8_t> image(own->GetRecordSize());
    own->SetToRecordNumber(2100);
    ASSERT_EQ(own->GetCurRecord(image.data(), false), OSTREL_NONE);
    PutText(*own, image.data(), 2, tag + "Own");
    own->ModifyRecord(image.data(), true, false);
    const TSeen rest = ReadOn(true, kRows);
    ASSERT_EQ(rest.size(), static_cast<size_t>(kRows - 10));
    for (const auto& [n, name] : rest) {
      const std::string expected = n == 2000   ? tag + "Other"
                                   : n == 2100 ? tag + "Own"
                                               : "R" + std::to_string(n);
      ASSERT_EQ(name, expected) << "record " << n;
    }
    dir_->RollbackTransaction();
    own.reset();
    cursor_.reset();
  }
}

// A step inside the run writes the cursor's copy of the record without a
// fetch. A record fetched before those steps and stood on again after them
// (a fetch may take it from the copy while nothing can have changed it)
// must be read as itself, never as the copy the last step left, however
// the cursor comes back to it.
TEST_F(ScanRunTest, ARecordStoodOnAgainAfterStepsInsideTheRunIsReadAsItself) {
  OSTREL_LOCAL_ONLY("goes to a record by its number, which only a local cursor does");
  std::vector<uint8_t> bookmark;
  const struct {
    const char* how;
    std::function<void()> back;
  } cases[] = {
      {"by record number", [&] { cursor_->SetToRecordNumber(2); }},
      {"by ordinal", [&] { ASSERT_TRUE(cursor_->SetToRecNo(2)); }},
      {"by bookmark", [&] { ASSERT_TRUE(cursor_->SetToBookmark(bookmark, false, false)); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.how);
    cursor_ = Open("Items");
    cursor_->SetIndexNo(kNaturalOrder);
    cursor_->SetToBegin();
    // Record 2 is read by the step that fills the run and fetched again as
    // the current record; 3 to 5 are steps inside the run.
    ASSERT_EQ(ReadOn(true, 2), (TSeen{{1, "R10"}, {2, "R20"}}));
    std::vector<uint8_t> current(cursor_->GetRecordSize());
    ASSERT_EQ(cursor_->GetCurRecord(current.data(), false), OSTREL_NONE);
    ASSERT_EQ(NameIn(current), "R20");
    cursor_->GetBookmark(bookmark);
    ASSERT_EQ(ReadOn(true, 3), (TSeen{{3, "R30"}, {4, "R40"}, {5, "R50"}}));
    c.back();
    ASSERT_EQ(cursor_->GetCurRecord(current.data(), false), OSTREL_NONE);
    EXPECT_EQ(LoadValue<uint32_t>(&current[1]), 2u);
    EXPECT_EQ(NameIn(current), "R20");
    EXPECT_EQ(ReadOn(true, 1), (TSeen{{3, "R30"}}));
    cursor_.reset();
  }
}

// A walk of a shared table by GetNextRecord steps inside its run without a
// read bracket of its own when the bracket's change look would find
// nothing. Between its steps another user renames and deletes records:
// inside the run the walk is in, in a run it has not read yet, and behind
// it. Under strict detection, and for another cursor of the same table,
// every change shows at the next step. Without strict detection another
// session's or process's change inside the run may show at once or not
// (the run is what the last look found), but one in a later run always
// shows. Either way each record comes once, in order, as itself: none lost
// or read twice after a resynchronisation, none handed out under another's
// name.
TEST_F(ScanRunTest, AWalkShowsChangesMadeBetweenItsStepsAsItsDetectionPromises) {
  OSTREL_LOCAL_ONLY("selects an order by number, which only a local cursor does");
  enum class TUser { Process, Session, SameTable };
  const struct {
    TUser user;
    const char* what;
  } users[] = {{TUser::Process, "another process"},
               {TUser::Session, "another session"},
               {TUser::SameTable, "another cursor of the table"}};
  // A table of records 1 to kRows (id n, name "R<n>") for each round.
  constexpr uint32_t kRows = 6000;
  const auto tableOf = [](int round) { return "Walked" + std::to_string(round); };
  for (int round = 0; round < 6; ++round) {
    CreateTable(tableOf(round), definition_);
    auto writer = OpenForFill(tableOf(round));
    for (uint32_t n = 1; n <= kRows; ++n) AddRow(*writer, static_cast<int32_t>(n));
    Flush(*writer);
  }
  // Made in this order, one before each of five steps, after twenty records
  // were read (the first run holds records 2 to about 1,600).
  enum class TWhere { InRun, LaterRun, Behind };
  struct TChange {
    uint32_t record;
    bool erase;
    TWhere where;
  };
  const TChange changes[] = {{30, false, TWhere::InRun},
                             {40, true, TWhere::InRun},
                             {5000, false, TWhere::LaterRun},
                             {5100, true, TWhere::LaterRun},
                             {10, false, TWhere::Behind}};
  const auto nameOf = [](uint32_t n) { return "X" + std::to_string(n); };
  const auto apply = [&](TDataCursor& other, const TChange& c) {
    if (c.erase) {
      Delete(other, c.record);
    } else {
      Rename(other, c.record, nameOf(c.record));
    }
  };
  // Forked before this process opens the tables: its files are its own. It
  // makes change i of round r at the bytes '0' + r, 'a' + i, answering '0'.
  mavrel::test::TChildProcess child([&](mavrel::test::TChildProcess& parent) {
    auto session = NewSession();
    TDataDirectory* dir = session->OpenDataDir("Child", folder_);
    for (char r = parent.Receive(); r >= '0' && r <= '9'; r = parent.Receive()) {
      const char c = parent.Receive();
      if (c < 'a' || c >= 'a' + static_cast<char>(std::size(changes))) return 3;
      {
        auto other = Open(tableOf(r - '0'), false, dir);
        other->LockTableForWrite();
        apply(*other, changes[c - 'a']);
        Flush(*other);
        other->UnlockTableForWrite();
      }
      parent.Send('0');
    }
    session->CloseDataDir(dir);
    return 0;
  });
  int round = 0;
  for (const auto& u : users) {
    for (const bool strict : {false, true}) {
      SCOPED_TRACE(std::string(u.what) + (strict ? ", strict" : ", default"));
      const std::string table = tableOf(round);
      const char roundByte = static_cast<char>('0' + round++);
      session_->SetStrictChangeDetection(strict);
      cursor_ = Open(table);
      cursor_->SetIndexNo(kNaturalOrder);
      std::unique_ptr<TDataCursor> same;
      if (u.user == TUser::SameTable) {
        same = Open(table);
        same->SetIndexNo(kNaturalOrder);
      }
      const auto makeChange = [&](const TChange& c) {
        switch (u.user) {
          case TUser::Process:
            ASSERT_TRUE(child.Send(roundByte));
            ASSERT_TRUE(child.Send(static_cast<char>('a' + (&c - changes))));
            ASSERT_EQ(child.Receive(), '0');
            break;
          case TUser::Session:
            OtherUser([&](TDataCursor& other) { apply(other, c); }, table);
            break;
          case TUser::SameTable: {
            std::vector<uint8_t> record(same->GetRecordSize());
            same->SetToRecordNumber(static_cast<int32_t>(c.record));
            ASSERT_EQ(same->GetCurRecord(record.data(), false), OSTREL_NONE);
            if (c.erase) {
              same->DeleteRecord(record.data(), false);
            } else {
              PutText(*same, record.data(), 2, nameOf(c.record));
              same->ModifyRecord(record.data(), true, false);
            }
            break;
          }
        }
      };
      cursor_->SetToBegin();
      TSeen seen = ReadOn(true, 20);
      ASSERT_EQ(seen.size(), 20u);
      for (const TChange& c : changes) {
        makeChange(c);
        if (HasFatalFailure()) return;
        const TSeen step = ReadOn(true, 1);
        ASSERT_EQ(step.size(), 1u);
        seen.push_back(step.front());
      }
      const TSeen rest = ReadOn(true, static_cast<int>(kRows));
      seen.insert(seen.end(), rest.begin(), rest.end());
      EXPECT_FALSE(cursor_->HoldsReadLock());
      // Each record once, in order, as itself.
      const bool atOnce = strict || u.user == TUser::SameTable;
      size_t at = 0;
      for (uint32_t n = 1; n <= kRows; ++n) {
        const std::string old = "R" + std::to_string(n);
        const auto c = std::find_if(std::begin(changes), std::end(changes),
                                    [&](const TChange& k) { return k.record == n; });
        const bool changed = c != std::end(changes) && c->where != TWhere::Behind;
        const bool shown = changed && (atOnce || c->where == TWhere::LaterRun);
        const bool here = at < seen.size() && seen[at].first == n;
        if (changed && c->erase) {
          // Gone; or, not shown yet, read as it was.
          EXPECT_FALSE(shown && here) << "record " << n << " read after its deletion";
          if (here) {
            EXPECT_EQ(seen[at++].second, old) << "record " << n;
          }
          continue;
        }
        ASSERT_TRUE(here) << "record " << n << " missing or out of order";
        const std::string& name = seen[at++].second;
        if (!changed) {
          EXPECT_EQ(name, old) << "record " << n;
        } else if (shown) {
          EXPECT_EQ(name, nameOf(n)) << "record " << n;
        } else {
          EXPECT_TRUE(name == old || name == nameOf(n)) << "record " << n << ": " << name;
        }
      }
      EXPECT_EQ(at, seen.size()) << "records read twice or out of order";
      same.reset();
      cursor_.reset();
    }
  }
  ASSERT_TRUE(child.Send('q'));
  EXPECT_EQ(child.Wait(), 0);
  session_->SetStrictChangeDetection(false);
}

// Only a step to another record fills a run: a jump does not, nor does
// reading the record read last again (a lookup's record fetched once more by
// the first read after it).
TEST_F(ScanRunTest, OnlyAStepToAnotherRecordFillsARun) {
  OSTREL_LOCAL_ONLY("counts the local record cache");
  cursor_ = Open("Items");
  cursor_->SetIndexNo(kNaturalOrder);
  TDataFile& data = cursor_->DataFileObject();
  const size_t size = cursor_->GetRecordSize();
  std::vector<uint8_t> out(size);
  bool restart = false;
  // The run reads as the cursor's reads do: inside a read bracket.
  const TReadScope scope(*cursor_);
  TCursorScanRun run;
  EXPECT_FALSE(run.Read(data, *cursor_, 2, TReadHint::Forward, size, out.data(), restart));  // no read before
  EXPECT_FALSE(run.Read(data, *cursor_, 2, TReadHint::Forward, size, out.data(), restart));  // the same again
  EXPECT_FALSE(run.ValidFor(data));
  EXPECT_FALSE(run.Read(data, *cursor_, 3, TReadHint::None, size, out.data(), restart));  // a jump
  EXPECT_FALSE(run.ValidFor(data));
  ASSERT_TRUE(run.Read(data, *cursor_, 4, TReadHint::Forward, size, out.data(), restart));  // a step
  EXPECT_TRUE(run.ValidFor(data));
  EXPECT_EQ(LoadValue<uint32_t>(&out[1]), 4u);
  EXPECT_NE(run.Image(5, size), nullptr);
  run.Clear();
}

// A lookup reads the record it lands on and no neighbours: a search by key,
// and a one-record result read from its start in natural order (what a
// query for one row does), each take one record into the cache.
TEST_F(ScanRunTest, LookupsReadOnlyTheirRecord) {
  OSTREL_LOCAL_ONLY("counts the local record cache");
  CreateTable("Wide", definition_);
  {
    auto writer = OpenForFill("Wide");
    for (int i = 1; i <= 400; ++i) AddRow(*writer, i);
    Flush(*writer);
  }
  cursor_ = Open("Wide");
  TDataFile& data = cursor_->DataFileObject();
  std::vector<uint8_t> out(cursor_->GetRecordSize());
  cursor_->SetIndexNo(0);
  size_t before = data.CachedRecordCount();
  std::vector<uint8_t> search(cursor_->GetRecordSize(), 0);
  PutInt(*cursor_, search.data(), 1, 200);
  ASSERT_TRUE(cursor_->FindKey(false, search.data(), out.data(), 1, false, 0));
  ASSERT_EQ(cursor_->GetCurRecord(out.data(), false), OSTREL_NONE);
  uint8_t value[kValueBufferSize] = {};
  bool isNull = true;
  cursor_->GetFieldValue(1, out.data(), isNull, value);
  EXPECT_EQ(LoadValue<int32_t>(value), 200);
  EXPECT_EQ(data.CachedRecordCount(), before + 1);

  cursor_->SetIndexNo(kNaturalOrder);
  before = data.CachedRecordCount();
  TFilter* filter = cursor_->AddFilter("ID = 300", {});
  cursor_->ActivateFilter(filter);
  cursor_->SetToBegin();
  ASSERT_EQ(cursor_->GetNextRecord(out.data()), OSTREL_NONE);
  EXPECT_EQ(LoadValue<uint32_t>(&out[1]), 300u);
  EXPECT_EQ(cursor_->GetNextRecord(out.data()), OSTREL_EOF);
  EXPECT_EQ(data.CachedRecordCount(), before + 1);
  cursor_->DropFilter(filter);
}

// A walk along an index names records all over the file. At a cache miss a
// shared cursor reads the records the walk names next (the leaf's entries
// inside the range, the visible ones under a filter) under the one read
// lock the miss takes, so the walk's next reads need no lock of their own;
// the walk still returns exactly the records it names, and under strict
// detection another user's change still shows at the next read.
class ReadAheadTest : public ScanRunTest {
 protected:
  static constexpr int32_t kCount = 800;
  // Keys spread over a table of `rows` records (record n holds ID n).
  static int32_t KeyOfId(int32_t id, int32_t rows = kCount) {
    return static_cast<int32_t>(int64_t{id} * 7919 % rows);
  }

  void SetUp() override {
    ScanRunTest::SetUp();
    MakeSpread("Spread", kCount);
  }
  void MakeSpread(const std::string& name, int32_t rows, bool encrypted = false) {
    TTableDefinition definition =
        Definition({Field("ID", fldInteger), Field("Name", fldString, 10), Field("Key", fldInteger)});
    definition.Indexes[0] = IndexOn(definition, "", {1}, true);
    definition.Indexes.push_back(IndexOn(definition, "ByKey", {3}, false));
    if (encrypted) {
      definition.Encrypted = true;
      definition.Password = "pw";
      session_->AddPassword("pw");
    }
    CreateTable(name, definition);
    auto writer = OpenForFill(name);
    for (int32_t id = 1; id <= rows; ++id) {
      Append(*writer, [&](uint8_t* image) {
        PutInt(*writer, image, 1, id);
        PutText(*writer, image, 2, "R" + std::to_string(id));
        PutInt(*writer, image, 3, KeyOfId(id, rows));
      });
    }
    Flush(*writer);
  }
  // The ids of the records with keys low..high that `keep` keeps, in the
  // walk's order (key, then record number, as the index holds them).
  static std::vector<int32_t> Expected(int32_t low, int32_t high, bool forward,
                                       const std::function<bool(int32_t id)>& keep, int32_t rows = kCount) {
    std::vector<std::pair<int32_t, int32_t>> entries;
    for (int32_t id = 1; id <= rows; ++id) {
      if (KeyOfId(id, rows) >= low && KeyOfId(id, rows) <= high && keep(id))
        entries.emplace_back(KeyOfId(id, rows), id);
    }
    std::sort(entries.begin(), entries.end());
    if (!forward) std::reverse(entries.begin(), entries.end());
    std::vector<int32_t> ids;
    for (const auto& entry : entries) ids.push_back(entry.second);
    return ids;
  }
  void SetKeyRange(int32_t low, int32_t high) {
    std::vector<uint8_t> lower(cursor_->GetRecordSize(), 0), upper(cursor_->GetRecordSize(), 0);
    PutInt(*cursor_, lower.data(), 3, low);
    PutInt(*cursor_, upper.data(), 3, high);
    cursor_->SetRange(false, lower.data(), 0, upper.data(), 0);
  }
  // Opens "Spread" under the detection asked for, in natural order or along
  // ByKey over keys 100..699, with `filter` active when given (returned, to
  // be dropped).
  TFilter* OpenSpread(bool strict, bool natural, const char* filter) {
    session_->SetStrictChangeDetection(strict);
    cursor_ = Open("Spread");
    if (natural) {
      cursor_->SetIndexNo(kNaturalOrder);
    } else {
      cursor_->SetIndexName("ByKey");
      SetKeyRange(100, 699);
    }
    if (filter == nullptr) return nullptr;
    TFilter* active = cursor_->AddFilter(filter, {});
    cursor_->ActivateFilter(active);
    return active;
  }
  // Reads up to `count` records on from where the cursor stands: their ids.
  std::vector<int32_t> Walk(bool forward, size_t count = kCount) {
    std::vector<int32_t> ids;
    std::vector<uint8_t> buffer(cursor_->GetRecordSize());
    while (ids.size() < count &&
           (forward ? cursor_->GetNextRecord(buffer.data()) : cursor_->GetPriorRecord(buffer.data())) ==
               OSTREL_NONE) {
      uint8_t value[kValueBufferSize] = {};
      bool isNull = false;
      cursor_->GetFieldValue(1, buffer.data(), isNull, value);
      ids.push_back(LoadValue<int32_t>(value));
    }
    EXPECT_FALSE(cursor_->HoldsReadLock());
    return ids;
  }
};

TEST_F(ReadAheadTest, AWalkReadsEveryRecordItNamesWithFewCacheMisses) {
  OSTREL_LOCAL_ONLY("counts the local record cache");
  const auto everyRecord = [](int32_t) { return true; };
  const auto upperIds = [](int32_t id) { return id > 400; };
  const auto fewKeys = [](int32_t id) { return KeyOfId(id) < 20; };
  struct TCase {
    const char* name;
    bool strict, forward, natural;
    std::function<bool(int32_t)> keep;
    const char* filter;
  };
  const TCase cases[] = {
      {"range forward", false, true, false, everyRecord, nullptr},
      {"range backward", false, false, false, everyRecord, nullptr},
      {"range forward, strict", true, true, false, everyRecord, nullptr},
      {"range under a filter", false, true, false, upperIds, "ID > 400"},
      {"natural order, sparse filter", false, true, true, fewKeys, "Key < 20"},
      {"natural order backward, sparse filter", true, false, true, fewKeys, "Key < 20"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    TFilter* filter = OpenSpread(c.strict, c.natural, c.filter);
    std::vector<int32_t> expected = c.natural ? Expected(0, kCount, true, c.keep) : Expected(100, 699, c.forward, c.keep);
    if (c.natural) {
      std::sort(expected.begin(), expected.end());
      if (!c.forward) std::reverse(expected.begin(), expected.end());
    }
    TDataFile& data = cursor_->DataFileObject();
    data.DiscardRecordCache();
    const TRecordCacheStats before = data.Stats();
    if (c.forward) {
      cursor_->SetToBegin();
    } else {
      cursor_->SetToEnd();
    }
    const std::vector<int32_t> ids = Walk(c.forward);
    EXPECT_EQ(ids, expected);
    // Every read outside the cache takes the read lock: without reading
    // ahead each of these scattered records would be one.
    const uint32_t misses = static_cast<uint32_t>(ids.size()) - (data.Stats().CacheHits - before.CacheHits);
    EXPECT_GT(data.Stats().RecordsReadAhead, before.RecordsReadAhead);
    EXPECT_LE(misses, ids.size() / 4) << ids.size() << " records read";
    if (filter != nullptr) cursor_->DropFilter(filter);
    cursor_.reset();
  }
}

// A walk a batch at a time (GetNextIndexRecords, as an ordered SELECT reads
// its source) stands past the batch when a record of it misses the cache:
// that miss reads the batch's other records with it, under its one lock,
// rather than records past the batch, so each cold batch misses once.
TEST_F(ReadAheadTest, ABatchAlongAnIndexMissesOnceForItsRecords) {
  OSTREL_LOCAL_ONLY("counts the local record cache");
  struct TCase {
    const char* name;
    bool strict;
    const char* filter;
  };
  const TCase cases[] = {{"lazy", false, nullptr}, {"strict", true, nullptr}, {"under a filter", false, "ID > 400"}};
  constexpr uint32_t kBatch = 64;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    TFilter* filter = OpenSpread(c.strict, false, c.filter);
    const std::vector<int32_t> expected =
        Expected(100, 699, true, [&](int32_t id) { return c.filter == nullptr || id > 400; });
    TDataFile& data = cursor_->DataFileObject();
    data.DiscardRecordCache();
    const TRecordCacheStats before = data.Stats();
    const uint32_t size = cursor_->GetRecordSize();
    std::vector<uint8_t> keys(size_t{kBatch} * cursor_->IndexKeySize()), images(size_t{kBatch} * size);
    std::vector<int32_t> ids;
    uint32_t batches = 0;
    cursor_->SetToBeginOfWalk();
    for (;;) {
      uint32_t count = kBatch;
      if (cursor_->GetNextIndexRecords(count, keys.data(), images.data()) != OSTREL_NONE || count == 0) break;
      ++batches;
      for (uint32_t i = 0; i < count; ++i) {
        uint8_t value[kValueBufferSize] = {};
        bool isNull = false;
        cursor_->GetFieldValue(1, images.data() + size_t{i} * size, isNull, value);
        ids.push_back(LoadValue<int32_t>(value));
      }
    }
    EXPECT_EQ(ids, expected);
    // A record answered from a block read before takes no lock either.
    const TRecordCacheStats& after = data.Stats();
    const uint32_t misses = static_cast<uint32_t>(ids.size()) - (after.CacheHits - before.CacheHits) -
                            (after.BlockHits - before.BlockHits);
    EXPECT_LE(misses, batches) << ids.size() << " records in " << batches << " batches";
    EXPECT_FALSE(cursor_->HoldsReadLock());
    if (filter != nullptr) cursor_->DropFilter(filter);
    cursor_.reset();
  }
}

// A walk that stops early reads ahead only a few records: a grid showing a
// page of rows does not pay for the rest of the range.
TEST_F(ReadAheadTest, AShortWalkReadsFewRecordsAhead) {
  OSTREL_LOCAL_ONLY("counts the local record cache");
  cursor_ = Open("Spread");
  cursor_->SetIndexName("ByKey");
  TDataFile& data = cursor_->DataFileObject();
  data.DiscardRecordCache();
  cursor_->SetToBegin();
  ASSERT_EQ(Walk(true, 3), Expected(0, 2, true, [](int32_t) { return true; }));
  EXPECT_LE(data.CachedRecordCount(), 20u);
}

// Under strict detection records read ahead are cached ones like any other:
// another user's change of one, or its delete, shows when the walk gets there.
TEST_F(ReadAheadTest, AnotherUsersChangeOfARecordReadAheadShowsUnderStrictDetection) {
  OSTREL_LOCAL_ONLY("counts the local record cache");
  session_->SetStrictChangeDetection(true);
  cursor_ = Open("Spread");
  cursor_->SetIndexName("ByKey");
  SetKeyRange(100, 699);
  const std::vector<int32_t> expected = Expected(100, 699, true, [](int32_t) { return true; });
  cursor_->DataFileObject().DiscardRecordCache();
  cursor_->SetToBegin();
  ASSERT_EQ(Walk(true, 2), std::vector<int32_t>(expected.begin(), expected.begin() + 2));
  ASSERT_GT(cursor_->DataFileObject().Stats().RecordsReadAhead, 0u);
  // The next three were read ahead with the second.
  const auto recordOf = [](int32_t id) { return static_cast<uint32_t>(id); };  // appended in id order
  OtherUser([&](TDataCursor& other) {
    Rename(other, recordOf(expected[2]), "Changed");
    Delete(other, recordOf(expected[3]));
  }, "Spread");
  std::vector<uint8_t> buffer(cursor_->GetRecordSize());
  ASSERT_EQ(cursor_->GetNextRecord(buffer.data()), OSTREL_NONE);
  EXPECT_EQ(NameIn(buffer), "Changed");
  ASSERT_EQ(cursor_->GetNextRecord(buffer.data()), OSTREL_NONE);
  EXPECT_EQ(NameIn(buffer), "R" + std::to_string(expected[4]));
}

// A walk forward along an index that names more records than the record
// cache holds reads them ahead in batches, in file order, past the cache
// (which keeps what it held). It hands out what a walk record by record
// does, in index order; another process's change between two batches shows
// at the next read; an entry naming a record its key was not made from is a
// corrupt index when the walk reaches it.
class WalkAheadTest : public ReadAheadTest {
 protected:
  static constexpr int32_t kRows = 3000;
  static constexpr uint32_t kCacheRecords = 1000;
  void SetUp() override {
    ReadAheadTest::SetUp();
    session_->SetBufferSettings(4u << 20, kCacheRecords, 1u << 20, 8192, 16);
    MakeSpread("Walked", kRows);
  }
  static std::vector<int32_t> InKeyOrder(const std::function<bool(int32_t id)>& keep, int32_t low = 0,
                                         int32_t high = kRows) {
    return Expected(low, high, true, keep, kRows);
  }
  static bool Every(int32_t) { return true; }
  static bool UpperIds(int32_t id) { return id > 1000; }
  // A walk of the cases' tables: its detection, filter and key range, and
  // which ids the walk keeps.
  struct TWalkCase {
    const char* name;
    bool strict;
    const char* filter;
    int32_t low, high;  // the key range walked; all keys when low > high
    std::function<bool(int32_t)> keep;
  };
  void OpenWalked(bool strict, const std::string& table = "Walked") {
    session_->SetStrictChangeDetection(strict);
    cursor_ = Open(table);
    cursor_->SetIndexName("ByKey");
    cursor_->DataFileObject().DiscardRecordCache();
  }
  // Puts the case's key range and filter (`filter`: the one added, or
  // null) on the cursor; the ids a walk hands out, in key order.
  std::vector<int32_t> Narrow(const TWalkCase& c, TFilter*& filter) {
    const bool ranged = c.low <= c.high;
    if (ranged) SetKeyRange(c.low, c.high);
    filter = nullptr;
    if (c.filter != nullptr) {
      filter = cursor_->AddFilter(c.filter, {});
      cursor_->ActivateFilter(filter);
    }
    return ranged ? InKeyOrder(c.keep, c.low, c.high) : InKeyOrder(c.keep);
  }
  // A walk from the start with a step back and forth after 700 records
  // (the records behind a batch are read again): the ids handed out, the
  // step's repeat left out.
  std::vector<int32_t> WalkWithAStepBack() {
    cursor_->SetToBegin();
    std::vector<int32_t> again = Walk(true, 700);
    again.pop_back();
    EXPECT_EQ(Walk(false, 1), std::vector<int32_t>{again.back()});
    const std::vector<int32_t> rest = Walk(true, kRows);
    again.insert(again.end(), rest.begin(), rest.end());
    return again;
  }
};

TEST_F(WalkAheadTest, AWalkPastTheCacheReadsInBatchesWhatAWalkRecordByRecordReads) {
  OSTREL_LOCAL_ONLY("counts the local record cache");
  const TWalkCase cases[] = {
      {"the whole index", false, nullptr, 1, 0, Every},
      {"the whole index, strict", true, nullptr, 1, 0, Every},
      {"under a filter", false, "ID > 1000", 1, 0, UpperIds},
      {"a range", true, nullptr, 200, 2899, Every},
  };
  for (const TWalkCase& c : cases) {
    SCOPED_TRACE(c.name);
    OpenWalked(c.strict);
    TFilter* filter = nullptr;
    const std::vector<int32_t> expected = Narrow(c, filter);
    ASSERT_GT(expected.size(), kCacheRecords);
    TDataFile& data = cursor_->DataFileObject();
    cursor_->SetToBegin();
    EXPECT_EQ(Walk(true, kRows), expected);
    // The batches went past the cache: it holds what the first steps read
    // there, not the walk's last thousand records.
    EXPECT_LT(data.CachedRecordCount(), kCacheRecords / 4);
    // Walked again, and with a step back and forth in the middle (the
    // records behind the batch are read again).
    EXPECT_EQ(WalkWithAStepBack(), expected);
    if (filter != nullptr) cursor_->DropFilter(filter);
    cursor_.reset();
  }
}

TEST_F(WalkAheadTest, AnotherProcessChangeBetweenBatchesShowsAtTheNextRead) {
  OSTREL_LOCAL_ONLY("counts the local record cache");
  // Under strict detection: the default one looks for changes less often,
  // batches or not.
  session_->SetStrictChangeDetection(true);
  const std::vector<int32_t> expected = InKeyOrder(Every);
  // The walk stops after the first batch's last record (16 read through the
  // cache, then 256 ahead) or inside the next batch, and another process
  // changes the record read next, one further in the same batch, one of a
  // later batch, and deletes the one after the next. A round on a table of
  // its own each, made before the child is forked.
  for (const size_t before : {size_t{272}, size_t{400}}) {
    SCOPED_TRACE(before);
    const int32_t renamed[] = {expected[before], expected[before + 200], expected[before + 1500]};
    const int32_t deleted = expected[before + 1];
    const std::string table = "Walked" + std::to_string(before);
    MakeSpread(table, kRows);
    // Forked before this process opens the table again, so the child has
    // files of its own.
    mavrel::test::TChildProcess child([&](mavrel::test::TChildProcess& parent) {
      return WorkAsAnotherProcess(parent, [&](TDataDirectory& dir) {
        auto other = Open(table, false, &dir);
        other->LockTableForWrite();
        for (const int32_t id : renamed) Rename(*other, static_cast<uint32_t>(id), "C" + std::to_string(id));
        Delete(*other, static_cast<uint32_t>(deleted));
        other->SharedTable().FlushBuffers(TFlushFlag::DataHeader | TFlushFlag::IndexHeader);
        other->UnlockTableForWrite();
        return 0;
      });
    });
    OpenWalked(true, table);
    cursor_->SetToBegin();
    ASSERT_EQ(Walk(true, before), std::vector<int32_t>(expected.begin(), expected.begin() + before));
    ASSERT_TRUE(child.Send('g'));
    ASSERT_EQ(child.Receive(), '0');
    ASSERT_EQ(child.Wait(), 0);
    std::vector<std::string> names;
    std::vector<uint8_t> buffer(cursor_->GetRecordSize());
    while (cursor_->GetNextRecord(buffer.data()) == OSTREL_NONE) names.push_back(NameIn(buffer));
    std::vector<std::string> wanted;
    for (size_t i = before; i < expected.size(); ++i) {
      const int32_t id = expected[i];
      if (id == deleted) continue;
      const bool changed = std::find(std::begin(renamed), std::end(renamed), id) != std::end(renamed);
      wanted.push_back((changed ? "C" : "R") + std::to_string(id));
    }
    EXPECT_EQ(names, wanted);
    cursor_.reset();
  }
}

TEST_F(WalkAheadTest, AnEntryNamingAnotherRecordIsACorruptIndexWhereTheWalkMeetsIt) {
  OSTREL_LOCAL_ONLY("rewrites an index entry");
  const std::vector<int32_t> expected = InKeyOrder(Every);
  // The entry at walk position 1700, deep inside a batch, rewritten to
  // name the record of position 10.
  constexpr size_t kDamaged = 1700;
  {
    auto writer = OpenForFill("Walked");
    writer->SetIndexNo(kNaturalOrder);
    writer->SetToRecordNumber(static_cast<uint32_t>(expected[kDamaged]));
    std::vector<uint8_t> image(writer->GetRecordSize());
    ASSERT_EQ(writer->GetCurRecord(image.data(), false), OSTREL_NONE);
    writer->SelectIndexNo(1);  // ByKey
    std::vector<uint8_t> key(kMaxKeySize, 0);
    writer->BuildKey(image.data(), key.data());
    writer->DeleteKey(key.data());
    writer->InsertKey(key.data(), static_cast<uint32_t>(expected[10]));
    Flush(*writer);
  }
  for (const bool strict : {false, true}) {
    SCOPED_TRACE(strict ? "strict" : "default");
    OpenWalked(strict);
    cursor_->SetToBegin();
    std::vector<int32_t> ids;
    std::vector<uint8_t> buffer(cursor_->GetRecordSize());
    const test::TRaised raised = test::Raised([&] {
      while (cursor_->GetNextRecord(buffer.data()) == OSTREL_NONE) {
        uint8_t value[kValueBufferSize] = {};
        bool isNull = false;
        cursor_->GetFieldValue(1, buffer.data(), isNull, value);
        ids.push_back(LoadValue<int32_t>(value));
      }
    });
    EXPECT_EQ(raised.code, OSTREL_INDEXCORRUPT);
    EXPECT_EQ(ids, std::vector<int32_t>(expected.begin(), expected.begin() + kDamaged));
    cursor_.reset();
  }
}

// A walk along a temporary index this cursor added over a table many times
// the record cache: the index's build copied the records in the index's
// order, and the walk reads them from there while they are still the data
// file's. It hands out what a walk record by record does, leaves the data
// file's cache untouched, and every trace of the copies goes with the cursor.
class TemporaryIndexWalkTest : public WalkAheadTest {
 protected:
  // Adds the temporary index on Key and walks along it.
  void AddTemporaryIndex() {
    TIndexDesc index;
    index.SetName("Temp");
    index.SetFieldNumber(0, 3);
    index.SetFieldCount(1);
    index.SetTemporary(true);
    cursor_->AddSecondaryIndex(index);
    cursor_->SetIndexName("Temp");
  }
  // The names the walk hands out from where it stands to its end.
  std::vector<std::string> NamesOnward() {
    std::vector<std::string> names;
    std::vector<uint8_t> buffer(cursor_->GetRecordSize());
    while (cursor_->GetNextRecord(buffer.data()) == OSTREL_NONE) names.push_back(NameIn(buffer));
    return names;
  }
  // The names of the records `ids` names from `from` on: "C<id>" for those
  // in `renamed`, "R<id>" for the others, and "New" after `follows`.
  static std::vector<std::string> NamesOf(const std::vector<int32_t>& ids, size_t from,
                                          std::span<const int32_t> renamed, int32_t follows = 0) {
    std::vector<std::string> names;
    for (size_t i = from; i < ids.size(); ++i) {
      const int32_t id = ids[i];
      const bool changed = std::find(renamed.begin(), renamed.end(), id) != renamed.end();
      names.push_back((changed ? "C" : "R") + std::to_string(id));
      if (id == follows) names.push_back("New");
    }
    return names;
  }
  std::set<std::string> TempFiles() {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(session_->GetTempDirectory()))
      names.insert(entry.path().filename().string());
    return names;
  }
};

TEST_F(TemporaryIndexWalkTest, AWalkAlongItHandsOutTheModelsOrderFromTheCopiesAndLeavesNoFile) {
  const TWalkCase cases[] = {
      {"the whole index", false, nullptr, 1, 0, Every},
      {"the whole index, strict", true, nullptr, 1, 0, Every},
      {"under a filter", false, "ID > 1000", 1, 0, UpperIds},
      {"a range", true, nullptr, 200, 2899, Every},
      {"a range under a filter", false, "ID > 1000", 150, 2500, UpperIds},
  };
  for (const TWalkCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::set<std::string> before = TempFiles();
    session_->SetStrictChangeDetection(c.strict);
    cursor_ = Open("Walked");
    AddTemporaryIndex();
    // The index's own file and the copies' one; through the server, both are
    // the server's, and none is made here.
    EXPECT_EQ(TempFiles().size(), before.size() + (test::RemoteRun() ? 0 : 2));
    TFilter* filter = nullptr;
    const std::vector<int32_t> expected = Narrow(c, filter);
    ASSERT_GT(expected.size(), kCacheRecords);
    const size_t cached = test::RemoteRun() ? 0 : cursor_->DataFileObject().CachedRecordCount();
    cursor_->SetToBegin();
    EXPECT_EQ(Walk(true, kRows), expected);
    // Only the record the cursor was put on came through the data file's
    // cache: a walk reading the file caches its first steps' records.
    if (!test::RemoteRun()) {
      EXPECT_LE(cursor_->DataFileObject().CachedRecordCount(), cached + 1);
    }
    // Again, with a step back and forth in the middle.
    EXPECT_EQ(WalkWithAStepBack(), expected);
    // And backward from the end.
    cursor_->SetToEnd();
    std::vector<int32_t> backward = Walk(false, kRows);
    std::reverse(backward.begin(), backward.end());
    EXPECT_EQ(backward, expected);
    if (filter != nullptr) cursor_->DropFilter(filter);
    cursor_.reset();
    EXPECT_EQ(TempFiles(), before);
  }
}

// An encrypted table's records never lie in the temporary folder in the
// clear: its temporary index gets no copies, and the walk along it reads
// the data file, in the index's order all the same.
TEST_F(TemporaryIndexWalkTest, AnEncryptedTablesRecordsAreNotCopiedInTheClear) {
  OSTREL_LOCAL_ONLY("reads the temporary folder's files");
  MakeSpread("Sealed", kRows, true);
  const std::set<std::string> before = TempFiles();
  cursor_ = Open("Sealed");
  AddTemporaryIndex();
  const std::set<std::string> during = TempFiles();
  EXPECT_EQ(during.size(), before.size() + 1) << "the index's own file only";
  for (const std::string& name : during) {
    if (before.count(name) != 0) continue;
    std::ifstream file(session_->GetTempDirectory() + "/" + name, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    for (const int32_t id : {1, 77, 1234, kRows}) {
      EXPECT_EQ(bytes.find("R" + std::to_string(id) + std::string(1, '\0')), std::string::npos) << name << ": " << id;
    }
  }
  cursor_->SetToBegin();
  EXPECT_EQ(Walk(true, kRows), InKeyOrder(Every));
  cursor_.reset();
}

// Changes made while the walk stands between two records, inside the copies'
// first window, at its end and in a later one: by another process, another
// session of this one (caches of its own), or this cursor itself. Records
// renamed show at the next read under strict detection, as they do for a
// walk reading the data file; a record appended ahead of the walk is walked,
// by whoever it was appended.
TEST_F(TemporaryIndexWalkTest, ChangesMidWalkShowAtTheNextReadUnderStrictDetection) {
  OSTREL_LOCAL_ONLY("forks a writer beside the local cursor");
  session_->SetStrictChangeDetection(true);
  const std::vector<int32_t> expected = InKeyOrder(Every);
  enum TWho { kProcess, kSession, kItself };
  struct TCase {
    const char* name;
    TWho who;
    size_t before;
  };
  const TCase cases[] = {
      {"another process, inside a window", kProcess, 300},  {"another process, at a window's end", kProcess, 500},
      {"another process, later", kProcess, 1700},           {"another session", kSession, 300},
      {"this cursor", kItself, 300},
  };
  int round = 0;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    const size_t before = c.before;
    const int32_t renamed[] = {expected[before], expected[before + 1], expected[before + 150],
                               expected[before + 1200]};
    const int32_t follows = expected[before + 500];  // the appended record's key is this one's
    const std::string table = "Walked" + std::to_string(++round);
    MakeSpread(table, kRows);
    const auto change = [&](TDataCursor& other) {
      for (const int32_t id : renamed) Rename(other, static_cast<uint32_t>(id), "C" + std::to_string(id));
      Append(other, [&](uint8_t* image) {
        PutInt(other, image, 1, kRows + 1);
        PutText(other, image, 2, "New");
        PutInt(other, image, 3, KeyOfId(follows, kRows));
      });
    };
    // As OtherUser writes it.
    const auto locked = [&](TDataCursor& other) {
      other.LockTableForWrite();
      change(other);
      other.SharedTable().FlushBuffers(TFlushFlag::DataHeader | TFlushFlag::IndexHeader);
      other.UnlockTableForWrite();
    };
    std::unique_ptr<mavrel::test::TChildProcess> child;
    if (c.who == kProcess) {
      // Forked before this process opens the table, so that the child has
      // files of its own.
      child = std::make_unique<mavrel::test::TChildProcess>([&](mavrel::test::TChildProcess& parent) {
        return WorkAsAnotherProcess(parent, [&](TDataDirectory& dir) {
          auto other = Open(table, false, &dir);
          locked(*other);
          return 0;
        });
      });
    }
    OpenWalked(true, table);
    AddTemporaryIndex();
    cursor_->DataFileObject().DiscardRecordCache();
    cursor_->SetToBegin();
    ASSERT_EQ(Walk(true, before), std::vector<int32_t>(expected.begin(), expected.begin() + before));
    if (c.who == kProcess) {
      ASSERT_TRUE(child->Send('g'));
      ASSERT_EQ(child->Receive(), '0');
      ASSERT_EQ(child->Wait(), 0);
    } else if (c.who == kSession) {
      OtherUser(change, table);
    } else {
      locked(*cursor_);
    }
    EXPECT_EQ(NamesOnward(), NamesOf(expected, before, renamed, follows));
    cursor_.reset();
  }
}

// The copies serve a walk only while the data file is the one the build
// read. A change written through this cursor itself moves the file's change
// counter and the cursor's own together, so no resynchronisation follows it:
// records rewritten ahead of the walk, in the copies' window at hand and in
// later ones, show at the walk's next steps all the same.
TEST_F(TemporaryIndexWalkTest, RecordsThisCursorRewroteAheadAreNotReadFromTheCopies) {
  OSTREL_LOCAL_ONLY("rewrites records through the local cache");
  const std::vector<int32_t> expected = InKeyOrder(Every);
  constexpr size_t kAt = 300;
  const int32_t rewritten[] = {expected[kAt], expected[kAt + 2], expected[kAt + 40], expected[kAt + 1500]};
  for (const bool strict : {false, true}) {
    SCOPED_TRACE(strict ? "strict" : "lazy");
    const std::string table = strict ? "OwnStrict" : "OwnLazy";
    MakeSpread(table, kRows);
    OpenWalked(strict, table);
    AddTemporaryIndex();
    cursor_->SetToBegin();
    ASSERT_EQ(Walk(true, kAt), std::vector<int32_t>(expected.begin(), expected.begin() + kAt));
    cursor_->LockTableForWrite();
    for (const int32_t id : rewritten) Rename(*cursor_, static_cast<uint32_t>(id), "C" + std::to_string(id));
    cursor_->FlushBuffers(TFlushFlag::DataHeader);
    cursor_->UnlockTableForWrite();
    EXPECT_EQ(NamesOnward(), NamesOf(expected, kAt, rewritten));
    cursor_.reset();
  }
}

// Another user's change while a walk along a temporary index stands between
// two records: a delete ahead of the walk, of the next record, behind it; a
// delete whose slot another user's append takes with a key ahead; keys moved
// across the walk's place. The walk goes on over the records as they stand,
// each once and in the index's order, from the key it stood on: what a model
// of the table's entries gives. Under lazy detection (and through the server,
// which reads ahead) the walk may first hand out what it had read before it
// looked, up to some entry, then goes on from there over the table as it
// stands. Never the index called damaged.
TEST_F(TemporaryIndexWalkTest, AnotherUsersChangeMidWalkReachesTheWalkAsTheTableStands) {
  enum TKind { kDeleteAhead, kDeleteNext, kDeleteBehind, kDeleteAndReuse, kMoveAcross };
  enum TWho { kProcess, kSession };
  struct TChangeCase {
    const char* name;
    TKind kind;
  };
  // The append first: the slot freed there is then the table's only free one.
  const TChangeCase changes[] = {{"a delete whose slot an append takes", kDeleteAndReuse},
                                 {"a delete ahead", kDeleteAhead},
                                 {"a delete of the next record", kDeleteNext},
                                 {"a delete behind", kDeleteBehind},
                                 {"keys moved across the walk's place", kMoveAcross}};
  const TWalkCase walks[] = {
      {"the whole index, strict", true, nullptr, 1, 0, Every},
      {"the whole index, lazy", false, nullptr, 1, 0, Every},
      {"a range under a filter, strict", true, "ID > 1000", 150, 2500, UpperIds},
      {"a range under a filter, lazy", false, "ID > 1000", 150, 2500, UpperIds},
  };
  constexpr size_t kAt = 400;
  // The model: record number -> ID and key. Equal keys go in the order the
  // records were added in, which the IDs follow.
  struct TRow {
    int32_t id;
    int32_t key;
  };
  struct TEntry {
    int32_t key;
    int32_t id;
    bool operator<(const TEntry& o) const { return std::tie(key, id) < std::tie(o.key, o.id); }
  };
  // What a change does, by ID: deleted, keys moved, one record appended.
  struct TPlan {
    std::vector<int32_t> deleted;
    std::vector<std::pair<int32_t, int32_t>> moved;
    int32_t appendedId = 0, appendedKey = 0;
  };
  const auto apply = [](TDataCursor& w, const TPlan& plan) {
    std::vector<uint8_t> record(w.GetRecordSize());
    const auto find = [&](int32_t id) {
      w.InitRecord(record.data());
      PutInt(w, record.data(), 1, id);
      if (!w.FindKey(false, record.data(), record.data(), 0, false, 0))
        throw std::runtime_error("no record " + std::to_string(id));
    };
    for (const int32_t id : plan.deleted) {
      find(id);
      w.DeleteRecord(record.data(), false);
    }
    for (const auto& [id, key] : plan.moved) {
      find(id);
      PutInt(w, record.data(), 3, key);
      w.ModifyRecord(record.data(), true, false);
    }
    if (plan.appendedId != 0) {
      w.InitRecord(record.data());
      PutInt(w, record.data(), 1, plan.appendedId);
      PutText(w, record.data(), 2, "New");
      PutInt(w, record.data(), 3, plan.appendedKey);
      w.AppendRecord(record.data(), false);
    }
  };
  for (const TWho who : {kProcess, kSession}) {
    if (who == kProcess && test::RemoteRun()) continue;
    SCOPED_TRACE(who == kProcess ? "another process" : "another session");
    int round = 0;
    for (const TWalkCase& walk : walks) {
      // A table for each walk, changed by each case in turn.
      const std::string table = (who == kProcess ? "ByProcess" : "BySession") + std::to_string(++round);
      MakeSpread(table, kRows);
      std::map<uint32_t, TRow> rows;
      for (int32_t id = 1; id <= kRows; ++id) rows[static_cast<uint32_t>(id)] = {id, KeyOfId(id, kRows)};
      int32_t nextId = kRows + 1;
      for (const TChangeCase& change : changes) {
        SCOPED_TRACE(std::string(walk.name) + ", " + change.name);
        const bool ranged = walk.low <= walk.high;
        const auto modelWalk = [&] {
          std::vector<TEntry> entries;
          for (const auto& entry : rows) {
            const TRow& row = entry.second;
            if (ranged && (row.key < walk.low || row.key > walk.high)) continue;
            if (walk.keep(row.id)) entries.push_back({row.key, row.id});
          }
          std::sort(entries.begin(), entries.end());
          return entries;
        };
        const std::vector<TEntry> before = modelWalk();
        ASSERT_GT(before.size(), kAt + 300);
        const auto recordOf = [&](int32_t id) {
          for (const auto& [record, row] : rows) {
            if (row.id == id) return record;
          }
          return 0u;
        };
        TPlan plan;
        switch (change.kind) {
          case kDeleteAhead: plan.deleted = {before[kAt + 50].id}; break;
          case kDeleteNext: plan.deleted = {before[kAt].id}; break;
          case kDeleteBehind: plan.deleted = {before[kAt - 3].id}; break;
          case kDeleteAndReuse:
            plan.deleted = {before[kAt + 60].id};
            plan.appendedId = nextId++;
            plan.appendedKey = before[kAt + 200].key;
            break;
          case kMoveAcross:
            plan.moved = {{before[kAt + 40].id, before[kAt - 20].key}, {before[kAt - 30].id, before[kAt + 80].key}};
            break;
        }
        std::unique_ptr<mavrel::test::TChildProcess> child;
        if (who == kProcess) {
          // Forked before this process opens the table: files of its own.
          child = std::make_unique<mavrel::test::TChildProcess>([&](mavrel::test::TChildProcess& parent) {
            return WorkAsAnotherProcess(parent, [&](TDataDirectory& dir) {
              auto other = Open(table, false, &dir);
              apply(*other, plan);
              other->CloseCursor();
              return 0;
            });
          });
        }
        session_->SetStrictChangeDetection(walk.strict);
        cursor_ = Open(table);
        AddTemporaryIndex();
        if (ranged) SetKeyRange(walk.low, walk.high);
        TFilter* filter = nullptr;
        if (walk.filter != nullptr) {
          filter = cursor_->AddFilter(walk.filter, {});
          cursor_->ActivateFilter(filter);
        }
        cursor_->SetToBegin();
        std::vector<int32_t> wanted;
        for (size_t i = 0; i < kAt; ++i) wanted.push_back(before[i].id);
        ASSERT_EQ(Walk(true, kAt), wanted);
        if (who == kProcess) {
          ASSERT_TRUE(child->Send('g'));
          ASSERT_EQ(child->Receive(), '0');
          ASSERT_EQ(child->Wait(), 0);
        } else {
          auto session = NewSession();
          session->SetStrictChangeDetection(false);
          TDataDirectory* dir = session->OpenDataDir("Other", folder_);
          {
            auto other = Open(table, false, dir);
            apply(*other, plan);
          }
          session->CloseDataDir(dir);
        }
        // The model follows the change; an append takes the freed slot.
        uint32_t freed = 0;
        for (const int32_t id : plan.deleted) {
          freed = recordOf(id);
          rows.erase(freed);
        }
        for (const auto& [id, key] : plan.moved) rows[recordOf(id)].key = key;
        if (plan.appendedId != 0) rows[freed] = {plan.appendedId, plan.appendedKey};
        const std::vector<TEntry> after = modelWalk();
        uint16_t status = OSTREL_NONE;
        std::vector<int32_t> rest;
        {
          std::vector<uint8_t> buffer(cursor_->GetRecordSize());
          EXPECT_EQ(CodeOf([&] {
                      while ((status = cursor_->GetNextRecord(buffer.data())) == OSTREL_NONE) {
                        uint8_t value[kValueBufferSize] = {};
                        bool isNull = false;
                        cursor_->GetFieldValue(1, buffer.data(), isNull, value);
                        rest.push_back(LoadValue<int32_t>(value));
                      }
                    }),
                    OSTREL_NONE);
        }
        EXPECT_EQ(status, OSTREL_EOF);
        // The entries of the table as it stands after the one the walk
        // handed out last before it looked.
        const auto goOnFrom = [&](const TEntry& last) {
          std::vector<int32_t> ids;
          for (const TEntry& e : after) {
            if (last < e) ids.push_back(e.id);
          }
          return ids;
        };
        // Local and strict, the walk looks at its next step; otherwise at
        // some later one, having handed out the entries read before.
        const size_t latest = walk.strict && !test::RemoteRun() ? 0 : before.size() - kAt;
        bool matched = false;
        std::vector<int32_t> first;
        for (size_t stale = 0; stale <= latest && !matched; ++stale) {
          std::vector<int32_t> model;
          for (size_t i = kAt; i < kAt + stale; ++i) model.push_back(before[i].id);
          const std::vector<int32_t> fresh = goOnFrom(before[kAt + stale - 1]);
          model.insert(model.end(), fresh.begin(), fresh.end());
          if (stale == 0) first = model;
          matched = model == rest;
        }
        if (!matched) {
          // Where the walk parts from a model, and the IDs around there.
          const auto parting = [&](const std::vector<int32_t>& model) {
            size_t d = 0;
            while (d < rest.size() && d < model.size() && rest[d] == model[d]) ++d;
            std::string text = "part at " + std::to_string(d) + " of " + std::to_string(model.size()) + ":";
            const std::vector<int32_t>* const views[] = {&rest, &model};
            for (const std::vector<int32_t>* v : views) {
              text += v == &rest ? " walked" : " / model";
              for (size_t i = d >= 3 ? d - 3 : 0; i < std::min(v->size(), d + 4); ++i) text += " " + std::to_string((*v)[i]);
            }
            return text;
          };
          // The model that looks where the walk stopped handing out what it had read before.
          size_t k = 0;
          while (k < rest.size() && kAt + k < before.size() && rest[k] == before[kAt + k].id) ++k;
          std::vector<int32_t> late(rest.begin(), rest.begin() + static_cast<std::ptrdiff_t>(k));
          const std::vector<int32_t> fresh = goOnFrom(before[kAt + k - 1]);
          late.insert(late.end(), fresh.begin(), fresh.end());
          ADD_FAILURE() << "walked " << rest.size() << " records; looking at once, they " << parting(first)
                        << "\nlooking after " << k << ", they " << parting(late);
        }
        if (filter != nullptr) cursor_->DropFilter(filter);
        cursor_.reset();
      }
    }
  }
}

}  // namespace
}  // namespace ostrel::navtest
