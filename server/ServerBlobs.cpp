// TServerCursors: blob values of a client's cursors. The server's cursor
// keeps a buffer per blob the client opened; the client knows it by the
// negated handle that stands in the record for it, and sends the changed
// values back inside the append or modify that writes them.
#include "server/ServerBlobs.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <string>

#include "db/base/EngineErrors.h"
#include "db/engine/cursor/CursorReadScope.h"
#include "db/engine/cursor/DataCursor.h"
#include "db/engine/wire/RemoteProtocol.h"
#include "db/storage/BlobBuffer.h"
#include "db/storage/DataHeader.h"
#include "db/storage/Record.h"
#include "server/ServerCursors.h"

namespace ostrel::server {
namespace {

constexpr uint16_t kReferenceAt = 1;  // after the field's presence byte
constexpr int kRecordReadTries = 8;

[[noreturn]] void RefuseBlob(const std::string& text) {
  ReportEngineError(OSTREL_REMOTEINVREQUEST, {.Text = text});
}

int32_t RawReference(const uint8_t* record, const TFieldDesc& desc) {
  int32_t reference = 0;
  std::memcpy(&reference, record + desc.Offset() + kReferenceAt, sizeof reference);
  return reference;
}

// The blob field `field` (the cursor's numbering, or the table's); false
// when it is none (the engine then answers OSTREL_NOTABLOB).
bool BlobDesc(TDataCursor& cursor, uint16_t field, bool tableNumbering, TFieldDesc& desc) {
  if (tableNumbering) {
    if (!cursor.GetTableFieldDescAt(field, desc)) return false;
  } else {
    if (field < 1 || field > cursor.CursorFieldCount()) return false;
    desc = cursor.GetFieldDesc(field);
  }
  return desc.Type() == fldBlob;
}

// A stored value may be opened only as the record that holds it names it:
// the reference and revision the client sent must be those of the stored
// record the buffer names (a new record names none and has no value).
void CheckStoredReference(TDataCursor& cursor, const std::vector<uint8_t>& record, const TFieldDesc& desc) {
  const int32_t reference = RawReference(record.data(), desc);
  if (reference <= 0) return;  // empty, or a handle the engine checks
  uint32_t owner = 0;
  std::memcpy(&owner, record.data() + TRecordImage::kLink, sizeof owner);
  TLockedReadScope scope(cursor);
  if (owner == 0 || owner > cursor.GetRecordSlotCount()) RefuseBlob("a blob reference names no record");
  TRecord* stored = nullptr;
  for (int i = 0; i < kRecordReadTries && !cursor.GetRecord(owner, stored); ++i) {
  }
  if (stored == nullptr) RefuseBlob("the record could not be read");
  const bool same = stored->GetImage()[TRecordImage::kDeletedFlag] == 0 &&
                    std::memcmp(stored->GetImage() + desc.Offset() + kReferenceAt,
                                record.data() + desc.Offset() + kReferenceAt, 8) == 0;
  cursor.ReleaseRecord(stored);
  // A copy read before another user rewrote or deleted the record: the
  // same answer a local open gives when the chain's revision differs.
  if (!same)
    ReportEngineError(OSTREL_KEYORRECDELETED,
                      {.Database = cursor.GetDatabaseName(), .Table = cursor.TableName()});
}

}  // namespace

bool IsRecordsOpenBlob(TDataCursor& cursor, int32_t reference, int32_t storedReference, uint32_t owner) {
  if (reference >= 0) return false;
  const TBlobBuffer* buffer = cursor.FindOpenBlob(reference);
  return buffer != nullptr && buffer->OwnerRecord == owner &&
         buffer->FirstBlock == static_cast<uint32_t>(storedReference < 0 ? 0 : storedReference);
}

namespace {

void CheckRecordSize(TDataCursor& cursor, const std::vector<uint8_t>& record) {
  if (record.size() != cursor.RecordSize()) RefuseBlob("the record does not fit the cursor");
}

// Opens the field's value on the server's cursor for the client's record;
// `buffer` gets the record with the server's handle in the field.
uint16_t OpenOnCursor(TDataCursor& cursor, uint16_t field, const std::vector<uint8_t>& record, uint8_t mode,
                      bool tableNumbering, bool withRecord, std::vector<uint8_t>& buffer, TFieldDesc& desc) {
  CheckRecordSize(cursor, record);
  if (BlobDesc(cursor, field, tableNumbering, desc)) CheckStoredReference(cursor, record, desc);
  buffer = record;
  uint32_t size = 0;
  return cursor.OpenBlob(field, buffer.data(), false, size, withRecord, tableNumbering, mode);
}

}  // namespace

void TServerCursors::OpenBlob(int32_t handle, uint16_t field, const std::vector<uint8_t>& record, uint8_t mode,
                              bool tableNumbering, bool withRecord, TRemoteWriter& reply) {
  TDataCursor& cursor = OpenCursorOf(handle);
  std::vector<uint8_t> buffer;
  TFieldDesc desc;
  const uint16_t status = OpenOnCursor(cursor, field, record, mode, tableNumbering, withRecord, buffer, desc);
  reply.AddUInt16(status);
  if (status != OSTREL_NONE) return;
  const TBlobBuffer* value = cursor.FindOpenBlob(RawReference(buffer.data(), desc));
  if (value == nullptr) RefuseBlob("the blob did not open");
  reply.AddItem(buffer.data(), buffer.size());
  reply.AddInt32(static_cast<int32_t>(value->Size()));
  if (value->Size() != 0) reply.AddItem(value->GetData(), value->Size());
}

void TServerCursors::FreeBlob(int32_t handle, uint16_t field, const std::vector<uint8_t>& record,
                              bool tableNumbering, bool withRecord, bool recordBack, TRemoteWriter& reply) {
  TDataCursor& cursor = OpenCursorOf(handle);
  CheckRecordSize(cursor, record);
  std::vector<uint8_t> buffer = record;
  reply.AddUInt16(cursor.FreeBlob(field, buffer.data(), withRecord, tableNumbering));
  if (recordBack) reply.AddItem(buffer.data(), buffer.size());
}

void TServerCursors::OpenServerBlob(int32_t handle, const std::vector<uint8_t>& key, bool bof, bool eof,
                                    uint16_t field, const std::vector<uint8_t>& record, uint8_t mode,
                                    bool tableNumbering, bool withRecord, TRemoteWriter& reply) {
  TDataCursor& cursor = At(handle, key, bof, eof);
  std::vector<uint8_t> buffer;
  TFieldDesc desc;
  reply.AddUInt16(OpenOnCursor(cursor, field, record, mode, tableNumbering, withRecord, buffer, desc));
  reply.AddItem(buffer.data(), buffer.size());
  WriteCursorState(Find(handle), reply, nullptr);
}

void TServerCursors::ServerBlobCall(uint16_t code, int32_t handle, uint16_t field,
                                    const std::vector<uint8_t>& record, bool tableNumbering, uint32_t offset,
                                    uint32_t length, const std::vector<uint8_t>& bytes, TRemoteWriter& reply) {
  TDataCursor& cursor = OpenCursorOf(handle);
  CheckRecordSize(cursor, record);
  std::vector<uint8_t> buffer = record;
  uint32_t size = 0;
  // A few bytes of request must not make the server hold a value larger
  // than any frame could carry back.
  const uint64_t end = code == REQUEST_PUTBLOB ? uint64_t{offset} + length : length;
  if ((code == REQUEST_PUTBLOB || code == REQUEST_TRUNCATEBLOB) && end > kRemoteFrameCap / 2) {
    reply.AddUInt16(OSTREL_BLOBLIMIT);
    reply.AddItem(buffer.data(), buffer.size());
    return;
  }
  switch (code) {
    case REQUEST_GETBLOB: {
      // Room for what the value holds past the offset, however many bytes
      // were asked for.
      uint16_t status = cursor.GetBlobSize(field, buffer.data(), tableNumbering, size);
      std::vector<uint8_t> out(status == OSTREL_NONE && offset < size ? std::min(length, size - offset) : 0);
      uint32_t count = 0;
      if (status == OSTREL_NONE) status = cursor.GetBlob(field, buffer.data(), tableNumbering, count, length,
                                                         out.data(), offset);
      if (count > out.size()) RefuseBlob("the blob read overran");
      reply.AddUInt16(status);
      reply.AddInt32(static_cast<int32_t>(count));
      reply.AddItem(out.data(), count);
      return;
    }
    case REQUEST_PUTBLOB:
      reply.AddUInt16(cursor.PutBlob(field, buffer.data(), tableNumbering, offset, length, bytes.data()));
      reply.AddItem(buffer.data(), buffer.size());
      return;
    case REQUEST_TRUNCATEBLOB:
      reply.AddUInt16(cursor.TruncateBlob(field, buffer.data(), tableNumbering, length));
      reply.AddItem(buffer.data(), buffer.size());
      return;
    default:
      reply.AddUInt16(cursor.GetBlobSize(field, buffer.data(), tableNumbering, size));
      reply.AddInt32(static_cast<int32_t>(size));
      return;
  }
}

void TServerCursors::FreeAllBlobs(int32_t handle, bool all) {
  OpenCursorOf(handle).FreeAllBlobs(all, true);
}

void TServerCursors::ApplyBlobValues(TDataCursor& cursor, const std::vector<TServerRequest::TBlobValue>& values,
                                     uint32_t owner) {
  std::vector<TBlobBuffer*> targets;
  for (const TServerRequest::TBlobValue& v : values) {
    if (v.Handle == 0 || v.Handle > static_cast<uint32_t>(INT32_MAX)) RefuseBlob("a blob value names no blob");
    TBlobBuffer* buffer = cursor.FindOpenBlob(-static_cast<int32_t>(v.Handle));
    if (buffer == nullptr) RefuseBlob("a blob value names no open blob of the cursor");
    if (buffer->OwnerRecord != owner) RefuseBlob("a blob value belongs to another record");
    targets.push_back(buffer);
  }
  for (const TBlobBuffer* buffer : cursor.OpenBlobs()) {
    if (buffer->Modified && buffer->OwnerRecord != owner) RefuseBlob("a changed blob belongs to another record");
  }
  for (size_t i = 0; i < values.size(); ++i) {
    TBlobBuffer& buffer = *targets[i];
    const std::vector<uint8_t>& bytes = values[i].Bytes;
    buffer.SetSize(static_cast<uint32_t>(bytes.size()));
    if (!bytes.empty()) std::memcpy(buffer.GetData(), bytes.data(), bytes.size());
    buffer.Modified = true;
    buffer.RemoteFlag = values[i].WithRecord ? 1 : 0;
  }
}

}  // namespace ostrel::server
