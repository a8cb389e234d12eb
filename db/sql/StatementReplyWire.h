// The items of the server's replies and questions to a statement run through
// it, read and checked in one place, so that the statement and the fuzzers
// read them alike. Every reader here raises the reader's error
// (OSTREL_UNCOMPRESS for a client's reader) for an item that is missing, of
// the wrong width or out of its range, and installs nothing.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "db/engine/wire/RemoteFrame.h"
#include "db/storage/DataHeader.h"

namespace ostrel {

// Server versions whose statement forms differ.
inline constexpr int64_t kStatementParamsWithExecute = 30900;
inline constexpr int64_t kStatementSelectAllFlag = 30600;
inline constexpr int64_t kStatementParamCountReported = 32800;

// What a statement of the text was (kind 13, and the prepare and execute
// replies): its kind (up to COMMIT), whether its result is live, a source
// cursor, and (servers of 30600 on) whether it selects every column.
struct TStatementStatusItems {
  uint8_t Kind = 0;
  bool Live = false;
  bool SourceCursor = false;
  bool SelectAll = false;
};
TStatementStatusItems ReadStatementStatusItems(TRemoteReader& reply, int64_t serverVersion);

// A prepare's reply: the status items, then (32800 on) the parameter count,
// never negative; nothing after.
struct TPrepareReplyItems {
  TStatementStatusItems Status;
  bool HasParamCount = false;
  uint32_t ParamCount = 0;
};
TPrepareReplyItems ReadPrepareReply(TRemoteReader& reply, int64_t serverVersion);

// The head of an execute's reply: the execution time (8 bytes), the rows
// affected and the status items of the statement that ran last. Only a
// SELECT is followed by its result cursor; anything else ends the reply.
struct TExecuteReplyHead {
  double ExecutionTime = 0;
  int32_t RowsAffected = 0;
  TStatementStatusItems Status;
};
TExecuteReplyHead ReadExecuteReplyHead(TRemoteReader& reply, int64_t serverVersion);

// The result cursor an execute lends: the database of a live result (a
// copied one lives in the server's result folder), the cursor's handle and
// table, and its flags; it must be a result set. Names are never empty.
struct TResultCursorItems {
  std::string Database;
  int32_t Handle = 0;
  std::string Table;
  bool Exclusive = false;
  bool InMemory = false;
  bool Temporary = false;
  bool SourceTable = false;
};
TResultCursorItems ReadResultCursorItems(TRemoteReader& reply, bool live);

// A result's field list: the count (1 to the most a cursor has), then each
// descriptor; only stored fields, each inside a record of `recordSize`.
std::vector<TFieldDesc> ReadResultFieldDescs(TRemoteReader& reply, uint32_t recordSize);

// The items of a statement callback (kinds 11 to 14): none for a password
// question; the percent and the abort flag of a progress report; the status
// items of a statement that ran; a note's 16-bit value. False for any other
// kind, with nothing read.
struct TStatementCallbackItems {
  uint16_t Percent = 0;
  uint8_t Abort = 0;
  TStatementStatusItems Status;
};
bool ReadStatementCallback(uint16_t kind, TRemoteReader& reply, int64_t serverVersion,
                           TStatementCallbackItems& items);

}  // namespace ostrel
