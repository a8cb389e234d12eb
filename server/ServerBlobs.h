// The server's rules for blob references a client sends in a record.
#pragma once

#include <cstdint>

namespace ostrel {
class TDataCursor;
}

namespace ostrel::server {

// Whether `reference`, a negative number in a blob field of a record the
// client sends, names one of the cursor's open blob buffers that belongs to
// that record: opened for record `owner` (0: a new record) on the chain the
// stored record names (`storedReference`, 0 for none). Anything else could
// make a record share another record's blocks.
bool IsRecordsOpenBlob(TDataCursor& cursor, int32_t reference, int32_t storedReference, uint32_t owner);

}  // namespace ostrel::server
