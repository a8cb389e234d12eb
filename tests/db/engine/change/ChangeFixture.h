// Tables on real storage files in a fresh folder, two sessions standing in
// for two workstations, and small record helpers.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "db/engine/cursor/DataCursor.h"
#include "db/engine/tables/FullTextIndex.h"
#include "db/engine/tables/StorageTableFiles.h"
#include "db/storage/FieldSizes.h"
#include "tests/db/engine/support/EngineTestSupport.h"

namespace ostrel::test {

// Items: ID integer (primary), Name string(20) required and unique (ByName),
// Score integer 1..100, Note string(40) defaulting to "fresh note", Memo
// (a memo blob), Made date defaulting to today; Note and Memo are
// text-indexed. Kind string(10) has a non-unique index (ByKind).
enum ItemField : uint16_t { fID = 1, fName, fScore, fNote, fMemo, fMade, fKind };

inline TTableDefinition ItemsDefinition() {
  std::vector<TFieldDesc> fields = {Field("ID", fldInteger),     Field("Name", fldString, 20),
                                    Field("Score", fldInteger),  Field("Note", fldString, 40),
                                    Field("Memo", fldBlob),      Field("Made", fldDate),
                                    Field("Kind", fldString, 10)};
  fields[fName - 1].SetRequired(true);
  fields[fScore - 1].SetMinValue("1");
  fields[fScore - 1].SetMaxValue("100");
  fields[fNote - 1].SetDefaultValue("fresh note");
  fields[fMemo - 1].SetSubType(fsubMemo);
  fields[fMade - 1].SetDefaultValue("Current_Date");
  NumberFields(fields);
  TTableDefinition definition;
  definition.Fields = fields;
  definition.Indexes.push_back(IndexOn("", {fID}, true, 5));
  definition.Indexes.push_back(IndexOn("ByName", {fName}, true, 22));
  definition.Indexes.push_back(IndexOn("ByKind", {fKind}, false, 12 + 4));
  definition.TextIndex = IndexOn(kSysTextName, {fNote, fMemo}, false, kFullTextKeySize);
  definition.TextIndex.SetCompression(TKeyCompression::Full);
  return definition;
}

inline std::string FileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// One workstation: a session on the shared folder.
struct TStation {
  // A `second` station stays local in a mixed run.
  explicit TStation(const std::string& folder, bool second = false) {
    UseStorageFiles(session);
    // Every read looks for the other station's writes (a cache hit alone
    // would not).
    session.SetStrictChangeDetection(true);
    session.SetLockRetryCount(3);
    session.SetLockWaitTime(7);
    session.SetLockSleep([this](uint32_t ms) { waits.push_back(ms); });
    dir = OpenTestFolder(session, "Test", folder, second);
  }
  std::unique_ptr<TDataCursor> Open(const std::string& table, bool exclusive = false) {
    return OpenCursor(*dir, table, exclusive);
  }
  TDataSession session;
  TDataDirectory* dir = nullptr;
  std::vector<uint32_t> waits;
};

class ChangeTest : public TEngineTest {
 protected:
  ChangeTest() : TEngineTest("ostrel-change") {}

  void SetUp() override {
    TEngineTest::SetUp();
    if (HasFatalFailure()) return;
    a_ = std::make_unique<TStation>(folder_);
  }
  void TearDown() override {
    b_.reset();
    a_.reset();
    setup_.reset();
    TEngineTest::TearDown();
  }
  TStation& B() {
    if (!b_) b_ = std::make_unique<TStation>(folder_, true);
    return *b_;
  }

  void CreateTable(const std::string& name, const TTableDefinition& definition) {
    CreateFlushedTable(SetupDir(), name, definition);
  }
  // Where tables are made and their files read directly: station A's folder
  // in a local run, a local session's beside the server in a remote one.
  TDataDirectory& SetupDir() {
    if (!RemoteRun()) return *a_->dir;
    if (!setup_) {
      setup_ = NewStorageSession();
      setup_->SetStrictChangeDetection(true);
      setupDir_ = setup_->OpenDataDir("Setup", folder_);
    }
    return *setupDir_;
  }

  // The storage files of a local cursor's table.
  static TStorageTableFiles& FilesOf(TDataCursor& c) {
    return dynamic_cast<TStorageTableFiles&>(c.SharedTable().Files());
  }

  // A new record buffer (defaults applied) with the values given; a Score
  // or Kind left out stays null.
  static std::vector<uint8_t> Item(TDataCursor& c, int32_t id, const std::string& name,
                                   std::optional<int32_t> score = 50, const std::string& kind = "") {
    std::vector<uint8_t> buffer(c.GetRecordSize());
    c.InitRecord(buffer.data());
    SetInt(c, buffer, fID, id);
    SetText(c, buffer, fName, name);
    if (score) SetInt(c, buffer, fScore, *score);
    if (!kind.empty()) SetText(c, buffer, fKind, kind);
    return buffer;
  }
  static void SetInt(TDataCursor& c, std::vector<uint8_t>& buffer, uint16_t field, int32_t v) {
    uint8_t value[kValueBufferSize] = {};
    StoreValue<int32_t>(value, v);
    c.SetTableFieldValue(field, buffer.data(), false, value);
  }
  static void SetText(TDataCursor& c, std::vector<uint8_t>& buffer, uint16_t field, const std::string& text) {
    uint8_t value[kValueBufferSize] = {};
    std::memcpy(value, text.data(), text.size());
    c.SetTableFieldValue(field, buffer.data(), false, value);
  }
  static std::string Text(TDataCursor& c, const uint8_t* record, uint16_t field) {
    uint8_t value[kValueBufferSize] = {};
    bool isNull = false;
    c.GetTableFieldValue(field, record, isNull, value);
    return isNull ? "<null>" : reinterpret_cast<const char*>(value);
  }
  static int32_t Int(TDataCursor& c, const uint8_t* record, uint16_t field) {
    uint8_t value[kValueBufferSize] = {};
    bool isNull = false;
    c.GetTableFieldValue(field, record, isNull, value);
    return isNull ? INT32_MIN : LoadValue<int32_t>(value);
  }
  // Opens the memo of `record` (the Items table's, or the blob field
  // numbered `field`), writes the text, frees nothing: the record operation
  // writes it back.
  static void PutMemo(TDataCursor& c, std::vector<uint8_t>& record, const std::string& text,
                      uint16_t field = fMemo) {
    uint32_t size = 0;
    ASSERT_EQ(c.OpenBlob(field, record.data(), false, size, true, true, 2), 0);
    ASSERT_EQ(c.TruncateBlob(field, record.data(), true, 0), 0);
    ASSERT_EQ(c.PutBlob(field, record.data(), true, 0, static_cast<uint32_t>(text.size()),
                        reinterpret_cast<const uint8_t*>(text.data())),
              0);
  }
  // The stored memo of a record image (empty for a null memo).
  static std::string ReadMemo(TDataCursor& c, const std::vector<uint8_t>& image, uint16_t field = fMemo) {
    std::vector<uint8_t> copy = image;
    uint32_t size = 0;
    EXPECT_EQ(c.OpenBlob(field, copy.data(), false, size, false, true, 1), 0);
    std::string text(size, '\0');
    uint32_t count = 0;
    EXPECT_EQ(c.GetBlob(field, copy.data(), true, count, size, reinterpret_cast<uint8_t*>(text.data()), 0),
              0);
    EXPECT_EQ(c.FreeBlob(field, copy.data(), false, true), 0);
    return text;
  }
  // Live records by record number, read from the data file's slots (of a
  // local cursor on the same table when `c` is remote).
  std::map<uint32_t, std::vector<uint8_t>> LiveRecords(TDataCursor& c) {
    std::unique_ptr<TDataCursor> local;
    if (c.Remote() != nullptr) local = OpenCursor(SetupDir(), c.TableName(), false);
    std::map<uint32_t, std::vector<uint8_t>> result;
    ForEachLiveRecord(local ? *local : c, [&](uint32_t n, const TRecord& record) {
      result[n].assign(record.GetImage(), record.GetImage() + record.RecordSize());
    });
    return result;
  }
  // Positions the cursor on record number n (natural order). A remote
  // cursor cannot go to a slot; it takes the n-th record by ID, the same
  // record while records were appended in ID order and none deleted.
  static std::vector<uint8_t> Goto(TDataCursor& c, uint32_t n) {
    if (c.Remote() != nullptr) {
      c.SetIndexName("");
      EXPECT_TRUE(c.SetToRecNo(static_cast<int32_t>(n)));
    } else {
      c.SetIndexNo(kNaturalOrder);
      c.SetToRecordNumber(static_cast<int32_t>(n));
    }
    std::vector<uint8_t> buffer(c.GetRecordSize());
    EXPECT_EQ(c.GetCurRecord(buffer.data(), false), 0);
    return buffer;
  }
  bool HasTextKey(TDataCursor& c, uint16_t field, const std::string& word, int32_t autoInc) {
    const uint8_t previous = c.CurrentIndexNo();
    c.SelectIndexNo(kFullTextIndexSlot);
    uint8_t key[kMaxKeySize] = {};
    BuildFullTextKey(field, word, autoInc, 0, 0, key);
    const bool found = c.KeyExists(key);
    c.SelectIndexNo(previous);
    return found;
  }

  std::unique_ptr<TStation> a_;
  std::unique_ptr<TStation> b_;

 private:
  std::unique_ptr<TDataSession> setup_;
  TDataDirectory* setupDir_ = nullptr;
};

}  // namespace ostrel::test
