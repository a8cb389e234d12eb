// A local session on a fresh folder with real table files, and a loader that
// writes records and their keys straight through an exclusive cursor, so the
// navigation tests need nothing but opening and the key operations.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "db/base/EngineErrors.h"
#include "db/engine/DataCursor.h"
#include "db/engine/DataDirectory.h"
#include "db/engine/DataSession.h"
#include "db/engine/DataTable.h"
#include "db/engine/EngineStartup.h"
#include "db/engine/StorageTableFiles.h"
#include "db/storage/DataFile.h"
#include "db/storage/FieldSizes.h"
#include "db/storage/IndexFile.h"
#include "db/storage/Record.h"
#include "platform/os/RetryPolicy.h"

namespace ostrel::navtest {

inline TEngineErrorCode CodeOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const EOstrelEngineError& e) {
    return e.ErrorCode;
  }
  return OSTREL_NONE;
}

inline TFieldDesc Field(const std::string& name, TFieldTypeCode type, uint8_t size = 0, uint8_t subType = 0) {
  TFieldDesc d;
  d.SetName(name);
  d.SetType(type);
  d.SetSubType(subType);
  d.SetSize(size);
  return d;
}

// Fields numbered and laid out in order; no primary index until one is set.
inline TTableDefinition Definition(std::vector<TFieldDesc> fields, uint16_t languageId = 0) {
  TTableDefinition definition;
  for (size_t i = 0; i < fields.size(); ++i) fields[i].SetFieldNumber(static_cast<uint16_t>(i + 1));
  LayoutFieldDescs(fields.data(), fields.size());
  definition.Fields = std::move(fields);
  definition.Indexes.emplace_back();
  definition.LanguageId = languageId;
  return definition;
}

// An index over field numbers, its key size by the key-size rule.
inline TIndexDesc IndexOn(const TTableDefinition& definition, const std::string& name,
                          std::vector<uint16_t> fields, bool unique, bool descending = false,
                          std::vector<bool> fieldDescending = {}) {
  TIndexDesc index;
  index.SetName(name);
  uint32_t keySize = 0;
  for (size_t i = 0; i < fields.size(); ++i) {
    index.SetFieldNumber(static_cast<int>(i), fields[i]);
    if (i < fieldDescending.size()) index.SetFieldDescending(static_cast<int>(i), fieldDescending[i]);
    keySize += static_cast<uint32_t>(GetFieldKeySize(definition.Fields[fields[i] - 1].Data())) + 1;
  }
  index.SetFieldCount(static_cast<uint8_t>(fields.size()));
  index.SetUnique(unique);
  index.SetDescending(descending);
  index.SetKeySize(static_cast<uint16_t>(keySize + (unique ? 0 : 4)));
  return index;
}

class NavigationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/ostrel-nav-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    folder_ = pattern;
    retry_ = std::make_unique<platform::os::TScopedLockRetryPolicy>(
        platform::os::TRetryPolicy{50, 1, [](uint32_t) {}});
    CreateDefaultSession();
    session_ = NewSession();
    dir_ = session_->OpenDataDir("Test", folder_);
  }
  void TearDown() override {
    session_.reset();
    FreeDefaultSession();
    StopEngine();
    std::filesystem::remove_all(folder_);
  }

  static std::unique_ptr<TDataSession> NewSession() {
    auto session = std::make_unique<TDataSession>();
    session->SetTableFilesFactory([](TDataTable& t) { return CreateStorageTableFiles(t); });
    session->SetLockSleep([](uint32_t) {});
    return session;
  }

  void CreateTable(const std::string& name, const TTableDefinition& definition) {
    TDataTable* table = nullptr;
    ASSERT_EQ(dir_->CreateTableObject(name, definition, false, false, table), 0);
    table->FlushBuffers(false, true, false, false, true);
    ASSERT_EQ(dir_->ReleaseTableObject(table, false, false, false), 0);
  }

  std::unique_ptr<TDataCursor> Open(const std::string& name, bool exclusive = false,
                                    TDataDirectory* dir = nullptr) {
    auto cursor = std::make_unique<TDataCursor>(dir != nullptr ? *dir : *dir_);
    cursor->SetTableName(name);
    cursor->SetExclusive(exclusive);
    cursor->OpenCursor();
    return cursor;
  }

  // Appends one record through `cursor` (which must hold the table
  // exclusively or its write lock): `fill` sets the fields of the image,
  // then the keys of every index are inserted. Returns the record number.
  static uint32_t Append(TDataCursor& cursor, const std::function<void(uint8_t* image)>& fill) {
    TDataFile& data = cursor.DataFileObject();
    TRecord* record = nullptr;
    EXPECT_TRUE(data.AllocateRecord(&cursor, record));
    record->InitImage(true);
    std::vector<uint8_t> image(record->GetImage(), record->GetImage() + record->RecordSize());
    fill(image.data());
    record->SetFieldData(image.data());
    const uint32_t number = record->RecordNumber();
    std::memcpy(image.data(), record->GetImage(), image.size());
    data.ReleaseRecord(record);
    const uint8_t previous = cursor.CurrentIndexNo();
    std::vector<uint8_t> key(kMaxKeySize);
    const uint8_t secondary = cursor.GetSecondaryIndexCount();
    for (int slot = 0; slot <= secondary; ++slot) {
      if (slot == 0 && cursor.NoPrimaryIndex()) continue;
      cursor.SelectIndexNo(static_cast<uint8_t>(slot));
      cursor.BuildKey(image.data(), key.data());
      cursor.InsertKey(key.data(), number);
    }
    // The deleted-records index keeps every slot's flag: the live set of
    // natural order is read from it.
    cursor.SelectIndexNo(kSysDeletedSlot);
    cursor.BuildKey(image.data(), key.data());
    cursor.InsertKey(key.data(), number);
    cursor.SelectIndexNo(previous);
    cursor.IncRecordCount();
    return number;
  }

  // Deletes record n and its keys through an exclusive cursor.
  static void Delete(TDataCursor& cursor, uint32_t n) {
    TDataFile& data = cursor.DataFileObject();
    TRecord* record = nullptr;
    EXPECT_TRUE(data.GetRecord(&cursor, n, false, false, true, record));
    std::vector<uint8_t> image(record->GetImage(), record->GetImage() + record->RecordSize());
    const uint8_t previous = cursor.CurrentIndexNo();
    std::vector<uint8_t> key(kMaxKeySize);
    const uint8_t secondary = cursor.GetSecondaryIndexCount();
    for (int slot = 0; slot <= secondary; ++slot) {
      if (slot == 0 && cursor.NoPrimaryIndex()) continue;
      cursor.SelectIndexNo(static_cast<uint8_t>(slot));
      cursor.BuildKey(image.data(), key.data());
      cursor.DeleteKey(key.data());
    }
    cursor.SelectIndexNo(kSysDeletedSlot);
    cursor.BuildKey(image.data(), key.data());
    cursor.DeleteKey(key.data());
    data.FreeRecord(record);
    std::memcpy(image.data(), record->GetImage(), image.size());
    cursor.BuildKey(image.data(), key.data());
    cursor.InsertKey(key.data(), n);
    cursor.SelectIndexNo(previous);
    data.ReleaseRecord(record);
    cursor.DecRecordCount();
  }

  static void Flush(TDataCursor& cursor) { cursor.FlushBuffers(true, false, true, true, false); }

  // Field writers of the image, by 1-based field position.
  static void PutInt(TDataCursor& cursor, uint8_t* image, uint16_t field, int32_t value) {
    cursor.SetTableFieldValue(field, image, false, reinterpret_cast<const uint8_t*>(&value));
  }
  static void PutText(TDataCursor& cursor, uint8_t* image, uint16_t field, const std::string& text) {
    uint8_t value[kValueBufferSize] = {};
    std::memcpy(value, text.data(), std::min(text.size(), kValueBufferSize - 1));
    cursor.SetTableFieldValue(field, image, false, value);
  }

  std::string folder_;
  std::unique_ptr<platform::os::TScopedLockRetryPolicy> retry_;
  std::unique_ptr<TDataSession> session_;
  TDataDirectory* dir_ = nullptr;
};

}  // namespace ostrel::navtest
