/*
 * Moves whole BLOB values between source and result records through the cursor's blob calls.
 * Reading works on a zero-filled copy of the record and grows the caller's buffer only as needed;
 * writing opens the result field's blob and puts the bytes in one call. Failing statuses become
 * engine errors raised through the cursor.
 */
#include "db/sql/QueryBlobs.h"

#include <algorithm>

#include "db/base/EngineErrors.h"
#include "db/engine/cursor/DataCursor.h"

namespace ostrel {

namespace {

[[noreturn]] void RaiseBlobError(TDataCursor& cursor, uint16_t status) {
  // The three statuses that mean the value is not a usable blob become OSTREL_MEMOCORRUPT; any
  // other status is raised as its own code.
  const TEngineErrorCode code =
      status == OSTREL_NOTABLOB || status == OSTREL_INVALIDBLOBOFFSET || status == OSTREL_INVALIDBLOBHANDLE
          ? OSTREL_MEMOCORRUPT
          : static_cast<TEngineErrorCode>(status);
  cursor.RaiseError(code);
}

}  // namespace

bool ReadBlobValue(TDataCursor& source, uint16_t field, const uint8_t* record, size_t recordSize,
                   std::vector<uint8_t>& bytes, std::vector<uint8_t>& scratch) {
  // The copy is as large as the cursor's record or the given record, whichever is larger, with any
  // extra bytes zero.
  scratch.assign(std::max<size_t>(source.RecordSize(), recordSize), 0);
  std::copy(record, record + recordSize, scratch.begin());
  // The value goes from the blob file into `bytes` once; only bytes beyond
  // what `bytes` held before are cleared first.
  const auto reserve = [](void* context, uint32_t n) -> uint8_t* {
    auto& value = *static_cast<std::vector<uint8_t>*>(context);
    // The buffer only grows here; it is cut to the read length afterwards.
    if (value.size() < n) value.resize(n);
    return value.data();
  };
  uint32_t length = 0;
  if (const uint16_t status = source.ReadBlobValue(field, scratch.data(), true, reserve, &bytes, length); status != 0)
    RaiseBlobError(source, status);
  // The length read decides the final size, so a NULL or empty value leaves `bytes` empty.
  bytes.resize(length);
  return !bytes.empty();
}

void WriteBlobValue(TDataCursor& result, uint16_t field, uint8_t* record, const uint8_t* bytes,
                    uint32_t size) {
  // Nothing is opened for size 0, so the field stays NULL.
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
