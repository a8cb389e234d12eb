// Record-by-record evaluation reads runs of records straight from the data
// file into a buffer. It must see exactly what a cursor reading the records
// one by one would: changes and appends still in the record cache, deleted
// records, scrambled images, and other users' changes once the change
// detection has noticed them.
#include "db/storage/DataFile.h"
#include "db/storage/Record.h"
#include "tests/db/engine/filters/FilterFixture.h"

namespace ostrel::test {
namespace {

constexpr int32_t kRecords = 5000;  // several runs of the scan

std::string MemoOf(int32_t id) {
  return std::string("m").append(std::to_string(id % 7));
}

class FilterScan : public FilterTest {
 protected:
  // Items 1 .. kRecords with Score = ID and Memo (no index) "m0" .. "m6",
  // written to the file.
  void Fill(const std::string& table, bool encrypted) {
    TTableDefinition definition = ItemsDefinition(true);
    if (encrypted) {
      definition.Encrypted = true;
      definition.Password = "pw";
      session_->AddPassword("pw");
    }
    CreateTable(table, definition);
    auto c = Open(table);
    for (int32_t id = 1; id <= kRecords; ++id) {
      TItem item;
      item.id = id;
      item.score = id;
      item.memo = MemoOf(id);
      Append(*c, item);
    }
    c->SharedTable().FlushBuffers(TFlushFlag::DataHeader | TFlushFlag::IndexHeader);
    c->CloseCursor();
  }
  // Changes the Memo of record n in the record cache only (no index holds it).
  static void SetMemo(TDataCursor& c, uint32_t n, const std::string& memo) {
    TDataFile& data = c.DataFileObject();
    TRecord* record = nullptr;
    ASSERT_TRUE(data.GetRecord(&c, n, false, false, true, record));
    std::vector<uint8_t> image(record->GetImage(), record->GetImage() + record->RecordSize());
    SetText(c, image, fMemo, memo);
    record->SetFieldData(image.data());
    data.ReleaseRecord(record);
  }
  static std::set<int32_t> Where(int32_t last, const std::function<bool(int32_t)>& passes) {
    std::set<int32_t> result;
    for (int32_t id = 1; id <= last; ++id) {
      if (passes(id)) result.insert(id);
    }
    return result;
  }
  // Another user (a session of its own) changes the Memo of record n and
  // writes it.
  void OtherUserSetsMemo(const std::string& table, uint32_t n, const std::string& memo) {
    TDataSession other;
    other.SetTableFilesFactory([](TDataTable& t) { return CreateStorageTableFiles(t); });
    TDataDirectory* dir = other.OpenDataDir("Other", folder_);
    {
      TDataCursor c(*dir);
      c.SetTableName(table);
      c.SetExclusive(false);
      c.OpenCursor();
      c.LockTableForWrite();
      SetMemo(c, n, memo);
      c.SharedTable().FlushBuffers(TFlushFlag::DataHeader | TFlushFlag::IndexHeader);
      c.UnlockTableForWrite();
    }
    other.CloseDataDir(dir);
  }
};

TEST_F(FilterScan, EvaluationSeesCachedChangesAppendsAndDeletions) {
  OSTREL_LOCAL_ONLY("positions by slot number or selects an order by number, which only a local cursor does");
  for (const bool encrypted : {false, true}) {
    SCOPED_TRACE(encrypted ? "encrypted" : "plain");
    const std::string table = encrypted ? "Secret" : "Plain";
    Fill(table, encrypted);
    auto c = Open(table);
    EXPECT_EQ(Passing(*c, "Memo = 'm3'"), Where(kRecords, [](int32_t id) { return id % 7 == 3; }));

    // Only a few records cached, two of them changed there; one record
    // appended and not written; one deleted.
    c->DataFileObject().ClearRecordCache();
    SetMemo(*c, 10, "m3");
    SetMemo(*c, 4001, "x");  // was m3
    TItem appended;
    appended.id = kRecords + 1;
    appended.score = kRecords + 1;
    appended.memo = "m3";
    Append(*c, appended);
    DeleteNumber(*c, 24);  // was m3
    const auto passes = [](int32_t id) {
      if (id == 10) return true;
      if (id == 4001 || id == 24) return false;
      return MemoOf(id) == "m3";
    };
    EXPECT_EQ(Passing(*c, "Memo = 'm3'"), Where(kRecords + 1, passes));
    // The same through the general evaluator and through index candidates
    // far apart (each record read on its own) and close together.
    EXPECT_EQ(Passing(*c, "UPPER(Memo) = 'M3'"), Where(kRecords + 1, passes));
    const auto fewAndSparse = [&](int32_t id) { return id % 50 == 0 && MemoOf(id) == "m6"; };
    EXPECT_EQ(Passing(*c, "Score IN (50, 100, 150, 200, 250, 300, 350, 400, 4000) AND Memo = 'm6'"),
              Where(kRecords + 1, [&](int32_t id) { return (id <= 400 || id == 4000) && fewAndSparse(id); }));
    EXPECT_EQ(Passing(*c, "Score < 30 AND Memo = 'm3'"),
              Where(kRecords + 1, [&](int32_t id) { return id < 30 && passes(id); }));
    // Deleted records never pass, also where every record is evaluated.
    EXPECT_EQ(Passing(*c, "NOT (Memo = 'm3')"),
              Where(kRecords + 1, [&](int32_t id) { return id != 24 && !passes(id); }));
    c->CloseCursor();
  }
}

TEST_F(FilterScan, AnotherUsersChangeShowsAtTheNextBuild) {
  Fill("Items", false);
  // A record cache far smaller than the table, so that evaluation reads
  // the file and the default change detection looks before it does.
  session_->SetBufferSettings(64u << 10, 512, 1u << 20, 32768, 64);
  for (const bool strict : {false, true}) {
    SCOPED_TRACE(strict ? "strict" : "default");
    session_->SetStrictChangeDetection(strict);
    auto c = Open("Items", false);
    const uint32_t n = strict ? 1002 : 1001;  // neither is m3 yet
    std::set<int32_t> expected = Passing(*c, "Memo = 'm3'");
    ASSERT_EQ(expected.count(static_cast<int32_t>(n)), 0u);
    OtherUserSetsMemo("Items", n, "m3");
    expected.insert(static_cast<int32_t>(n));
    EXPECT_EQ(Passing(*c, "Memo = 'm3'"), expected);
    EXPECT_FALSE(c->HoldsReadLock());
    c->CloseCursor();
  }
}

TEST_F(FilterScan, WideRecordsFarApartAndClose) {
  // Records of over 500 bytes: a gap of a few records is already worth a
  // read of its own.
  std::vector<TFieldDesc> fields = {Field("ID", fldInteger), Field("PadA", fldString, 250),
                                    Field("PadB", fldString, 250), Field("Val", fldInteger)};
  for (size_t i = 0; i < fields.size(); ++i) fields[i].SetFieldNumber(static_cast<uint16_t>(i + 1));
  LayoutFieldDescs(fields.data(), fields.size());
  TTableDefinition definition;
  definition.Fields = fields;
  definition.Indexes.push_back(IndexOn("", {1}, true, 5));
  CreateTable("Wide", definition);
  auto c = Open("Wide");
  constexpr int32_t kWide = 700;
  for (int32_t id = 1; id <= kWide; ++id) {
    std::vector<uint8_t> buffer(c->GetRecordSize());
    c->InitRecord(buffer.data());
    SetValue<int32_t>(*c, buffer, 1, id);
    SetText(*c, buffer, 2, std::string("a").append(std::to_string(id)));
    SetValue<int32_t>(*c, buffer, 4, id % 3);
    c->AppendRecord(buffer.data(), true);
  }
  c->SharedTable().FlushBuffers(TFlushFlag::DataHeader | TFlushFlag::IndexHeader);
  c->DataFileObject().ClearRecordCache();
  std::string list;
  std::set<int32_t> ids;
  for (int32_t id : {1, 2, 3, 31, 32, 33, 34, 64, 65, 90, 128, 129, 200, 201, 260, 500, 531, 532, 699, 700}) {
    list += (list.empty() ? "" : ", ") + std::to_string(id);
    ids.insert(id);
  }
  EXPECT_EQ(Passing(*c, "ID IN (" + list + ") AND Val = 2"),
            Where(kWide, [&](int32_t id) { return ids.count(id) > 0 && id % 3 == 2; }));
  EXPECT_EQ(Passing(*c, "ID > 100 AND Val = 0"),
            Where(kWide, [](int32_t id) { return id > 100 && id % 3 == 0; }));
  EXPECT_EQ(Passing(*c, "Val = 1"), Where(kWide, [](int32_t id) { return id % 3 == 1; }));
}

}  // namespace
}  // namespace ostrel::test
