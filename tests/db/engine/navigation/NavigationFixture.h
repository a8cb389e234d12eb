// A local session on a fresh folder with real table files, and a loader that
// writes records and their keys straight through an exclusive cursor, so the
// navigation tests need nothing but opening and the key operations.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "db/engine/cursor/DataCursor.h"
#include "db/storage/DataFile.h"
#include "db/storage/FieldSizes.h"
#include "db/storage/IndexFile.h"
#include "db/storage/Record.h"
#include "tests/db/engine/support/EngineTestSupport.h"

namespace ostrel::navtest {

using test::CodeOf;
using test::Definition;
using test::Field;

// An index over field numbers, its key size by the key-size rule.
inline TIndexDesc IndexOn(const TTableDefinition& definition, const std::string& name,
                          std::vector<uint16_t> fields, bool unique, bool descending = false,
                          std::vector<bool> fieldDescending = {}) {
  TIndexDesc index = test::IndexOn(name, fields, unique);
  uint32_t keySize = 0;
  for (size_t i = 0; i < fields.size(); ++i) {
    if (i < fieldDescending.size()) index.SetFieldDescending(static_cast<int>(i), fieldDescending[i]);
    keySize += static_cast<uint32_t>(GetFieldKeySize(definition.Fields[fields[i] - 1].Data())) + 1;
  }
  index.SetDescending(descending);
  index.SetKeySize(static_cast<uint16_t>(keySize + (unique ? 0 : 4)));
  return index;
}

class NavigationTest : public test::TStorageSessionTest {
 protected:
  NavigationTest() : TStorageSessionTest("ostrel-nav", 50, 1) {}

  // A session like the test's own, whose lock waits do not sleep.
  static std::unique_ptr<TDataSession> NewSession() {
    auto session = test::NewStorageSession();
    session->SetLockSleep([](uint32_t) {});
    return session;
  }
  std::unique_ptr<TDataSession> MainSession() override { return NewSession(); }

  std::unique_ptr<TDataCursor> Open(const std::string& name, bool exclusive = false,
                                    TDataDirectory* dir = nullptr) {
    return test::OpenCursor(dir != nullptr ? *dir : *dir_, name, exclusive);
  }
  // An exclusive cursor for filling a table straight into its files (a local
  // one beside the server in the remote runs).
  std::unique_ptr<TDataCursor> OpenForFill(const std::string& name) {
    return test::OpenCursor(SetupDir(), name, true);
  }

  // Builds the key of `image` in every index of the table (the primary one
  // when there is one, each secondary one, then the deleted-records index,
  // which keeps every slot's flag: the live set of natural order is read
  // from it) and hands it to `apply`. The cursor is left on the
  // deleted-records index.
  static void ForEachKey(TDataCursor& cursor, const std::vector<uint8_t>& image,
                         const std::function<void(const uint8_t* key)>& apply) {
    std::vector<uint8_t> key(kMaxKeySize);
    const uint8_t secondary = cursor.GetSecondaryIndexCount();
    for (int slot = 0; slot <= secondary; ++slot) {
      if (slot == 0 && cursor.NoPrimaryIndex()) continue;
      cursor.SelectIndexNo(static_cast<uint8_t>(slot));
      cursor.BuildKey(image.data(), key.data());
      apply(key.data());
    }
    cursor.SelectIndexNo(kSysDeletedSlot);
    cursor.BuildKey(image.data(), key.data());
    apply(key.data());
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
    ForEachKey(cursor, image, [&](const uint8_t* key) { cursor.InsertKey(key, number); });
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
    ForEachKey(cursor, image, [&](const uint8_t* key) { cursor.DeleteKey(key); });
    // The freed slot's flag goes back into the deleted-records index.
    data.FreeRecord(record);
    std::memcpy(image.data(), record->GetImage(), image.size());
    std::vector<uint8_t> key(kMaxKeySize);
    cursor.BuildKey(image.data(), key.data());
    cursor.InsertKey(key.data(), n);
    cursor.SelectIndexNo(previous);
    data.ReleaseRecord(record);
    cursor.DecRecordCount();
  }

  static void Flush(TDataCursor& cursor) {
    cursor.FlushBuffers(TFlushFlag::Force | TFlushFlag::DataHeader | TFlushFlag::IndexHeader);
  }

  // Field writers of the image, by 1-based field position.
  static void PutInt(TDataCursor& cursor, uint8_t* image, uint16_t field, int32_t value) {
    cursor.SetTableFieldValue(field, image, false, reinterpret_cast<const uint8_t*>(&value));
  }
  static void PutText(TDataCursor& cursor, uint8_t* image, uint16_t field, const std::string& text) {
    uint8_t value[kValueBufferSize] = {};
    std::memcpy(value, text.data(), std::min(text.size(), kValueBufferSize - 1));
    cursor.SetTableFieldValue(field, image, false, value);
  }
};

}  // namespace ostrel::navtest
