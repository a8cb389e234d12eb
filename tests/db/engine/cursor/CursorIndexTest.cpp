// Secondary indexes of a cursor and its counted B-tree key operations.
#include <algorithm>
#include <array>
#include <cstdio>
#include <map>
#include <random>
#include <set>
#include <string_view>
#include <tuple>

#include "db/engine/cursor/CursorReadScope.h"
#include "db/engine/sets/RecordsBitmapStack.h"
#include "db/engine/tables/FullTextIndex.h"
#include "db/storage/ExternalSort.h"
#include "db/storage/KeyEncoding.h"
#include "tests/db/engine/cursor/CursorFixture.h"
#include "tests/support/ChildProcess.h"

namespace ostrel::test {
namespace {

// The IDs (field 1) of the records in the cursor's current order, the
// cursor refreshed first (appends that do not reposition leave its view).
std::vector<int32_t> IdsInOrder(TDataCursor& cursor) {
  std::vector<int32_t> ids;
  std::vector<uint8_t> buffer(cursor.GetRecordSize());
  cursor.RefreshCursor();
  cursor.SetToBegin();
  while (cursor.GetNextRecord(buffer.data()) == OSTREL_NONE) {
    bool isNull = false;
    int32_t id = 0;
    cursor.GetFieldValue(1, buffer.data(), isNull, reinterpret_cast<uint8_t*>(&id));
    ids.push_back(id);
  }
  return ids;
}

// The secondary indexes of the table as a cursor opened now finds them
// (through the server in the remote runs).
int StoredSecondaryIndexes(TDataDirectory& dir, const std::string& table) {
  auto other = NewCursor(dir, table, false);
  other->OpenCursor();
  return other->GetSecondaryIndexCount();
}

TEST_F(CursorTest, AddingAnIndexOverDeletedSlotsKeysOnlyLiveRecords) {
  CreateTable("Names", NamesDefinition());
  FillNames("Names", 10, {2, 5, 9});
  auto cursor = Cursor("Names", true);
  cursor->OpenCursor();
  std::vector<int32_t> progress;
  cursor->SetProgressHook([&](uint8_t kind, int32_t value) {
    EXPECT_EQ(kind, 4);
    progress.push_back(value);
  });
  cursor->AddSecondaryIndex(IndexOn("ByName", {2}, false));
  EXPECT_EQ(cursor->GetTableRecordCount(), 7u);
  EXPECT_EQ(cursor->GetSecondaryIndexCount(), 1);
  EXPECT_EQ(cursor->CurrentIndexNo(), 0);  // the cursor's index is kept
  ASSERT_FALSE(progress.empty());
  EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
  EXPECT_EQ(progress.back(), 100);
  EXPECT_EQ(std::count(progress.begin(), progress.end(), 100), 1);

  cursor->SetIndexName("byname");
  EXPECT_EQ(cursor->CurrentIndexNo(), 1);
  EXPECT_EQ(cursor->IndexKeySize(), 21 + 1 + 4);  // string(20) data, null byte, auto-increment suffix
  EXPECT_EQ(IdsInOrder(*cursor), (std::vector<int32_t>{1, 10, 3, 4, 6, 7, 8}));  // "N1" < "N10" < "N3" ...
  if (!RemoteRun()) {
    const auto keys = LeafScan(*cursor);
    ASSERT_EQ(keys.size(), 7u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&keys[0][1]), 2), "N1");
  }
  EXPECT_EQ(CodeOf([&] { cursor->SetIndexName("Nope"); }), OSTREL_INVALIDINDEXNAME);
  cursor->SetIndexName("");
  EXPECT_EQ(cursor->CurrentIndexNo(), 0);

  // The table's files hold the index: a cursor opened afterwards finds it,
  // until it is deleted.
  cursor->CloseCursor();
  EXPECT_EQ(StoredSecondaryIndexes(*dir_, "Names"), 1);
  cursor->OpenCursor();
  cursor->SetIndexName("ByName");
  cursor->DeleteIndex("BYNAME", true);
  EXPECT_EQ(cursor->GetSecondaryIndexCount(), 0);
  EXPECT_EQ(cursor->CurrentIndexNo(), 0);
  EXPECT_EQ(CodeOf([&] { cursor->SetIndexName("ByName"); }), OSTREL_INVALIDINDEXNAME);
  cursor->CloseCursor();
  EXPECT_EQ(StoredSecondaryIndexes(*dir_, "Names"), 0);
}

// A secondary index of the key tests: its fields, direction, and a field
// sorted downwards on its own.
struct TIndexKind {
  const char* index;
  std::vector<uint16_t> fields;
  bool descending;
  int descendingField;  // -1: none
};

// Adds the index to the cursor's table and makes it the cursor's order.
void AddAndSelect(TDataCursor& cursor, const TIndexKind& kind) {
  TIndexDesc desc = IndexOn(kind.index, kind.fields, false);
  desc.SetDescending(kind.descending);
  if (kind.descendingField >= 0) desc.SetFieldDescending(kind.descendingField, true);
  cursor.AddSecondaryIndex(desc);
  cursor.SetIndexName(kind.index);
}

// The page searches compare bytes themselves where the cursor says its key
// order is byte order: that claim must agree in sign with CompareKeys for
// every pair of keys, for each kind of index, with and without a language.
// Keys found through the byte path lead to the right records.
TEST_F(CursorTest, ByteKeyOrderAgreesWithCompareKeys) {
  OSTREL_LOCAL_ONLY("compares the cursor's keys directly");
  struct TCase {
    TIndexKind kind;
    TKeyOrder language0;
    TKeyOrder language;  // under US English
  };
  const std::vector<TCase> cases = {
      {{"ByName", {2}, false, -1}, TKeyOrder::Bytes, TKeyOrder::Other},
      {{"ByNameDown", {2}, true, -1}, TKeyOrder::BytesReversed, TKeyOrder::Other},
      {{"ByAmount", {3}, false, -1}, TKeyOrder::Bytes, TKeyOrder::Bytes},
      {{"ByAmountDown", {3}, true, -1}, TKeyOrder::BytesReversed, TKeyOrder::BytesReversed},
      {{"ByAmountId", {3, 1}, false, -1}, TKeyOrder::Bytes, TKeyOrder::Bytes},
      {{"ByAmountIdDown", {3, 1}, false, 1}, TKeyOrder::Bytes, TKeyOrder::Other},
      {{"ByAmountName", {3, 2}, false, -1}, TKeyOrder::Bytes, TKeyOrder::Other},
  };
  const char* names[] = {"apple", "Apple", "banana", "B", "", "zeta", "Zulu", "a b", "ab", "\xE9t\xE9"};
  constexpr int kRecords = 60;
  for (const uint16_t language : {uint16_t{0}, uint16_t{0x0409}}) {
    SCOPED_TRACE(language);
    auto cursor = OpenNamesAndAmounts(language);
    std::vector<std::vector<uint8_t>> records;
    std::vector<uint8_t> buffer(cursor->GetRecordSize());
    for (int i = 1; i <= kRecords; ++i) {
      cursor->InitRecord(buffer.data());
      const int32_t id = i;
      // Negative, zero and positive amounts, several records to each.
      const int32_t amount = (i * 37) % 23 - 11;
      uint8_t value[kValueBufferSize] = {};
      cursor->SetTableFieldValue(1, buffer.data(), false, reinterpret_cast<const uint8_t*>(&id));
      std::strcpy(reinterpret_cast<char*>(value), names[i % 10]);
      cursor->SetTableFieldValue(2, buffer.data(), false, value);
      // Some blank amounts.
      cursor->SetTableFieldValue(3, buffer.data(), false,
                                 i % 7 == 0 ? nullptr : reinterpret_cast<const uint8_t*>(&amount));
      cursor->AppendRecord(buffer.data(), false);
      records.push_back(buffer);
    }
    for (const TCase& c : cases) {
      SCOPED_TRACE(c.kind.index);
      AddAndSelect(*cursor, c.kind);
      const TKeyOrder order = cursor->CurrentKeyOrder();
      EXPECT_EQ(order, language == 0 ? c.language0 : c.language);
      const uint32_t size = cursor->IndexKeySize();
      std::vector<std::vector<uint8_t>> keys;
      for (const auto& record : records) {
        keys.emplace_back(kMaxKeySize, 0);
        cursor->BuildKey(record.data(), keys.back().data());
      }
      if (order != TKeyOrder::Other) {
        const auto sign = [](int v) { return v < 0 ? -1 : (v > 0 ? 1 : 0); };
        for (const auto& a : keys) {
          for (const auto& b : keys) {
            const int bytes = sign(std::memcmp(a.data(), b.data(), size));
            ASSERT_EQ(sign(cursor->CompareKeys(a.data(), b.data(), size)),
                      order == TKeyOrder::Bytes ? bytes : -bytes);
          }
        }
      }
      // The leaves are in the cursor's order, and each key leads to its record.
      const auto leaves = LeafScan(*cursor);
      ASSERT_EQ(leaves.size(), records.size());
      for (size_t i = 1; i < leaves.size(); ++i)
        EXPECT_LE(cursor->CompareKeys(leaves[i - 1].data(), leaves[i].data(), size), 0);
      for (size_t i = 0; i < records.size(); ++i) {
        ASSERT_TRUE(cursor->FindKey(false, records[i].data(), buffer.data(),
                                    static_cast<uint16_t>(c.kind.fields.size()), false, 0));
        // Equal in the key fields (the record number behind them may differ).
        std::vector<uint8_t> found(kMaxKeySize, 0);
        cursor->BuildKey(buffer.data(), found.data());
        EXPECT_EQ(cursor->CompareKeys(found.data(), keys[i].data(), size - 4), 0);
      }
    }
    cursor->CloseCursor();
  }
}

// A key over integer, date and time fields is built straight from the
// stored bytes: each part must still be the file format's, the NULL byte
// then the number in key order, inverted for a field sorted downwards on its
// own (in a table without a language), for NULLs, negative numbers and
// every kind of index.
TEST_F(CursorTest, NumberKeysKeepTheStoredFormat) {
  OSTREL_LOCAL_ONLY("builds the cursor's keys directly");
  const std::vector<TIndexKind> cases = {
      {"ByAmount", {2}, false, -1},        {"ByAmountDay", {2, 3}, false, -1},
      {"ByDayTimeDown", {3, 4}, true, -1}, {"ByAmountDayFieldDown", {2, 3}, false, 1},
      {"ByTimeFieldDown", {4}, false, 0},
  };
  for (const uint16_t language : {uint16_t{0}, uint16_t{0x0409}}) {
    SCOPED_TRACE(language);
    const std::string table = language == 0 ? "PlainNumbers" : "EnglishNumbers";
    TTableDefinition definition = Definition(
        {Field("ID", fldInteger), Field("Amount", fldInteger), Field("Day", fldDate), Field("At", fldTime)}, language);
    definition.Indexes[0] = IndexOn("", {1}, true);
    definition.Indexes[0].SetKeySize(5);
    CreateTable(table, definition);
    auto cursor = Cursor(table, true);
    cursor->OpenCursor();
    std::vector<uint8_t> buffer(cursor->GetRecordSize());
    for (int32_t i = 1; i <= 12; ++i) {
      cursor->InitRecord(buffer.data());
      const int32_t values[] = {i, (i * 37) % 23 - 11, 730000 + i * 3, (i * 7919) % 86400000};
      for (uint16_t f = 1; f <= 4; ++f) {
        // Some NULLs in every field but the ID.
        const bool blank = f > 1 && (i + f) % 5 == 0;
        cursor->SetTableFieldValue(f, buffer.data(), false,
                                   blank ? nullptr : reinterpret_cast<const uint8_t*>(&values[f - 1]));
      }
      cursor->AppendRecord(buffer.data(), false);
    }
    for (const TIndexKind& c : cases) {
      SCOPED_TRACE(c.index);
      AddAndSelect(*cursor, c);
      std::vector<std::vector<uint8_t>> records;
      cursor->SetToBegin();
      while (cursor->GetNextRecord(buffer.data()) == OSTREL_NONE) records.push_back(buffer);
      ASSERT_EQ(records.size(), 12u);
      for (size_t r = 0; r < records.size(); ++r) {
        const std::vector<uint8_t>& record = records[r];
        std::vector<uint8_t> key(kMaxKeySize, 0);
        cursor->BuildKey(record.data(), key.data());
        for (size_t f = 0; f < c.fields.size(); ++f) {
          const TFieldDesc field = cursor->GetFieldDesc(c.fields[f]);
          const uint8_t* stored = record.data() + field.Offset();
          std::array<uint8_t, 5> want{};
          want[0] = (stored[0] & 1) != 0 ? 1 : 0;
          int32_t number = 0;
          std::memcpy(&number, stored + 1, sizeof number);
          IntegerToKey(number, want.data() + 1);
          if (!c.descending && c.descendingField == static_cast<int>(f) && language == 0)
            InvertKeyBytes(want.data(), want.size());
          EXPECT_TRUE(std::equal(want.begin(), want.end(), key.begin() + static_cast<std::ptrdiff_t>(f * 5)))
              << "record " << r << ", key field " << f;
        }
        // The key leads to a record of the same key fields.
        std::vector<uint8_t> found(cursor->GetRecordSize()), foundKey(kMaxKeySize, 0);
        ASSERT_TRUE(cursor->FindKey(true, key.data(), found.data(), 0, false, 0));
        cursor->BuildKey(found.data(), foundKey.data());
        EXPECT_TRUE(std::equal(key.begin(), key.begin() + static_cast<std::ptrdiff_t>(c.fields.size() * 5),
                               foundKey.begin()));
      }
    }
    cursor->CloseCursor();
  }
}

TEST_F(CursorTest, FailedBuildLeavesNoIndexBehind) {
  CreateTable("Names", NamesDefinition());
  FillNames("Names", 300, {}, [](int i) { return i == 250 ? 7 : i; });  // 7 twice
  auto cursor = Cursor("Names", true);
  cursor->OpenCursor();
  // The page counts are the local files' (a remote client has none).
  const bool local = !RemoteRun();
  TIndexFile& index = cursor->IndexFileObject();
  const uint32_t pagesBefore = local ? index.GetLastPageNumber() : 0;
  EXPECT_EQ(CodeOf([&] { cursor->AddSecondaryIndex(IndexOn("ById", {1}, true)); }), OSTREL_KEYVIOL);
  EXPECT_EQ(cursor->GetSecondaryIndexCount(), 0);
  EXPECT_FALSE(cursor->IndexExists("ById"));
  // The pages the failed build took went onto the free chain and serve the next build.
  cursor->AddSecondaryIndex(IndexOn("ById", {1}, false));
  EXPECT_EQ(cursor->GetSecondaryIndexCount(), 1);
  if (local) {
    EXPECT_GT(index.GetLastPageNumber(), pagesBefore);
  }
  const uint32_t pagesAfter = local ? index.GetLastPageNumber() : 0;
  cursor->SetIndexName("ById");
  EXPECT_EQ(cursor->GetRecordCount(), 300);
  if (local) {
    EXPECT_EQ(LeafScan(*cursor).size(), 300u);
  }
  cursor->DeleteIndex(" byid ", true);
  EXPECT_EQ(cursor->GetSecondaryIndexCount(), 0);
  EXPECT_EQ(cursor->CurrentIndexNo(), 0);
  cursor->AddSecondaryIndex(IndexOn("Again", {1}, false));
  if (local) {
    EXPECT_EQ(index.GetLastPageNumber(), pagesAfter);  // built from freed pages only
  }
  cursor->CloseCursor();
  EXPECT_EQ(StoredSecondaryIndexes(*dir_, "Names"), 1);
}

// An index added over thousands of records in scattered key order (built
// from its sorted keys) walks every live record in key order, as a stored,
// temporary or descending index, and keeps a sound tree; a rebuilt one takes
// the freed pages of the last.
TEST_F(CursorTest, AnIndexAddedOverManyRecordsWalksThemInKeyOrder) {
  // The pages and files are checked where they are: in the local runs.
  const bool local = !RemoteRun();
  CreateTable("Names", NamesDefinition());
  constexpr int kRecords = 6000;
  const std::vector<uint32_t> deleted = {1, 777, 3001, kRecords};
  // Ids scattered over the slots; names "N<slot>" sort as text, not as numbers.
  FillNames("Names", kRecords, deleted, [](int i) { return static_cast<int32_t>(uint64_t{uint32_t(i)} * 7919 % 6007); });
  std::vector<int32_t> ids;
  for (int i = 1; i <= kRecords; ++i) {
    if (std::find(deleted.begin(), deleted.end(), uint32_t(i)) == deleted.end())
      ids.push_back(static_cast<int32_t>(uint64_t{uint32_t(i)} * 7919 % 6007));
  }
  auto cursor = Cursor("Names", true);
  cursor->OpenCursor();
  struct TCase {
    const char* name;
    bool unique, temporary, descending;
  };
  for (const TCase& k : {TCase{"Stored", true, false, false}, TCase{"Temporary", false, true, false},
                         TCase{"Descending", true, false, true}, TCase{"DescendingLong", false, true, true},
                         TCase{"Rebuilt", false, false, false}}) {
    SCOPED_TRACE(k.name);
    TIndexDesc desc = IndexOn(k.name, {1}, k.unique);
    desc.SetTemporary(k.temporary);
    desc.SetDescending(k.descending);
    const uint32_t pagesBefore = local ? cursor->IndexFileObject().GetLastPageNumber() : 0;
    cursor->AddSecondaryIndex(desc);
    cursor->SetIndexName(k.name);
    std::vector<int32_t> walked;
    std::vector<uint8_t> buffer(cursor->GetRecordSize());
    cursor->SetToBegin();
    while (cursor->GetNextRecord(buffer.data()) == OSTREL_NONE)
      walked.push_back(LoadValue<int32_t>(&buffer[cursor->GetFieldDesc(1).Offset() + 1]));
    std::vector<int32_t> expected = ids;
    std::sort(expected.begin(), expected.end());
    if (k.descending) std::reverse(expected.begin(), expected.end());
    EXPECT_EQ(walked, expected);
    if (local) {
      EXPECT_EQ(LeafScan(*cursor).size(), ids.size());
    }
    if (local && !k.temporary) cursor->SharedTable().VerifyFiles();
    if (local && std::string_view(k.name) == "Rebuilt") {
      EXPECT_GT(cursor->IndexFileObject().GetLastPageNumber(), pagesBefore);
      const uint32_t pagesAfter = cursor->IndexFileObject().GetLastPageNumber();
      cursor->DeleteIndex(k.name, true);
      cursor->AddSecondaryIndex(desc);
      EXPECT_EQ(cursor->IndexFileObject().GetLastPageNumber(), pagesAfter) << "built from the freed pages";
      cursor->SharedTable().VerifyFiles();
    }
    cursor->SetIndexName("");
  }
}

// A temporary index is built from its keys sorted at once; a stored index
// that took the same records one at a time, as they were appended, gives
// the order it must have. Names across what a collation finds hard: case,
// accented letters, heads alike past eight bytes, empty, NULL, names filling
// the field; with and without a language, ignoring case, descending (the
// index or its first field), over two fields, with compressed leaves.
TEST_F(CursorTest, ATemporaryIndexOrdersNamesAsAnIndexKeptKeyByKey) {
  const std::vector<std::string> names = {
      "",          "a",          "A",          "ab",           "aB",          "Ab",         "a b",
      "ab ",       "\xE9t\xE9",  "ete",        "Ete",          "\xC9T\xC9",   "\xE9",        "e",
      "z",         "Z",          "zz",         "~",            "\x01",        "\xFF\xFE",   "customer-00",
      "customer-0", "Customer-0", "CUSTOMER-0", "customer-0 ", "customer-01", "customer-0x",  "abcdefghijklmnopqrst"};
  struct TCase {
    const char* name;
    std::vector<uint16_t> fields;
    bool descending;
    int descendingField;  // -1: none
    bool caseInsensitive;
    TKeyCompression compression;
  };
  const std::vector<TCase> cases = {
      {"Plain", {2}, false, -1, false, TKeyCompression::None},
      {"NoCase", {2}, false, -1, true, TKeyCompression::None},
      {"Down", {2}, true, -1, false, TKeyCompression::None},
      {"NoCaseDown", {2}, true, -1, true, TKeyCompression::None},
      {"FieldDown", {2, 3}, false, 0, false, TKeyCompression::None},
      {"NameAmount", {2, 3}, false, -1, false, TKeyCompression::None},
      {"Compressed", {2}, false, -1, false, TKeyCompression::Full},
  };
  constexpr int kRecords = 3000;
  for (const uint16_t language : {uint16_t{0}, uint16_t{0x0409}}) {
    SCOPED_TRACE(language);
    auto cursor = OpenNamesAndAmounts(language);
    const auto describe = [](const TCase& c, const std::string& name) {
      TIndexDesc desc = IndexOn(name, c.fields, false);
      desc.SetDescending(c.descending);
      if (c.descendingField >= 0) desc.SetFieldDescending(c.descendingField, true);
      desc.SetCaseInsensitive(c.caseInsensitive);
      desc.SetCompression(c.compression);
      return desc;
    };
    for (const TCase& c : cases) cursor->AddSecondaryIndex(describe(c, std::string("Kept") + c.name));
    std::vector<uint8_t> buffer(cursor->GetRecordSize());
    for (int i = 1; i <= kRecords; ++i) {
      cursor->InitRecord(buffer.data());
      const int32_t id = i;
      const int32_t amount = (i * 37) % 23 - 11;
      // Each name several times, now and then with a digit after it.
      std::string name = names[static_cast<size_t>(i * 7919) % names.size()];
      if (i % 3 == 1 && name.size() < 20) name += static_cast<char>('0' + i % 10);
      uint8_t value[kValueBufferSize] = {};
      std::memcpy(value, name.data(), name.size());
      cursor->SetTableFieldValue(1, buffer.data(), false, reinterpret_cast<const uint8_t*>(&id));
      cursor->SetTableFieldValue(2, buffer.data(), false, i % 17 == 0 ? nullptr : value);
      cursor->SetTableFieldValue(3, buffer.data(), false, reinterpret_cast<const uint8_t*>(&amount));
      cursor->AppendRecord(buffer.data(), false);
    }
    for (const TCase& c : cases) {
      SCOPED_TRACE(c.name);
      const std::string temporary = std::string("Sorted") + c.name;
      TIndexDesc desc = describe(c, temporary);
      desc.SetTemporary(true);
      cursor->AddSecondaryIndex(desc);
      cursor->SetIndexName(std::string("Kept") + c.name);
      const std::vector<int32_t> kept = IdsInOrder(*cursor);
      ASSERT_EQ(kept.size(), size_t{kRecords});
      cursor->SetIndexName(temporary);
      EXPECT_EQ(IdsInOrder(*cursor), kept);
    }
    cursor->SetIndexName("");
    cursor->CloseCursor();
  }
}

// A unique index over repeated keys, with a handler: every record after the
// first of its key is reported, in slot order, and left out of the index.
TEST_F(CursorTest, KeyViolationsOfANewUniqueIndexAreReportedInSlotOrder) {
  OSTREL_LOCAL_ONLY("reads the new index's pages");
  CreateTable("Names", NamesDefinition());
  FillNames("Names", 3000, {10}, [](int i) { return i % 1000; });  // each id three times
  auto cursor = Cursor("Names", true);
  cursor->OpenCursor();
  std::vector<uint32_t> reported;
  cursor->SetKeyViolationHandler([&](TDataCursor&, uint32_t record) { reported.push_back(record); });
  cursor->AddSecondaryIndex(IndexOn("ById", {1}, true));
  std::vector<uint32_t> expected;
  for (uint32_t i = 1001; i <= 3000; ++i) {
    if (i != 1010) expected.push_back(i);  // slot 10 is deleted: id 10 keeps slot 1010
  }
  EXPECT_EQ(reported, expected);
  cursor->SetIndexName("ById");
  EXPECT_EQ(LeafScan(*cursor).size(), 1000u);
  cursor->SharedTable().VerifyFiles();
}

// Sorting a table without indexes renumbers its records: the record-state
// index then holds exactly the new numbers, so the table walks in the new
// order and its records can be changed and deleted again.
TEST_F(CursorTest, ASortedTableKeepsARecordStateIndexOfItsNewNumbers) {
  OSTREL_LOCAL_ONLY("sorts the table's files in place");
  CreateTable("Plain", Definition({Field("ID", fldInteger), Field("Name", fldString, 20)}));
  FillNames("Plain", 3000, {5, 100, 3000});
  auto cursor = Cursor("Plain", true);
  cursor->OpenCursor();
  const TFieldDesc name = cursor->GetFieldDesc(2);
  TSortRequest request;
  request.Fields = {name.Data()};
  TSortResult result;
  ASSERT_TRUE(cursor->SortRecords(request, result));
  ASSERT_EQ(result.Rows, 2997u);
  EXPECT_EQ(cursor->GetTableRecordCount(), 2997u);
  cursor->SetIndexNo(kRecordStateIndexSlot);
  const auto keys = LeafScan(*cursor);
  ASSERT_EQ(keys.size(), 2997u);
  std::vector<uint8_t> expectedKey(keys[0].size(), 0);
  for (uint32_t n = 1; n <= keys.size(); ++n) {
    IntegerToKey(static_cast<int32_t>(n), expectedKey.data() + 1);
    ASSERT_EQ(keys[n - 1], expectedKey) << "record " << n;
  }
  cursor->SetIndexNo(kNaturalOrder);
  std::vector<std::string> names;
  std::vector<uint8_t> buffer(cursor->GetRecordSize());
  cursor->SetToBegin();
  while (cursor->GetNextRecord(buffer.data()) == OSTREL_NONE)
    names.push_back(reinterpret_cast<const char*>(&buffer[name.Offset() + 1]));
  ASSERT_EQ(names.size(), 2997u);
  EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
  cursor->SetToBegin();
  ASSERT_EQ(cursor->GetNextRecord(buffer.data()), OSTREL_NONE);
  cursor->DeleteRecord(buffer.data(), true);
  EXPECT_EQ(cursor->GetTableRecordCount(), 2996u);
}

// Appends (ID = ids[i]) through the cursor, inside a bulk run or not.
void AppendIds(TDataCursor& cursor, const std::vector<int32_t>& ids) {
  std::vector<uint8_t> buffer(cursor.GetRecordSize());
  for (int32_t id : ids) {
    cursor.InitRecord(buffer.data());
    cursor.SetFieldValue(1, buffer.data(), false, false, reinterpret_cast<const uint8_t*>(&id));
    cursor.AppendRecord(buffer.data(), false);
  }
}

// The IDs in natural order, the cursor refreshed first (an append that does
// not reposition leaves the cursor's view as it was).
std::vector<int32_t> IdsInNaturalOrder(TDataCursor& cursor) {
  std::vector<int32_t> ids;
  std::vector<uint8_t> buffer(cursor.GetRecordSize());
  cursor.RefreshCursor();
  cursor.SetIndexNo(kNaturalOrder);
  cursor.SetToBegin();
  while (cursor.GetNextRecord(buffer.data()) == OSTREL_NONE) {
    bool isNull = false;
    int32_t id = 0;
    cursor.GetFieldValue(1, buffer.data(), isNull, reinterpret_cast<uint8_t*>(&id));
    ids.push_back(id);
  }
  return ids;
}

// A bulk run lists the record-state keys of its appends and builds them when
// it ends: bottom-up into an empty index, key by key where the table held
// records already, not at all when a sort inside the run renumbered the
// records (the sort builds its own). Each way the table walks, counts and
// changes as after single appends, and its files verify.
TEST_F(CursorTest, BulkAppendsLeaveTheTableAsSingleAppendsWould) {
  OSTREL_LOCAL_ONLY("a bulk run is local only");
  struct TCase {
    const char* name;
    int before;
    bool sortInside;
  };
  for (const TCase& k : {TCase{"Empty", 0, false}, TCase{"Holding", 40, false}, TCase{"Sorted", 0, true}}) {
    SCOPED_TRACE(k.name);
    CreateTable(k.name, Definition({Field("ID", fldInteger), Field("Name", fldString, 20)}));
    auto cursor = Cursor(k.name, true);
    cursor->SetResultSet(true);
    cursor->OpenCursor();
    std::vector<int32_t> expected;
    for (int32_t i = 1; i <= k.before; ++i) expected.push_back(i);
    AppendIds(*cursor, expected);
    ASSERT_TRUE(cursor->BeginBulkAppends());
    std::vector<int32_t> added;
    for (int32_t i = 3000; i >= 1; --i) added.push_back(k.before + i);  // falling, so that a sort shows
    AppendIds(*cursor, added);
    EXPECT_TRUE(cursor->InBulkAppends());
    if (k.sortInside) {
      TSortRequest request;
      const TFieldDesc id = cursor->GetFieldDesc(1);
      request.Fields = {id.Data()};
      TSortResult result;
      ASSERT_TRUE(cursor->SortRecords(request, result));
      std::sort(added.begin(), added.end());
    }
    cursor->EndBulkAppends();
    EXPECT_FALSE(cursor->InBulkAppends());
    expected.insert(expected.end(), added.begin(), added.end());
    const auto total = static_cast<uint32_t>(expected.size());
    EXPECT_EQ(cursor->GetTableRecordCount(), total);

    // Live keys (0, n) of records 1..n: each slot's auto-increment number is its number.
    cursor->SetIndexNo(kRecordStateIndexSlot);
    const auto keys = LeafScan(*cursor);
    ASSERT_EQ(keys.size(), total);
    std::vector<uint8_t> expectedKey(keys[0].size(), 0);
    for (uint32_t n = 1; n <= total; ++n) {
      IntegerToKey(static_cast<int32_t>(n), expectedKey.data() + 1);
      ASSERT_EQ(keys[n - 1], expectedKey) << "record " << n;
    }
    EXPECT_EQ(IdsInNaturalOrder(*cursor), expected);

    std::vector<uint8_t> buffer(cursor->GetRecordSize());
    cursor->SetToBegin();
    ASSERT_EQ(cursor->GetNextRecord(buffer.data()), OSTREL_NONE);
    cursor->DeleteRecord(buffer.data(), true);
    AppendIds(*cursor, {-1});
    EXPECT_EQ(cursor->GetTableRecordCount(), total);
    expected.erase(expected.begin());
    expected.push_back(-1);  // a table without a primary key appends at the end
    EXPECT_EQ(IdsInNaturalOrder(*cursor), expected);
    cursor->FlushBuffers(TFlushFlag::Force | TFlushFlag::DataHeader | TFlushFlag::IndexHeader);
    cursor->SharedTable().VerifyFiles();
    cursor->CloseCursor();
  }
}

// Keys that keep coming after an index's last key go straight into its last
// leaf while that has room, and each entry above the leaf counts one key
// more. Wide keys (fifteen to a page) grow the tree to four levels within a
// few thousand appends, so the counts are checked on every level above the
// last leaf, also between the splits of the last interior pages: a split
// sets the counts it touches exactly again and would hide a missed raise.
// Walks, range counts and reads by position must agree with the appends at
// every check.
TEST_F(CursorTest, AscendingAppendsKeepTheCountsAboveTheLastLeafAtEveryDepth) {
  OSTREL_LOCAL_ONLY("reads the index pages");
  TTableDefinition definition = Definition({Field("ID", fldInteger), Field("Tag", fldString, 250)});
  definition.Indexes[0] = IndexOn("", {1}, true, 5);
  CreateTable("Wide", definition);
  auto cursor = Cursor("Wide", true);
  cursor->OpenCursor();
  cursor->AddSecondaryIndex(IndexOn("ByTag", {2}, true));
  std::vector<std::string> tags;  // in append order, which is key order
  std::vector<uint8_t> buffer(cursor->GetRecordSize());
  const auto tagOf = [&](const std::vector<uint8_t>& record) {
    std::array<char, kValueBufferSize> value{};
    bool isNull = false;
    cursor->GetFieldValue(2, record.data(), isNull, reinterpret_cast<uint8_t*>(value.data()));
    return std::string(value.data());
  };
  const auto depth = [&] {
    uint32_t levels = 0;
    TPage* page = nullptr;
    bool changed = false;
    if (!cursor->GetRootPage(page, changed)) return levels;
    for (levels = 1; !page->IsLeaf(); ++levels) {
      TPage* child = nullptr;
      EXPECT_TRUE(cursor->GetPage(page->GetEntryRef(page->KeyCount()), child));
      cursor->ReleasePage(page);
      page = child;
    }
    cursor->ReleasePage(page);
    return levels;
  };
  const auto check = [&] {
    const auto total = static_cast<int32_t>(tags.size());
    SCOPED_TRACE(total);
    // Every index's interior counts against their subtrees, and their keys.
    for (const uint8_t index : {uint8_t{1}, uint8_t{0}, kRecordStateIndexSlot}) {
      cursor->SetIndexNo(index);
      ASSERT_EQ(LeafScan(*cursor).size(), tags.size()) << "index " << int{index};
    }
    cursor->SetIndexName("ByTag");
    cursor->SetToBegin();
    size_t walked = 0;
    while (cursor->GetNextRecord(buffer.data()) == OSTREL_NONE) {
      ASSERT_LT(walked, tags.size());
      ASSERT_EQ(tagOf(buffer), tags[walked]) << "walk " << walked;
      ++walked;
    }
    ASSERT_EQ(walked, tags.size());
    // Reads by position and the positions of keys found: the first, the
    // last leaf's and the last interior pages' stretches, and a few between.
    for (const int32_t n : {1, total / 3, total / 2, total - 400, total - 120, total - 16, total - 1, total}) {
      if (n < 1) continue;
      ASSERT_TRUE(cursor->SetToRecNo(n)) << n;
      ASSERT_EQ(cursor->GetCurRecord(buffer.data(), false), OSTREL_NONE);
      EXPECT_EQ(tagOf(buffer), tags[static_cast<size_t>(n) - 1]) << "record " << n;
      EXPECT_EQ(cursor->GetRecNo(), n);
    }
    // A range from a key near the end to the end, and one over the middle.
    for (const int32_t from : {std::max(1, total - 130), std::max(1, total / 4)}) {
      const int32_t to = from == std::max(1, total / 4) ? std::max(from, total / 2) : total;
      std::vector<uint8_t> low(cursor->GetRecordSize()), high(cursor->GetRecordSize());
      cursor->InitRecord(low.data());
      cursor->InitRecord(high.data());
      cursor->SetFieldValue(2, low.data(), false, false,
                            reinterpret_cast<const uint8_t*>(tags[static_cast<size_t>(from) - 1].c_str()));
      cursor->SetFieldValue(2, high.data(), false, false,
                            reinterpret_cast<const uint8_t*>(tags[static_cast<size_t>(to) - 1].c_str()));
      cursor->SetRange(false, low.data(), 1, high.data(), 1);
      EXPECT_EQ(cursor->GetRecordCount(), to - from + 1) << from << ".." << to;
      ASSERT_TRUE(cursor->SetToRecNo(to - from + 1));
      ASSERT_EQ(cursor->GetCurRecord(buffer.data(), false), OSTREL_NONE);
      EXPECT_EQ(tagOf(buffer), tags[static_cast<size_t>(to) - 1]);
      cursor->ResetRange();
    }
  };
  uint32_t deepest = 0;
  for (int32_t id = 1; id <= 2600; ++id) {
    char tag[16];
    std::snprintf(tag, sizeof tag, "t%06d", id);
    tags.emplace_back(tag);
    cursor->InitRecord(buffer.data());
    cursor->SetFieldValue(1, buffer.data(), false, false, reinterpret_cast<const uint8_t*>(&id));
    cursor->SetFieldValue(2, buffer.data(), false, false, reinterpret_cast<const uint8_t*>(tag));
    cursor->AppendRecord(buffer.data(), false);
    if (id % 29 == 0 || id == 2600) {
      check();
      if (HasFatalFailure()) return;
      cursor->SetIndexName("ByTag");
      deepest = std::max(deepest, depth());
    }
  }
  EXPECT_EQ(deepest, 4u) << "the wide keys no longer grow the tree as deep";
  cursor->FlushBuffers(TFlushFlag::Force | TFlushFlag::DataHeader | TFlushFlag::IndexHeader);
  cursor->SharedTable().VerifyFiles();
  cursor->CloseCursor();
}

// Only a table that nobody else reads and with no key to keep takes a bulk
// run; any other keeps single appends and says so.
TEST_F(CursorTest, BulkAppendsAreRefusedWhereOthersCouldReadOrKeysMustBeKept) {
  OSTREL_LOCAL_ONLY("a bulk run is local only");
  CreateTable("Plain", Definition({Field("ID", fldInteger), Field("Name", fldString, 20)}));
  CreateTable("Keyed", NamesDefinition());
  struct TCase {
    const char* name;
    const char* table;
    bool exclusive;
    bool resultSet;
  };
  for (const TCase& k : {TCase{"shared", "Plain", false, true}, TCase{"a stored table", "Plain", true, false},
                         TCase{"a primary key", "Keyed", true, true}}) {
    SCOPED_TRACE(k.name);
    auto cursor = Cursor(k.table, k.exclusive);
    cursor->SetResultSet(k.resultSet);
    cursor->OpenCursor();
    const uint32_t before = cursor->GetTableRecordCount();
    EXPECT_FALSE(cursor->BeginBulkAppends());
    EXPECT_FALSE(cursor->InBulkAppends());
    AppendIds(*cursor, {100});
    cursor->EndBulkAppends();
    EXPECT_EQ(cursor->GetTableRecordCount(), before + 1);
    cursor->FlushBuffers(TFlushFlag::Force | TFlushFlag::DataHeader | TFlushFlag::IndexHeader);
    cursor->SharedTable().VerifyFiles();
    cursor->CloseCursor();
  }
}

TEST_F(CursorTest, AddIndexRefusals) {
  // Key fields of 252 + 252 + (n + 2) bytes: 522 is the largest key part.
  TTableDefinition definition = Definition({Field("A", fldString, 250), Field("B", fldString, 250),
                                            Field("C", fldString, 16), Field("D", fldString, 17)});
  CreateTable("Wide", definition);
  auto shared = Cursor("Wide");
  shared->OpenCursor();
  EXPECT_EQ(CodeOf([&] { shared->AddSecondaryIndex(IndexOn("X", {3}, true)); }), OSTREL_NEEDEXCLACCESS);
  shared->CloseCursor();

  auto cursor = Cursor("Wide", true);
  cursor->OpenCursor();
  EXPECT_EQ(CodeOf([&] { cursor->AddSecondaryIndex(IndexOn("TooWide", {1, 2, 4}, true)); }), OSTREL_INVALIDKEY);
  EXPECT_EQ(CodeOf([&] { cursor->AddSecondaryIndex(IndexOn("NoField", {9}, true)); }), OSTREL_INVALIDKEY);
  cursor->AddSecondaryIndex(IndexOn("Widest", {1, 2, 3}, true));
  cursor->AddSecondaryIndex(IndexOn("WidestDup", {1, 2, 3}, false));
  EXPECT_EQ(cursor->GetIndexDesc(1).KeySize(), 522);
  EXPECT_EQ(cursor->GetIndexDesc(2).KeySize(), 526);
  EXPECT_EQ(CodeOf([&] { cursor->DeleteIndex("Nothing", true); }), OSTREL_INVALIDINDEXNAME);
  cursor->CloseCursor();
  EXPECT_EQ(StoredSecondaryIndexes(*dir_, "Wide"), 2);
}

// With automatic numbering suppressed, appends keep the auto-increment
// numbers they carry (as a copy of another table's records must), and the
// table's last number follows them.
TEST_F(CursorTest, SuppressedAutoIncrementKeepsTheNumbersGiven) {
  CreateTable("Counted",
              Definition({Field("Auto", fldInteger, 0, fsubAutoInc), Field("Name", fldString, 9)}));
  auto cursor = Cursor("Counted");
  cursor->OpenCursor();
  std::vector<uint8_t> buffer(cursor->GetRecordSize());
  const auto append = [&](int32_t number) {
    cursor->InitRecord(buffer.data());
    cursor->SetFieldValue(1, buffer.data(), false, false, reinterpret_cast<const uint8_t*>(&number));
    cursor->AppendRecord(buffer.data(), false);
  };
  cursor->SuppressAutoInc(true);
  EXPECT_TRUE(cursor->AutoIncSuppressed());
  append(500);
  append(40);
  cursor->SuppressAutoInc(false);
  append(0);
  EXPECT_EQ(IdsInOrder(*cursor), (std::vector<int32_t>{500, 40, 501}));
}

// A record buffer of the cursor's table with an integer ID (field 1) and a
// text (field 2).
std::vector<uint8_t> IdAndText(TDataCursor& c, int32_t id, const std::string& text) {
  std::vector<uint8_t> buffer(c.GetRecordSize());
  c.InitRecord(buffer.data());
  c.SetFieldValue(1, buffer.data(), false, false, reinterpret_cast<const uint8_t*>(&id));
  c.SetFieldValue(2, buffer.data(), false, false, reinterpret_cast<const uint8_t*>(text.c_str()));
  return buffer;
}

// Appends, renames and deletes of records with wide keys (a few to a page)
// in scattered key order split, balance and merge pages in the middle of a
// deep tree, down to root collapses. Each change takes over the pages its
// descent came down, and a delete those of the seek that found the record:
// between that seek and the delete a second session (another workstation,
// with caches of its own) changes the same pages, so the path and the pages
// held from it are stale and must be found so. At every check each index
// holds exactly the live records with exact counts, and walks in key order.
TEST_F(CursorTest, ChangesInTheMiddleOfADeepTreeKeepEveryIndexExact) {
  OSTREL_LOCAL_ONLY("reads the index pages");
  TTableDefinition definition = Definition({Field("ID", fldInteger), Field("Tag", fldString, 250)});
  definition.Indexes[0] = IndexOn("", {1}, true, 5);
  CreateTable("Deep", definition);
  {
    auto setup = Cursor("Deep", true);
    setup->OpenCursor();
    setup->AddSecondaryIndex(IndexOn("ByTag", {2}, false));
    setup->CloseCursor();
  }
  auto a = Cursor("Deep");
  a->OpenCursor();
  auto otherSession = NewStorageSession();
  TDataDirectory* otherDir = OpenTestFolder(*otherSession, "Other", folder_);
  auto b = NewCursor(*otherDir, "Deep", false);
  b->OpenCursor();

  std::mt19937 random(89);
  std::map<int32_t, std::string> live;  // ID -> Tag
  int32_t nextId = 1;
  const auto tagOf = [](uint32_t value) {
    char tag[16];
    std::snprintf(tag, sizeof tag, "t%07u", value);
    return std::string(tag);
  };
  const auto record = IdAndText;
  const auto append = [&](TDataCursor& c) {
    const int32_t id = nextId++;
    const std::string tag = tagOf(random() % 1000000u);
    std::vector<uint8_t> buffer = record(c, id, tag);
    c.AppendRecord(buffer.data(), false);
    live[id] = tag;
  };
  // Finds a live record by its ID (through the primary index) or its tag
  // (through ByTag), leaving the cursor's path at its key.
  const auto seek = [&](TDataCursor& c, int32_t id, bool byTag, std::vector<uint8_t>& buffer) {
    c.SetIndexNo(byTag ? 1 : 0);
    std::vector<uint8_t> search = record(c, id, live.at(id));
    buffer.assign(c.GetRecordSize(), 0);
    // Tags repeat now and then: step on to the record of this ID.
    bool found = c.FindKey(false, search.data(), buffer.data(), 1, false, 0);
    while (found) {
      bool isNull = false;
      int32_t at = 0;
      c.GetFieldValue(1, buffer.data(), isNull, reinterpret_cast<uint8_t*>(&at));
      if (at == id) return true;
      found = c.GetNextRecord(buffer.data()) == OSTREL_NONE;
    }
    return false;
  };
  const auto anyLive = [&] {
    auto it = live.begin();
    std::advance(it, static_cast<long>(random() % live.size()));
    return it->first;
  };
  // A few changes by the other session, near and far.
  const auto otherChanges = [&] {
    for (int i = 0; i < 4; ++i) {
      if (i % 2 == 0 || live.size() < 8) {
        append(*b);
        continue;
      }
      const int32_t id = anyLive();
      std::vector<uint8_t> buffer;
      ASSERT_TRUE(seek(*b, id, i == 1, buffer)) << id;
      b->DeleteRecord(buffer.data(), false);
      live.erase(id);
    }
  };
  const auto check = [&](size_t step) {
    SCOPED_TRACE(step);
    a->RefreshCursor();
    for (const uint8_t index : {uint8_t{0}, uint8_t{1}, kRecordStateIndexSlot}) {
      a->SetIndexNo(index);
      // The pages are read as the cursor's own reads are: under the read lock.
      const TReadScope scope(*a);
      const size_t keys = LeafScan(*a).size();
      // The record-state index keys the freed slots as well.
      if (index == kRecordStateIndexSlot) {
        ASSERT_GE(keys, live.size());
      } else {
        ASSERT_EQ(keys, live.size()) << "index " << int{index};
      }
    }
    std::vector<std::pair<std::string, int32_t>> expected;
    for (const auto& [id, tag] : live) expected.emplace_back(tag, id);
    std::sort(expected.begin(), expected.end());
    a->SetIndexNo(1);
    a->SetToBegin();
    std::vector<uint8_t> buffer(a->GetRecordSize());
    std::vector<std::string> walked;
    while (a->GetNextRecord(buffer.data()) == OSTREL_NONE) {
      std::array<char, kValueBufferSize> value{};
      bool isNull = false;
      a->GetFieldValue(2, buffer.data(), isNull, reinterpret_cast<uint8_t*>(value.data()));
      walked.emplace_back(value.data());
    }
    ASSERT_EQ(walked.size(), expected.size());
    for (size_t i = 0; i < walked.size(); ++i) ASSERT_EQ(walked[i], expected[i].first) << i;
    std::vector<int32_t> ids;
    for (const auto& [id, tag] : live) ids.push_back(id);
    a->SetIndexNo(0);
    EXPECT_EQ(IdsInOrder(*a), ids);
  };

  // Grows to a few hundred records (four and more levels of fifteen-key
  // pages), with renames and deletes between; then shrinks to none.
  size_t step = 0;
  for (const bool grow : {true, false}) {
    while (grow ? live.size() < 700 : !live.empty()) {
      ++step;
      const uint32_t roll = random() % 10;
      if (live.empty() || (grow && roll < 6)) {
        append(*a);
      } else if (roll < 8) {
        // A rename: the ByTag key moves to a scattered place.
        const int32_t id = anyLive();
        std::vector<uint8_t> buffer;
        ASSERT_TRUE(seek(*a, id, false, buffer)) << id;
        ASSERT_EQ(a->GetCurRecord(buffer.data(), true), OSTREL_NONE);
        const std::string tag = tagOf(random() % 1000000u);
        a->SetFieldValue(2, buffer.data(), false, false, reinterpret_cast<const uint8_t*>(tag.c_str()));
        a->ModifyRecord(buffer.data(), true, false);
        live[id] = tag;
      } else {
        // A delete of the record the seek found, by either index; every
        // third one after the other session changed the tree meanwhile.
        const int32_t id = anyLive();
        std::vector<uint8_t> buffer;
        ASSERT_TRUE(seek(*a, id, roll == 9, buffer)) << id;
        if (step % 3 == 0) {
          otherChanges();
          if (HasFatalFailure()) return;
          if (live.count(id) == 0) continue;  // the other session took it
        }
        a->DeleteRecord(buffer.data(), false);
        live.erase(id);
      }
      if (step % 97 == 0 || live.empty()) {
        check(step);
        if (HasFatalFailure()) return;
      }
    }
  }
  check(step);
  b->CloseCursor();
  b.reset();
  otherSession->CloseDataDir(otherDir);
  a->CloseCursor();
}

class KeyModelTest : public CursorTest {
 protected:
  void SetUp() override {
    CursorTest::SetUp();
    OSTREL_LOCAL_ONLY("inserts and deletes keys in the index pages directly");
    CreateTable("Keys", Definition({Field("K", fldString, 60)}));
    cursor_ = Cursor("Keys", true);
    cursor_->OpenCursor();
    cursor_->AddSecondaryIndex(IndexOn("ByK", {1}, true));
    cursor_->SetIndexName("ByK");
  }
  void TearDown() override {
    cursor_.reset();
    CursorTest::TearDown();
  }
  std::vector<uint8_t> Key(uint32_t value) const {
    std::vector<uint8_t> key(cursor_->IndexKeySize(), 0);
    key[0] = 1;
    const std::string text = std::string("k").append(std::to_string(value * 2654435761u % 1000003u));
    std::copy(text.begin(), text.end(), key.begin() + 1);
    return key;
  }
  std::unique_ptr<TDataCursor> cursor_;
};

// A closed cursor's record sets (the records it may visit, its range) wait
// idle in the process's pool and the next cursor takes them, storage and
// size as they were. Between the two, another workstation deletes records
// and appends others into the freed slots and past the end: the next cursor
// must see the table as that process left it, its counts and ranges made
// afresh, with no member of the old sets handed on.
TEST_F(CursorTest, RecordSetsTakenAgainShowTheTableAsAnotherProcessLeftIt) {
  OSTREL_LOCAL_ONLY("the idle sets are this process's");
  CreateTable("Names", NamesDefinition());
  const auto keyOf = [](TDataCursor& c, int32_t id) {
    std::vector<uint8_t> buffer(c.GetRecordSize());
    c.InitRecord(buffer.data());
    c.SetFieldValue(1, buffer.data(), false, false, reinterpret_cast<const uint8_t*>(&id));
    return buffer;
  };
  {
    auto setup = NewCursor(SetupDir(), "Names", true);
    setup->OpenCursor();
    for (int32_t id = 1; id <= 3000; ++id) {
      std::vector<uint8_t> record = keyOf(*setup, id);
      setup->AppendRecord(record.data(), false);
    }
    setup->CloseCursor();
  }
  mavrel::test::TChildProcess child([&](mavrel::test::TChildProcess& parent) {
    return WorkAsAnotherProcess(parent, [&](TDataDirectory& dir) {
      auto c = OpenCursor(dir, "Names", false);
      c->SetIndexNo(0);
      std::vector<uint8_t> found(c->GetRecordSize());
      for (int32_t id = 1; id <= 500; ++id) {
        std::vector<uint8_t> key = keyOf(*c, id);
        if (!c->FindKey(false, key.data(), found.data(), 1, false, 0)) return 1;
        c->DeleteRecord(found.data(), false);
      }
      for (int32_t id = 5001; id <= 5700; ++id) {
        std::vector<uint8_t> record = keyOf(*c, id);
        c->AppendRecord(record.data(), false);
      }
      c->CloseCursor();
      return 0;
    });
  });
  // The IDs in [from, to] a range over the primary index counts and walks.
  const auto inRange = [&](TDataCursor& c, int32_t from, int32_t to) {
    std::vector<uint8_t> low = keyOf(c, from), high = keyOf(c, to);
    c.SetIndexNo(0);
    c.SetRange(false, low.data(), 1, high.data(), 1);
    const int32_t counted = c.GetRecordCount();
    std::vector<int32_t> ids = IdsInOrder(c);
    EXPECT_EQ(counted, static_cast<int32_t>(ids.size())) << from << ".." << to;
    c.ResetRange();
    return ids;
  };
  const auto span = [](int32_t from, int32_t to) {
    std::vector<int32_t> ids;
    for (int32_t id = from; id <= to; ++id) ids.push_back(id);
    return ids;
  };
  {
    auto c = Cursor("Names");
    c->OpenCursor();
    EXPECT_EQ(c->GetRecordCount(), 3000);
    EXPECT_EQ(inRange(*c, 100, 300), span(100, 300));
    c->CloseCursor();
  }
  EXPECT_GE(RecordsBitmapPool()->IdleCount(), 3u) << "the closed cursor's sets wait idle";
  ASSERT_TRUE(child.Send('g'));
  ASSERT_EQ(child.Receive(), '0');
  ASSERT_EQ(child.Wait(), 0);

  auto c = Cursor("Names");
  c->OpenCursor();
  EXPECT_EQ(c->GetRecordCount(), 3200);
  std::vector<int32_t> expected = span(501, 3000);
  for (int32_t id : span(5001, 5700)) expected.push_back(id);
  c->SetIndexNo(0);
  EXPECT_EQ(IdsInOrder(*c), expected);
  c->SetIndexNo(kNaturalOrder);
  std::vector<int32_t> natural = IdsInOrder(*c);
  std::sort(natural.begin(), natural.end());
  EXPECT_EQ(natural, expected) << "a walk in slot order visits each live record once";
  const std::vector<std::tuple<int32_t, int32_t, std::vector<int32_t>>> ranges = {
      {100, 300, {}},                    // deleted by the other process
      {400, 600, span(501, 600)},        // half of it deleted
      {2990, 5010, [&] {                 // the old end and the appended records
         std::vector<int32_t> ids = span(2990, 3000);
         for (int32_t id : span(5001, 5010)) ids.push_back(id);
         return ids;
       }()},
      {5650, 9000, span(5650, 5700)}};  // only appended records
  for (const auto& [from, to, ids] : ranges) EXPECT_EQ(inRange(*c, from, to), ids) << from << ".." << to;
  c->CloseCursor();
}

// Lookups by key and by name under a cache budget far smaller than the
// table, so that the shares move between the record cache and the index
// pages at nearly every miss and pages and records stay cached across
// lookups by the budget's rules. Between rounds a second session (another
// workstation, with caches of its own) renames, deletes and appends
// records: every lookup of the next round sees the table as it left it.
TEST_F(CursorTest, LookupsUnderASmallCacheBudgetSeeAnotherSessionsChangesBetweenThem) {
  OSTREL_LOCAL_ONLY("the cache budget is a local table's");
  session_->SetBufferSettings(48 * 1024, session_->MaxBufferedRecords(), 16 * 1024, session_->BlobBufferBytes(),
                              session_->MaxBufferedBlobBlocks());
  CreateTable("Names", NamesDefinition());
  const auto record = IdAndText;
  std::map<int32_t, std::string> live;
  {
    auto setup = NewCursor(SetupDir(), "Names", true);
    setup->OpenCursor();
    setup->AddSecondaryIndex(IndexOn("ByName", {2}, false));
    for (int32_t id = 1; id <= 3000; ++id) {
      live[id] = "N" + std::to_string(id);
      std::vector<uint8_t> added = record(*setup, id, live[id]);
      setup->AppendRecord(added.data(), false);
    }
    setup->CloseCursor();
  }
  const auto idOf = [](TDataCursor& c, const std::vector<uint8_t>& buffer) {
    bool isNull = false;
    int32_t id = 0;
    c.GetFieldValue(1, buffer.data(), isNull, reinterpret_cast<uint8_t*>(&id));
    return id;
  };
  const auto nameOf = [](TDataCursor& c, const std::vector<uint8_t>& buffer) {
    bool isNull = false;
    char name[32] = {};
    c.GetFieldValue(2, buffer.data(), isNull, reinterpret_cast<uint8_t*>(name));
    return std::string(name);
  };
  auto a = Cursor("Names");
  a->OpenCursor();
  auto otherSession = NewStorageSession();
  TDataDirectory* otherDir = OpenTestFolder(*otherSession, "Other", folder_);
  auto b = NewCursor(*otherDir, "Names", false);
  b->OpenCursor();
  std::mt19937 random(94);
  int32_t nextId = 3001;
  std::vector<int32_t> gone;
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE(::testing::Message() << "round " << round);
    // Lookups in scattered order, by ID and by name, of live and gone records.
    for (int i = 0; i < 700; ++i) {
      const bool ofGone = !gone.empty() && random() % 8 == 0;
      int32_t id = 0;
      if (ofGone) {
        id = gone[random() % gone.size()];
      } else {
        auto it = live.begin();
        std::advance(it, static_cast<long>(random() % live.size()));
        id = it->first;
      }
      std::vector<uint8_t> found(a->GetRecordSize());
      a->SetIndexNo(0);
      std::vector<uint8_t> byId = record(*a, id, "");
      const bool hasId = a->FindKey(false, byId.data(), found.data(), 1, false, 0);
      ASSERT_EQ(hasId, !ofGone) << "ID " << id;
      if (ofGone) continue;
      ASSERT_EQ(nameOf(*a, found), live.at(id)) << "ID " << id;
      a->SetIndexNo(1);
      std::vector<uint8_t> byName = record(*a, 0, live.at(id));
      ASSERT_TRUE(a->FindKey(false, byName.data(), found.data(), 1, false, 0)) << live.at(id);
      ASSERT_EQ(idOf(*a, found), id) << live.at(id);
    }
    // A name given up by a rename is found no more.
    for (int32_t id = 1; id <= 3000; id += 37) {
      if (live.count(id) != 0 && live.at(id) == "N" + std::to_string(id)) continue;
      std::vector<uint8_t> found(a->GetRecordSize());
      a->SetIndexNo(1);
      std::vector<uint8_t> byName = record(*a, 0, "N" + std::to_string(id));
      EXPECT_FALSE(a->FindKey(false, byName.data(), found.data(), 1, false, 0)) << id;
    }
    // The other session renames, deletes and appends.
    for (int i = 0; i < 150; ++i) {
      auto it = live.begin();
      std::advance(it, static_cast<long>(random() % live.size()));
      const int32_t id = it->first;
      std::vector<uint8_t> found(b->GetRecordSize());
      b->SetIndexNo(0);
      std::vector<uint8_t> byId = record(*b, id, "");
      ASSERT_TRUE(b->FindKey(false, byId.data(), found.data(), 1, false, 0)) << id;
      if (i % 3 == 0) {
        b->DeleteRecord(found.data(), false);
        live.erase(id);
        gone.push_back(id);
      } else {
        ASSERT_EQ(b->GetCurRecord(found.data(), true), OSTREL_NONE);
        const std::string name = "R" + std::to_string(round) + "_" + std::to_string(id);
        b->SetFieldValue(2, found.data(), false, false, reinterpret_cast<const uint8_t*>(name.c_str()));
        b->ModifyRecord(found.data(), true, false);
        it->second = name;
      }
      if (i % 3 == 1) {
        const std::string name = "A" + std::to_string(nextId);
        std::vector<uint8_t> added = record(*b, nextId, name);
        b->AppendRecord(added.data(), false);
        live[nextId++] = name;
      }
    }
  }
  b->CloseCursor();
  otherSession->CloseDataDir(otherDir);
  a->CloseCursor();
}

// Plain byte order of keys, as std::less would give it; compared through
// string views because g++ 12 reports a false -Wstringop-overread for the
// vectors' own three-way comparison.
struct TByteOrder {
  bool operator()(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) const {
    return std::string_view(reinterpret_cast<const char*>(a.data()), a.size()) <
           std::string_view(reinterpret_cast<const char*>(b.data()), b.size());
  }
};

TEST_F(KeyModelTest, RandomInsertsAndDeletesKeepKeysAndCountsExact) {
  std::mt19937 random(12345);
  std::map<std::vector<uint8_t>, uint32_t, TByteOrder> model;
  std::vector<uint32_t> values(3000);
  for (uint32_t i = 0; i < values.size(); ++i) values[i] = i + 1;
  std::shuffle(values.begin(), values.end(), random);
  for (uint32_t v : values) {
    cursor_->InsertKey(Key(v).data(), v);
    model[Key(v)] = v;
  }
  std::shuffle(values.begin(), values.end(), random);
  for (size_t i = 0; i < 2000; ++i) {
    const std::vector<uint8_t> key = Key(values[i]);
    ASSERT_TRUE(cursor_->KeyExists(key.data()));
    cursor_->DeleteKey(key.data());
    model.erase(key);
    if (i % 500 == 0) {
      // Put some back under new record numbers.
      cursor_->ReplaceKey(Key(values[2000 + i / 500]).data(), key.data(), 90000 + static_cast<uint32_t>(i));
      model.erase(Key(values[2000 + i / 500]));
      model[key] = 90000 + static_cast<uint32_t>(i);
    }
  }
  const auto keys = LeafScan(*cursor_);
  ASSERT_EQ(keys.size(), model.size());
  size_t n = 0;
  for (const auto& [key, record] : model) EXPECT_EQ(keys[n++], key);
  EXPECT_FALSE(cursor_->KeyExists(Key(values[1]).data()));
  EXPECT_TRUE(cursor_->IsKeyViolation(Key(values[2999]).data()));
  EXPECT_EQ(CodeOf([&] { cursor_->DeleteKey(Key(values[1]).data()); }), OSTREL_INDEXCORRUPT);
  EXPECT_EQ(CodeOf([&] { cursor_->ReplaceKey(Key(values[1]).data(), Key(1).data(), 1); }), OSTREL_INDEXCORRUPT);

  // Everything deleted: an empty index again; one key makes a single root leaf.
  for (const auto& [key, record] : model) cursor_->DeleteKey(key.data());
  EXPECT_TRUE(LeafScan(*cursor_).empty());
  cursor_->InsertKey(Key(1).data(), 1);
  TPage* root = nullptr;
  bool changed = false;
  ASSERT_TRUE(cursor_->GetRootPage(root, changed));
  EXPECT_EQ(root->PageType(), ptRootLeaf);
  EXPECT_EQ(root->KeyCount(), 1);
  cursor_->ReleasePage(root);
}

TEST_F(KeyModelTest, ADescentPastSixtyFourLevelsIsACorruptIndex) {
  for (uint32_t v = 1; v <= 400; ++v) cursor_->InsertKey(Key(v).data(), v);
  TPage* root = nullptr;
  bool changed = false;
  ASSERT_TRUE(cursor_->GetRootPage(root, changed));
  ASSERT_FALSE(root->IsLeaf());
  // The root's entries all lead back to the root itself.
  for (uint32_t n = 1; n <= root->KeyCount(); ++n) root->SetEntryRef(n, root->PageNumber());
  cursor_->ReleasePage(root);
  EXPECT_EQ(CodeOf([&] { cursor_->KeyExists(Key(5).data()); }), OSTREL_INDEXCORRUPT);
  EXPECT_EQ(CodeOf([&] { cursor_->InsertKey(Key(401).data(), 401); }), OSTREL_INDEXCORRUPT);
  EXPECT_EQ(CodeOf([&] { cursor_->DeleteKey(Key(5).data()); }), OSTREL_INDEXCORRUPT);
  cursor_->SharedTable().DiscardBuffers(false, true);  // drop the damaged page unwritten
}

}  // namespace
}  // namespace ostrel::test
