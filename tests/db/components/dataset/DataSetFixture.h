// Datasets on engine tables in a fresh folder: a dataset subclass that opens
// its cursor itself, two sessions standing in for two workstations, and a
// small items table with a memo and a picture.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "db/components/OstrelBlobStream.h"
#include "db/components/OstrelDataSet.h"
#include "db/storage/FieldSizes.h"
#include "platform/data/Fields.h"
#include "tests/db/engine/support/EngineTestSupport.h"

namespace ostrel::test {

using platform::data::TField;

// A dataset that opens a cursor on one table of a directory.
class TTestDataSet : public TOstrelDataSet {
 public:
  TTestDataSet(TDataDirectory& dir, std::string table, std::string index = {})
      : dir_(dir), table_(std::move(table)), index_(std::move(index)) {}
  ~TTestDataSet() override { CloseForDestruction(); }

  // Runs on the opened cursor before the dataset reads it (e.g. to replace
  // its field list).
  std::function<void(TDataCursor&)> OnCursor;
  bool Exclusive = false;

  void UseBuffers(int count) { SetBufferCount(count); }
  using TOstrelDataSet::GetRecord;
  uint8_t* Active() { return ActiveBuffer(); }

 protected:
  TDataCursor* CreateEngineCursor() override {
    auto cursor = NewCursor(dir_, table_, Exclusive);
    cursor->OpenCursor();
    if (!index_.empty()) cursor->SetIndexName(index_);
    if (OnCursor) OnCursor(*cursor);
    return cursor.release();
  }

 private:
  TDataDirectory& dir_;
  std::string table_;
  std::string index_;
};

// Items: ID integer (primary), Name string(20) (index ByName), Score
// integer, Memo (memo), Pic (graphic).
enum ItemField : uint16_t { fID = 1, fName, fScore, fMemo, fPic };

inline TTableDefinition ItemsDefinition() {
  std::vector<TFieldDesc> fields = {Field("ID", fldInteger), Field("Name", fldString, 20),
                                    Field("Score", fldInteger), Field("Memo", fldBlob, 0, fsubMemo),
                                    Field("Pic", fldBlob, 0, fsubGraphic)};
  NumberFields(fields);
  TTableDefinition definition;
  definition.Fields = fields;
  definition.Indexes.push_back(IndexOn("", {fID}, true, 5));
  definition.Indexes.push_back(IndexOn("ByName", {fName}, false, 22 + 4));
  return definition;
}

inline std::string FileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// One workstation: a session on the shared folder, strict change detection
// and short lock waits.
struct TStation {
  explicit TStation(const std::string& folder, TLockProtocol protocol = lpPessimistic) {
    UseStorageFiles(session);
    session.SetStrictChangeDetection(true);
    session.SetLockRetryCount(2);
    session.SetLockWaitTime(1);
    session.SetLockSleep([](uint32_t) {});
    session.SetLockProtocol(protocol);
    dir = session.OpenDataDir("Test", folder);
  }
  TDataSession session;
  TDataDirectory* dir = nullptr;
};

class DataSetTest : public TEngineTest {
 protected:
  DataSetTest() : TEngineTest("ostrel-dataset") {}

  void SetUp() override {
    TEngineTest::SetUp();
    if (HasFatalFailure()) return;
    a_ = std::make_unique<TStation>(folder_);
    CreateFlushedTable(*a_->dir, "Items", ItemsDefinition());
  }
  void TearDown() override {
    datasets_.clear();
    b_.reset();
    a_.reset();
    TEngineTest::TearDown();
  }

  TStation& B(TLockProtocol protocol = lpPessimistic) {
    if (!b_) b_ = std::make_unique<TStation>(folder_, protocol);
    return *b_;
  }

  // Appends items 1..n ("Name<i>", score i * 10; memo "memo <i>" for every
  // third) through a cursor of station A.
  void Fill(int n, const std::string& table = "Items") {
    auto c = OpenCursor(*a_->dir, table, false);
    std::vector<uint8_t> record(c->GetRecordSize());
    for (int i = 1; i <= n; ++i) {
      c->InitRecord(record.data());
      uint8_t value[kValueBufferSize] = {};
      StoreValue<int32_t>(value, i);
      c->SetTableFieldValue(fID, record.data(), false, value);
      std::memset(value, 0, sizeof value);
      const std::string name = "Name" + std::to_string(1000 + (i * 7919) % 1000);
      std::memcpy(value, name.data(), name.size());
      c->SetTableFieldValue(fName, record.data(), false, value);
      StoreValue<int32_t>(value, i * 10);
      c->SetTableFieldValue(fScore, record.data(), false, value);
      if (i % 3 == 0) {
        const std::string memo = "memo " + std::to_string(i);
        uint32_t size = 0;
        ASSERT_EQ(c->OpenBlob(fMemo, record.data(), false, size, true, true, 2), 0);
        ASSERT_EQ(c->PutBlob(fMemo, record.data(), true, 0, static_cast<uint32_t>(memo.size()),
                             reinterpret_cast<const uint8_t*>(memo.data())),
                  0);
      }
      c->AppendRecord(record.data(), true);
      c->FreeRecordBlobs(record.data());
    }
    c->CloseCursor();
  }

  TTestDataSet& Items(TStation& station, const std::string& index = {}) {
    datasets_.push_back(std::make_unique<TTestDataSet>(*station.dir, "Items", index));
    return *datasets_.back();
  }
  TTestDataSet& Items(const std::string& index = {}) { return Items(*a_, index); }

  static int Id(TTestDataSet& ds) { return ds.FieldByName("ID")->AsInteger(); }
  static std::string Memo(TTestDataSet& ds) { return ds.FieldByName("Memo")->AsString(); }

  // IDs in the order Next visits them from First.
  static std::vector<int> Scan(TTestDataSet& ds) {
    std::vector<int> ids;
    ds.First();
    while (!ds.Eof()) {
      ids.push_back(Id(ds));
      ds.Next();
    }
    return ids;
  }

  std::unique_ptr<TStation> a_;
  std::unique_ptr<TStation> b_;
  std::vector<std::unique_ptr<TTestDataSet>> datasets_;
};

}  // namespace ostrel::test
