// TServerCursors: tables a client creates through one of its cursors.
#include <string>

#include "db/base/EngineErrors.h"
#include "db/engine/DataCursor.h"
#include "server/ServerCursors.h"

namespace ostrel::server {

void TServerCursors::CreateTable(int32_t handle, const std::string& tableName, bool inMemory, bool temporary,
                                 const TTableDefinition& definition) {
  TDataCursor& cursor = CursorOf(handle);
  if (cursor.IsOpen()) ReportEngineError(OSTREL_TABLEOPEN, {}, {}, cursor.GetDatabaseName(), tableName);
  // Names leave the folder nowhere: the directory refuses "..", absolute
  // paths and drive forms on its own.
  cursor.SetTableName(tableName);
  cursor.SetInMemory(inMemory);
  cursor.SetTemporary(temporary);
  // The files are new: nobody else can hold them.
  cursor.SetExclusive(true);
  cursor.CreateTable(definition);
}

}  // namespace ostrel::server
