// A local session on a fresh folder whose tables use the real storage files,
// with helpers to create tables and fill their data files directly.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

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
#include "db/storage/IndexFile.h"
#include "db/storage/IndexPage.h"
#include "db/storage/Record.h"
#include "platform/os/RetryPolicy.h"

namespace ostrel::test {

inline TEngineErrorCode CodeOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const EOstrelEngineError& e) {
    return e.ErrorCode;
  }
  return OSTREL_NONE;
}

inline TFieldDesc Field(const std::string& name, TFieldTypeCode type, uint8_t size = 0) {
  TFieldDesc d;
  d.SetName(name);
  d.SetType(type);
  d.SetSize(size);
  return d;
}

// Fields numbered and laid out in order.
inline TTableDefinition Definition(std::vector<TFieldDesc> fields) {
  TTableDefinition definition;
  for (size_t i = 0; i < fields.size(); ++i) fields[i].SetFieldNumber(static_cast<uint16_t>(i + 1));
  LayoutFieldDescs(fields.data(), fields.size());
  definition.Fields = std::move(fields);
  definition.Indexes.emplace_back();  // no primary index
  return definition;
}

inline TIndexDesc IndexOn(const std::string& name, std::vector<uint16_t> fields, bool unique) {
  TIndexDesc index;
  index.SetName(name);
  for (size_t i = 0; i < fields.size(); ++i) index.SetFieldNumber(static_cast<int>(i), fields[i]);
  index.SetFieldCount(static_cast<uint8_t>(fields.size()));
  index.SetUnique(unique);
  return index;
}

// The usual table: ID integer (the primary key), Name string(20).
inline TTableDefinition NamesDefinition() {
  TTableDefinition definition = Definition({Field("ID", fldInteger), Field("Name", fldString, 20)});
  definition.Indexes[0] = IndexOn("", {1}, true);
  definition.Indexes[0].SetKeySize(5);
  return definition;
}

class CursorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/ostrel-cursor-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    folder_ = pattern;
    retry_ = std::make_unique<platform::os::TScopedLockRetryPolicy>(
        platform::os::TRetryPolicy{2, 0, [](uint32_t) {}});
    CreateDefaultSession();
    session_ = std::make_unique<TDataSession>();
    session_->SetTableFilesFactory([](TDataTable& t) { return CreateStorageTableFiles(t); });
    dir_ = session_->OpenDataDir("Test", folder_);
  }
  void TearDown() override {
    session_.reset();
    FreeDefaultSession();
    StopEngine();
    std::filesystem::remove_all(folder_);
  }

  void CreateTable(const std::string& name, const TTableDefinition& definition) {
    TDataTable* table = nullptr;
    ASSERT_EQ(dir_->CreateTableObject(name, definition, false, false, table), 0);
    table->FlushBuffers(false, true, false, false, true);
    ASSERT_EQ(dir_->ReleaseTableObject(table, false, false, false), 0);
  }

  std::unique_ptr<TDataCursor> Cursor(const std::string& name, bool exclusive = false) {
    auto cursor = std::make_unique<TDataCursor>(*dir_);
    cursor->SetTableName(name);
    cursor->SetExclusive(exclusive);
    return cursor;
  }

  // Appends records (ID = i, Name = "N<i>", i from 1) to the Names layout and
  // then deletes the given record numbers; the live count follows.
  void FillNames(const std::string& name, int count, const std::vector<uint32_t>& deleted,
                 const std::function<int32_t(int)>& id = nullptr) {
    auto cursor = Cursor(name, true);
    cursor->OpenCursor();
    TDataFile& data = cursor->DataFileObject();
    for (int i = 1; i <= count; ++i) {
      TRecord* record = nullptr;
      ASSERT_TRUE(data.AllocateRecord(cursor.get(), record));
      record->InitImage(true);
      std::vector<uint8_t> image(record->GetImage(), record->GetImage() + record->RecordSize());
      TFieldDesc idField, nameField;
      data.GetFieldDesc(1, idField);
      data.GetFieldDesc(2, nameField);
      image[idField.Offset()] = 1;
      StoreValue<int32_t>(&image[idField.Offset() + 1], id ? id(i) : i);
      const std::string text = "N" + std::to_string(i);
      image[nameField.Offset()] = 1;
      std::copy(text.begin(), text.end(), image.begin() + nameField.Offset() + 1);
      record->SetFieldData(image.data());
      data.ReleaseRecord(record);
      cursor->IncRecordCount();
    }
    for (uint32_t n : deleted) {
      TRecord* record = nullptr;
      ASSERT_TRUE(data.GetRecord(cursor.get(), n, false, false, true, record));
      data.FreeRecord(record);
      data.ReleaseRecord(record);
      cursor->DecRecordCount();
    }
    cursor->FlushBuffers(true, false, true, true, false);
    cursor->CloseCursor();
  }

  std::string Path(const std::string& file) const { return folder_ + "/" + file; }

  std::string folder_;
  std::unique_ptr<platform::os::TScopedLockRetryPolicy> retry_;
  std::unique_ptr<TDataSession> session_;
  TDataDirectory* dir_ = nullptr;
};

// The keys of the current index in leaf order, walking the leaf chain from
// the leftmost leaf; also checks every interior count against its subtree.
inline std::vector<std::vector<uint8_t>> LeafScan(TDataCursor& cursor) {
  std::vector<std::vector<uint8_t>> keys;
  TPage* root = nullptr;
  bool changed = false;
  if (!cursor.GetRootPage(root, changed)) return keys;
  std::function<uint32_t(TPage*)> count = [&](TPage* page) -> uint32_t {
    if (page->IsLeaf()) return page->KeyCount();
    uint32_t total = 0;
    for (uint32_t n = 1; n <= page->KeyCount(); ++n) {
      TPage* child = nullptr;
      EXPECT_TRUE(cursor.GetPage(page->GetEntryRef(n), child));
      const uint32_t below = count(child);
      EXPECT_EQ(page->GetEntryKeyCount(n), below) << "page " << page->PageNumber() << " entry " << n;
      EXPECT_EQ(0, std::memcmp(page->GetKey(n), child->GetKey(1), cursor.IndexKeySize()));
      cursor.ReleasePage(child);
      total += below;
    }
    return total;
  };
  const uint32_t total = count(root);
  TPage* page = root;
  while (!page->IsLeaf()) {
    TPage* child = nullptr;
    EXPECT_TRUE(cursor.GetPage(page->GetEntryRef(1), child));
    cursor.ReleasePage(page);
    page = child;
  }
  for (;;) {
    for (uint32_t n = 1; n <= page->KeyCount(); ++n) {
      keys.emplace_back(page->GetKey(n), page->GetKey(n) + cursor.IndexKeySize());
    }
    const uint32_t next = page->NextPage();
    cursor.ReleasePage(page);
    if (next == 0) break;
    EXPECT_TRUE(cursor.GetPage(next, page));
  }
  EXPECT_EQ(total, keys.size());
  return keys;
}

}  // namespace ostrel::test
