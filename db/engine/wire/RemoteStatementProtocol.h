// The requests and callback kinds of SQL statements run through the server,
// shared by the client's statement and the server's handlers.
#pragma once

#include <cstdint>

namespace ostrel {

enum TRemoteStatementRequest : uint16_t {
  REQUEST_CREATESTMT = 76,
  REQUEST_PREPARESTMT = 77,
  REQUEST_SETSTMTPARAMS = 78,
  REQUEST_EXECUTESTMT = 79,
  REQUEST_FREESTMT = 80,
};

// Callbacks a statement's request may meet before its final reply.
enum TStatementCallbackKind : uint16_t {
  cbStatementPassword = 11,  // answered with 1 byte: a password was added
  cbStatementProgress = 12,  // percent (16-bit), abort flag (1); answered with the flag
  cbStatementStatus = 13,    // a statement of the text ran: kind, live, source cursor, select-all
  cbStatementNote = 14,      // one 16-bit item, ignored
};

// The database name a result table is read from on the client.
inline constexpr const char* kRemoteQueryDirectory = "Remote_Query";

}  // namespace ostrel
