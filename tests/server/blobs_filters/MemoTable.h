// The small table the blob and filter request tests stand on.
#pragma once

#include <string>
#include <vector>

#include "db/engine/cursor/DataCursor.h"
#include "db/engine/tables/DataDirectory.h"
#include "db/engine/tables/DataSession.h"
#include "tests/db/engine/support/EngineTestSupport.h"

namespace ostrel::test {

// Table T in `folder` (ID integer, primary; Notes memo) with records 1 and
// 2, each with the memo "memo!".
struct TMemoTable {
  // The two records as stored, in key order.
  std::vector<uint8_t> Records[2];
  // Where a record holds the memo's reference (after its presence byte).
  size_t NotesAt = 0;
};

inline TMemoTable MakeMemoTable(const std::string& folder) {
  TMemoTable table;
  TDataSession session;
  TDataDirectory* directory = session.OpenDataDir("Here", folder);
  {
    TDataCursor cursor(*directory);
    cursor.SetTableName("T");
    cursor.SetExclusive(true);
    TTableDefinition definition = Definition({Field("ID", fldInteger), Field("Notes", fldBlob, 0, fsubMemo)});
    definition.Indexes[0] = IndexOn("", {1}, true);
    cursor.CreateTable(definition);
    cursor.OpenCursor();
    table.NotesAt = cursor.GetFieldDesc(2).Offset() + 1u;
    for (int32_t id : {1, 2}) {
      std::vector<uint8_t> record(cursor.RecordSize());
      cursor.ClearRecordBuffer(record.data());
      cursor.SetFieldValue(1, record.data(), false, false, reinterpret_cast<const uint8_t*>(&id));
      uint32_t size = 0;
      EXPECT_EQ(cursor.OpenBlob(2, record.data(), false, size, true, false, 1), 0);
      EXPECT_EQ(cursor.PutBlob(2, record.data(), false, 0, 5, reinterpret_cast<const uint8_t*>("memo!")), 0);
      cursor.AppendRecord(record.data(), false);
    }
    cursor.SetToBegin();
    for (std::vector<uint8_t>& record : table.Records) {
      record.resize(cursor.RecordSize());
      EXPECT_EQ(cursor.GetNextRecord(record.data()), 0);
    }
    cursor.CloseCursor();
  }
  session.CloseDataDir(directory);
  return table;
}

}  // namespace ostrel::test
