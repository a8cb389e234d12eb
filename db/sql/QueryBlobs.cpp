#include "db/sql/QueryBlobs.h"

#include <algorithm>

#include "db/base/EngineErrors.h"
#include "db/engine/cursor/DataCursor.h"

namespace ostrel {

namespace {

[[noreturn]] void RaiseBlobError(TDataCursor& cursor, uint16_t status) {
  const TEngineErrorCode code =
      status == OSTREL_NOTABLOB || status == OSTREL_INVALIDBLOBOFFSET || status == OSTREL_INVALIDBLOBHANDLE
          ? OSTREL_MEMOCORRUPT
          : static_cast<TEngineErrorCode>(status);
  cursor.RaiseError(code);
}

}  // namespace

bool ReadBlobValue(TDataCursor& source, uint16_t field, const uint8_t* record, size_t recordSize,
                   std::vector<uint8_t>& bytes, std::vector<uint8_t>& scratch) {
  bytes.clear();
  scratch.assign(std::max<size_t>(source.RecordSize(), recordSize), 0);
  std::copy(record, record + recordSize, scratch.begin());
  uint32_t length = 0;
  if (const uint16_t status = source.OpenBlob(field, scratch.data(), false, length, false, true, 1);
      status != 0)
    RaiseBlobError(source, status);
  uint16_t status = 0;
  if (length > 0) {
    bytes.resize(length);
    uint32_t count = 0;
    status = source.GetBlob(field, scratch.data(), true, count, length, bytes.data(), 0);
    bytes.resize(count);
  }
  const uint16_t freed = source.FreeBlob(field, scratch.data(), false, true);
  if (status != 0) RaiseBlobError(source, status);
  if (freed != 0) RaiseBlobError(source, freed);
  return !bytes.empty();
}

void WriteBlobValue(TDataCursor& result, uint16_t field, uint8_t* record, const uint8_t* bytes,
                    uint32_t size) {
  if (size == 0) return;
  uint32_t length = 0;
  if (const uint16_t status = result.OpenBlob(field, record, false, length, true, true, 2); status != 0)
    RaiseBlobError(result, status);
  if (const uint16_t status = result.PutBlob(field, record, true, 0, size, bytes); status != 0)
    RaiseBlobError(result, status);
}

void DropResultBlobs(TDataCursor& result, uint8_t* record) {
  result.FreeRecordBlobs(record);
}

}  // namespace ostrel
