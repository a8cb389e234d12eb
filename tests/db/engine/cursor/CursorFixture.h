// A local session on a fresh folder whose tables use the real storage files,
// with helpers to create tables and fill their data files directly.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "db/engine/cursor/DataCursor.h"
#include "db/storage/DataFile.h"
#include "db/storage/IndexFile.h"
#include "db/storage/IndexPage.h"
#include "db/storage/Record.h"
#include "tests/db/engine/support/EngineTestSupport.h"

namespace ostrel::test {

// The usual table: ID integer (the primary key), Name string(20).
inline TTableDefinition NamesDefinition() {
  TTableDefinition definition = Definition({Field("ID", fldInteger), Field("Name", fldString, 20)});
  definition.Indexes[0] = IndexOn("", {1}, true);
  definition.Indexes[0].SetKeySize(5);
  return definition;
}

class CursorTest : public TStorageSessionTest {
 protected:
  CursorTest() : TStorageSessionTest("ostrel-cursor") {}

  std::unique_ptr<TDataCursor> Cursor(const std::string& name, bool exclusive = false) {
    return NewCursor(*dir_, name, exclusive);
  }

  // A new table of ID (the primary key), Name string(20) and Amount integer
  // under the language ("Plain" without one, "English" with), opened
  // exclusively.
  std::unique_ptr<TDataCursor> OpenNamesAndAmounts(uint16_t language) {
    const std::string table = language == 0 ? "Plain" : "English";
    TTableDefinition definition =
        Definition({Field("ID", fldInteger), Field("Name", fldString, 20), Field("Amount", fldInteger)}, language);
    definition.Indexes[0] = IndexOn("", {1}, true);
    definition.Indexes[0].SetKeySize(5);
    CreateTable(table, definition);
    auto cursor = Cursor(table, true);
    cursor->OpenCursor();
    return cursor;
  }

  // Appends records (ID = i, Name = "N<i>", i from 1) to the Names layout and
  // then deletes the given record numbers; the live count follows.
  void FillNames(const std::string& name, int count, const std::vector<uint32_t>& deleted,
                 const std::function<int32_t(int)>& id = nullptr) {
    auto cursor = NewCursor(SetupDir(), name, true);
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
      const std::string text = std::string("N").append(std::to_string(i));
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
    cursor->FlushBuffers(TFlushFlag::Force | TFlushFlag::DataHeader | TFlushFlag::IndexHeader);
    cursor->CloseCursor();
  }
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
