// BLOB values of copied results: a whole value read from a source row (or a
// union member's result row) and written into a result record's blob, which
// the result table stores when the record is appended.
//
// A source value that does not open as a blob raises OSTREL_MEMOCORRUPT
// naming the source table; any other blob failure raises its own code naming
// the table. A result record whose blobs were opened but that is not
// appended must be given to DropResultBlobs, or its buffers stay open.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace ostrel {

class TDataCursor;

// Reads the value of blob field `field` (the table's numbering) of `record`
// (`recordSize` bytes) into `bytes` (resized to the value); false for a NULL
// or empty value. The record is not changed (the blob is opened on a copy).
bool ReadBlobValue(TDataCursor& source, uint16_t field, const uint8_t* record, size_t recordSize,
                   std::vector<uint8_t>& bytes, std::vector<uint8_t>& scratch);
// Opens the result field's blob on the record and writes `size` bytes into
// it; `size` 0 leaves the field NULL.
void WriteBlobValue(TDataCursor& result, uint16_t field, uint8_t* record, const uint8_t* bytes,
                    uint32_t size);
// Frees the blob buffers opened on a result record that is not appended.
void DropResultBlobs(TDataCursor& result, uint8_t* record);

}  // namespace ostrel
