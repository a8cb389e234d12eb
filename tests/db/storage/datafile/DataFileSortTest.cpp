// TDataFile::SortRecords: the data file rewritten in key order, through the
// in-memory path and through run files, plain and encrypted.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>

#include "tests/db/storage/datafile/DataFileTestSupport.h"
#include "tests/db/storage/files/StorageTestSupport.h"

namespace ostrel::testing {
namespace {

class DataFileSort : public ::testing::TestWithParam<std::tuple<bool, bool>> {
 protected:
  void TearDown() override {
    data_.reset();
    DeleteMemoryFile(name_);
  }
  void Create(bool encrypted, const std::vector<std::string>& texts) {
    data_ = std::make_unique<TDataFile>(table_);
    data_->InMemory = true;
    data_->FileName = name_;
    data_->InitNewFile(0, 0, 0, 0, encrypted, "pw", "", 0, TextFields(12));
    for (const auto& text : texts) {
      TRecord* r = nullptr;
      ASSERT_TRUE(data_->AllocateRecord(nullptr, r));
      r->InitImage(false);
      r->SetDeleted(false);
      PutString(*r, data_->FieldDescs()[0], text);
      data_->ReleaseRecord(r);
    }
    data_->FlushRecords();
    data_->WriteFieldDescs();
    data_->WriteHeader(false);
  }
  void Delete(uint32_t n) {
    TRecord* r = nullptr;
    ASSERT_TRUE(data_->GetRecord(nullptr, n, false, false, true, r));
    data_->FreeRecord(r);
    data_->ReleaseRecord(r);
  }
  std::vector<std::string> Texts() {
    std::vector<std::string> out;
    for (uint32_t n = 1; n <= data_->GetPhysicalRecordCount(); ++n) {
      TRecord* r = nullptr;
      EXPECT_TRUE(data_->GetRecord(nullptr, n, false, false, true, r));
      out.push_back(r->IsDeleted() ? "<deleted>" : GetString(*r, data_->FieldDescs()[0]));
      data_->ReleaseRecord(r);
    }
    return out;
  }
  TSortResult Sort(bool descending, bool distinct) {
    TFieldDesc key = data_->FieldDescs()[0];
    key.Data()[253] = descending ? 1 : 0;
    TSortRequest request;
    request.Fields = {key.Data()};
    request.Distinct = distinct;
    return data_->SortRecords(request);
  }

  const std::string name_ = MemoryName("sorted");
  TFakeTable table_;
  std::unique_ptr<TDataFile> data_;
};

TEST_P(DataFileSort, RewritesRecordsInKeyOrderDroppingDeletedSlots) {
  const auto [encrypted, throughRuns] = GetParam();
  if (throughRuns) table_.FakeSession.Settings.RecordBufferCount = 2;
  Create(encrypted, {"pear", "apple", "fig", "apple", "kiwi", "date"});
  Delete(3);  // fig
  if (throughRuns) data_->ClearRecordCache();

  const TSortResult result = Sort(/*descending=*/false, /*distinct=*/true);
  EXPECT_EQ(result.Rows, 4u);
  EXPECT_EQ(result.InMemory, !throughRuns);
  EXPECT_EQ(Texts(), (std::vector<std::string>{"apple", "date", "kiwi", "pear"}));
  EXPECT_EQ(data_->GetPhysicalRecordCount(), 4u);

  // What was written is what a reopened file reads, and new records append after the sorted rows.
  data_->WriteHeader(false);
  data_->Close();
  data_->Open();
  Sort(/*descending=*/true, /*distinct=*/false);
  EXPECT_EQ(Texts(), (std::vector<std::string>{"pear", "kiwi", "date", "apple"}));
  EXPECT_EQ(data_->GetFreeRecordNumber(), 5u);
}

INSTANTIATE_TEST_SUITE_P(PlainAndEncrypted, DataFileSort,
                         ::testing::Combine(::testing::Bool(), ::testing::Bool()));

// Rows handed in from memory become the rows of an emptied file, and the
// file's auto-increment counter moves past the numbers they were given (the
// rows of sorted runs on temporary files among them).
TEST_P(DataFileSort, PendingRowsFillAnEmptyFile) {
  const auto [encrypted, throughRuns] = GetParam();
  if (throughRuns) table_.FakeSession.Settings.RecordBufferCount = 2;
  Create(encrypted, {"pear", "apple", "fig", "apple", "kiwi"});
  TPendingRowBuffer pending;
  for (uint32_t n = 1; n <= 5; ++n) {
    TRecord* r = nullptr;
    ASSERT_TRUE(data_->GetRecord(nullptr, n, false, false, true, r));
    pending.insert(pending.end(), r->GetImage(), r->GetImage() + data_->GetRecordSize());
    StoreValue<int32_t>(pending.data() + pending.size() - data_->GetRecordSize() + 5, static_cast<int32_t>(n));
    data_->ReleaseRecord(r);
  }
  data_->ClearRecordCache();
  data_->EmptyFile();
  ASSERT_EQ(data_->GetPhysicalRecordCount(), 0u);

  TFieldDesc key = data_->FieldDescs()[0];
  TSortRequest request;
  request.Fields = {key.Data()};
  request.Distinct = true;
  TPendingRunFiles runs(table_.FakeSession.TempDir, true);
  if (throughRuns) {
    // The first three went to a run before the last two came.
    TPendingRowBuffer first(pending.begin(), pending.begin() + 3 * data_->GetRecordSize());
    pending.erase(pending.begin(), pending.begin() + 3 * data_->GetRecordSize());
    request.LanguageId = data_->GetLanguageId();
    runs.WriteRun(request, data_->GetRecordSize(), first);
    EXPECT_EQ(runs.Rows(), 3u);
    request.PendingRuns = &runs;
  }
  request.PendingRows = &pending;
  TWrittenRows written;
  request.Written = &written;
  EXPECT_EQ(data_->SortRecords(request).Rows, 4u);
  // The rows written are kept as their images, records 1..4 in order (the
  // caller's reader starts on them), and take no cache slot.
  EXPECT_EQ(data_->CachedRecordCount(), 0u);
  ASSERT_TRUE(written.Kept);
  ASSERT_EQ(written.Rows, 4u);
  const uint32_t size = data_->GetRecordSize();
  for (uint32_t n = 1; n <= 4; ++n) {
    TRecord* r = nullptr;
    ASSERT_TRUE(data_->GetRecord(nullptr, n, false, false, true, r));
    EXPECT_EQ(std::memcmp(r->GetImage(), written.Images.data() + size_t{n - 1} * size, size), 0) << n;
    data_->ReleaseRecord(r);
  }
  EXPECT_EQ(Texts(), (std::vector<std::string>{"apple", "fig", "kiwi", "pear"}));
  EXPECT_EQ(data_->GetLastAutoInc(), 5) << "numbers 1..5 were taken";
  data_->WriteHeader(false);
  data_->Close();
  data_->Open();
  EXPECT_EQ(Texts(), (std::vector<std::string>{"apple", "fig", "kiwi", "pear"}));
  EXPECT_EQ(data_->GetFreeRecordNumber(), 5u);
}

TEST_F(DataFileSort, IsRefusedInsideATransaction) {
  Create(false, {"b", "a"});
  table_.Transaction = true;
  EXPECT_THROW(Sort(false, false), EOstrelEngineError);
  table_.Transaction = false;
  EXPECT_EQ(Texts(), (std::vector<std::string>{"b", "a"}));
}

// A new data file of one text field on disk, in `dir`: a temporary
// table's (`temporary`) that this process has alone (`exclusive`).
void CreateResultFile(TDataFile& data, const TTestDir& dir, bool exclusive, bool temporary, bool encrypted,
                      const char* password) {
  data.FileName = dir / "result.dat";
  data.Exclusive = exclusive;
  data.Temporary = temporary;
  data.InitNewFile(0, 0, 0, 0, encrypted, password, "", 0, TextFields(12));
  data.WriteFieldDescs();
  data.WriteHeader(false);
}

// Rows sorted from memory into the emptied file of a temporary table that
// is this process's alone wait, unwritten, for the first thing that touches
// the file: each of these finds the rows on the disk where they belong (a
// reader of the file's own bytes sees them), and emptying the file drops
// them unwritten. Plain and encrypted.
TEST(DataFileHeldRows, ReachTheFileBeforeAnythingElseTouchesIt) {
  struct TCase {
    const char* name;
    std::function<void(TDataFile&)> touch;
    uint32_t rowsOnDisk;  // the sorted rows the disk holds afterwards
  };
  const std::vector<TCase> cases = {
      {"a record read through the cache",
       [](TDataFile& d) {
         TRecord* r = nullptr;
         ASSERT_TRUE(d.GetRecord(nullptr, 2, false, false, true, r));
         EXPECT_EQ(GetString(*r, d.FieldDescs()[0]), "fig");
         d.ReleaseRecord(r);
       },
       3},
      {"a record appended and written back",
       [](TDataFile& d) {
         TRecord* r = nullptr;
         ASSERT_TRUE(d.AllocateRecord(nullptr, r));
         r->InitImage(false);
         r->SetDeleted(false);
         PutString(*r, d.FieldDescs()[0], "zebra");
         d.ReleaseRecord(r);
         d.FlushRecords();
       },
       3},
      {"the header written", [](TDataFile& d) { d.WriteHeader(true); }, 3},
      {"the file measured", [](TDataFile& d) { EXPECT_EQ(d.GetSize(), DataAreaOffset(1) + 3 * d.GetRecordSize()); }, 3},
      {"the file flushed", [](TDataFile& d) { d.Flush(); }, 3},
      {"the file cut after its first row", [](TDataFile& d) { d.Truncate(DataAreaOffset(1) + d.GetRecordSize()); }, 1},
      {"the file emptied again", [](TDataFile& d) { d.EmptyFile(true); }, 0},
  };
  for (const bool encrypted : {false, true}) {
    for (const TCase& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (encrypted ? ", encrypted" : ""));
      TTestDir dir;
      TFakeTable table;
      TDataFile data(table);
      CreateResultFile(data, dir, true, true, encrypted, "pw");
      const int64_t base = DataAreaOffset(1);
      const uint32_t size = data.GetRecordSize();
      const auto diskBytes = [&] {
        std::ifstream in(data.FileName, std::ios::binary);
        std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        return bytes.size() > static_cast<size_t>(base) ? std::vector<uint8_t>(bytes.begin() + base, bytes.end())
                                                         : std::vector<uint8_t>{};
      };

      TPendingRowBuffer pending;
      std::vector<uint8_t> image(size, 0);
      const char* texts[] = {"pear", "apple", "fig"};
      for (uint32_t n = 1; n <= 3; ++n) {
        TRecord* r = nullptr;
        ASSERT_TRUE(data.AllocateRecord(nullptr, r));
        r->InitImage(false);
        r->SetDeleted(false);
        PutString(*r, data.FieldDescs()[0], texts[n - 1]);
        pending.insert(pending.end(), r->GetImage(), r->GetImage() + size);
        StoreValue<int32_t>(pending.data() + pending.size() - size + 5, static_cast<int32_t>(n));
        data.ReleaseRecord(r);
      }
      data.DiscardRecordCache();
      data.EmptyFile(true);
      TSortRequest request;
      TFieldDesc key = data.FieldDescs()[0];
      request.Fields = {key.Data()};
      request.PendingRows = &pending;
      TWrittenRows written;
      request.Written = &written;
      ASSERT_EQ(data.SortRecords(request).Rows, 3u);
      ASSERT_TRUE(written.Kept);
      // Sorted: apple, fig, pear; nothing of them on the disk yet.
      ASSERT_TRUE(data.HoldsBytes());
      ASSERT_TRUE(diskBytes().empty());

      c.touch(data);
      EXPECT_FALSE(data.HoldsBytes());
      const std::vector<uint8_t> disk = diskBytes();
      ASSERT_GE(disk.size(), size_t{c.rowsOnDisk} * size);
      for (uint32_t n = 1; n <= c.rowsOnDisk; ++n) {
        std::vector<uint8_t> stored(disk.begin() + (n - 1) * size, disk.begin() + n * size);
        if (encrypted) DecryptBuffer(stored.data(), size, table.FakeSession.Settings.ScramblerSeeds.File);
        EXPECT_EQ(std::memcmp(stored.data(), written.Images.data() + size_t{n - 1} * size, size), 0) << n;
      }
      if (c.rowsOnDisk == 0) {
        EXPECT_TRUE(disk.empty());
      }
      data.Close();
    }
  }
}

// Held only where the file is this process's alone and goes when it
// closes, outside a transaction; written at once anywhere else.
TEST(DataFileHeldRows, AreHeldOnlyForAPrivateTemporaryFileOutsideATransaction) {
  struct TCase {
    bool exclusive, temporary, transaction, held;
  };
  for (const TCase c : {TCase{true, true, false, true}, TCase{false, true, false, false},
                        TCase{true, false, false, false}, TCase{true, true, true, false}}) {
    SCOPED_TRACE(::testing::Message() << c.exclusive << c.temporary << c.transaction);
    TTestDir dir;
    TFakeTable table;
    TDataFile data(table);
    CreateResultFile(data, dir, c.exclusive, c.temporary, false, "");
    table.Transaction = c.transaction;
    const std::vector<uint8_t> bytes(data.GetRecordSize(), 7);
    data.HoldWrite(DataAreaOffset(1), bytes.data(), static_cast<uint32_t>(bytes.size()));
    EXPECT_EQ(data.HoldsBytes(), c.held);
    // A stretch that does not follow the held one is written with them.
    data.HoldWrite(DataAreaOffset(1) + 3 * bytes.size(), bytes.data(), static_cast<uint32_t>(bytes.size()));
    EXPECT_FALSE(data.HoldsBytes());
    table.Transaction = false;
    data.Close();
  }
}

}  // namespace
}  // namespace ostrel::testing
