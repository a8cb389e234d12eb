// TRemoteCursor: blob values of a remote cursor. The cursor works on its own
// copies as a local one does; an open asks the server for the value (the
// server opens its own buffer and names it by a handle), and changed values
// travel to the server inside the append and modify requests, where the
// server's record change writes them back. A server before 31100 keeps the
// values itself: then every blob call is a request on the server's buffer,
// which the record names by the server's handle.
// A reply that does not read as one is the server's fault, and says which
// server (RaiseError).
#include <climits>
#include <cstring>

#include "db/base/EngineErrors.h"
#include "db/engine/cursor/DataCursor.h"
#include "db/engine/wire/RemoteConnection.h"
#include "db/engine/cursor/RemoteCursor.h"
#include "db/engine/wire/RemoteProtocol.h"
#include "db/storage/BlobBuffer.h"
#include "db/storage/DataHeader.h"

namespace ostrel {
namespace {

// The blob reference after a blob field's presence byte.
constexpr uint16_t kReferenceAt = 1;

// Restores the request being built however the call ends.
class TBuildingScope {
 public:
  TBuildingScope(TRemoteWriter*& slot, TRemoteWriter& w) : slot_(slot) { slot_ = &w; }
  ~TBuildingScope() { slot_ = nullptr; }
  TBuildingScope(const TBuildingScope&) = delete;
  TBuildingScope& operator=(const TBuildingScope&) = delete;

 private:
  TRemoteWriter*& slot_;
};

}  // namespace

uint16_t TRemoteCursor::OpenBlob(const TFieldDesc& desc, uint16_t field, const uint8_t* record, uint8_t mode,
                                 bool tableNumbering, bool withRecord, uint32_t& serverHandle) {
  const uint32_t size = owner_.RecordSize();
  TRemoteWriter& w = Connection().BeginRequest(REQUEST_OPENBLOB);
  w.AddInt32(calls_.Handle());
  w.AddUInt16(field);
  w.AddItem(record, size);
  w.AddUInt8(mode);
  w.AddBool(tableNumbering);
  w.AddBool(withRecord);
  // Not sent again: a second open would leave a buffer behind on the server.
  TRemoteReader& reply = Call(false);
  const uint16_t status = reply.ReadUInt16();
  if (status != OSTREL_NONE) return status;
  // Only the field's reference is taken from the record that comes back:
  // the server's handle, a negative number.
  const std::span<const uint8_t> back = reply.NextItem();
  if (back.size() != size || desc.Offset() + kReferenceAt + 4u > size) owner_.RaiseError(OSTREL_UNCOMPRESS);
  int32_t reference = 0;
  std::memcpy(&reference, back.data() + desc.Offset() + kReferenceAt, sizeof reference);
  if (reference >= 0 || reference == INT32_MIN) owner_.RaiseError(OSTREL_UNCOMPRESS);
  serverHandle = static_cast<uint32_t>(-reference);
  return OSTREL_NONE;
}

uint16_t TRemoteCursor::FreeBlob(const TFieldDesc& desc, uint16_t field, const uint8_t* record,
                                 bool tableNumbering, bool withRecord, uint32_t serverHandle) {
  if (!serverOpen_) return OSTREL_NONE;
  std::vector<uint8_t> copy(record, record + owner_.RecordSize());
  const int32_t reference = -static_cast<int32_t>(serverHandle);
  std::memcpy(copy.data() + desc.Offset() + kReferenceAt, &reference, sizeof reference);
  TRemoteWriter& w = Connection().BeginRequest(REQUEST_FREEBLOB);
  w.AddInt32(calls_.Handle());
  w.AddUInt16(field);
  w.AddItem(copy.data(), copy.size());
  w.AddBool(tableNumbering);
  w.AddBool(withRecord);
  return Call(false).ReadUInt16();
}

void TRemoteCursor::FreeAllBlobs(bool all) {
  // A closed server cursor freed its buffers with its close.
  if (!serverOpen_) return;
  TRemoteWriter& w = Connection().BeginRequest(REQUEST_FREEALLBLOBS);
  w.AddInt32(calls_.Handle());
  w.AddBool(all);
  // Freeing what is already free changes nothing.
  Call(true);
}

bool TRemoteCursor::ServerHoldsBlobs(bool all) const {
  if (!serverOpen_) return false;
  if (ServerKeepsBlobs()) return true;
  for (const TBlobBuffer* blob : owner_.OpenBlobs()) {
    if ((all || blob->RemoteFlag != 0) && blob->RemoteHandle != 0) return true;
  }
  return false;
}

void TRemoteCursor::ServerFreedRecordBlobs() {
  if (ServerKeepsBlobs()) return;
  for (TBlobBuffer* blob : owner_.OpenBlobs()) {
    if (blob->RemoteFlag != 0) blob->RemoteHandle = 0;
  }
  owner_.FreeAllBlobs(false, true);
}

bool TRemoteCursor::AddRequestItem(const void* bytes, uint32_t length) {
  if (building_ == nullptr) return false;
  building_->AddItem(bytes, length);
  return true;
}

void TRemoteCursor::AddChangedBlobs(TRemoteWriter& w) {
  if (ServerKeepsBlobs()) return;
  TDataCursor& c = owner_;
  int32_t changed = 0;
  for (const TBlobBuffer* blob : c.OpenBlobs()) changed += blob->Modified ? 1 : 0;
  w.AddInt32(changed);
  if (changed == 0) return;
  TBuildingScope scope(building_, w);
  c.WriteBlobBuffers();
}

// ---- values the server keeps (servers before 31100) ---------------------------

bool TRemoteCursor::ServerKeepsBlobs() const {
  return owner_.GetServerVersion() < kRemoteBlobCopiesVersion;
}

TRemoteWriter& TRemoteCursor::BeginServerBlob(uint16_t code, uint16_t field, const uint8_t* record) {
  TRemoteWriter& w = Connection().BeginRequest(code);
  w.AddInt32(calls_.Handle());
  w.AddUInt16(field);
  w.AddItem(record, owner_.RecordSize());
  return w;
}

void TRemoteCursor::TakeBlobField(TRemoteReader& reply, const TFieldDesc& desc, uint8_t* record) {
  const std::span<const uint8_t> back = reply.NextItem();
  const size_t at = desc.Offset();
  if (back.size() != owner_.RecordSize() || at + kReferenceAt + 4u > back.size() || back[at] > 1) {
    owner_.RaiseError(OSTREL_UNCOMPRESS);
  }
  std::memcpy(record + at, back.data() + at, kReferenceAt + 4u);
}

uint16_t TRemoteCursor::OpenServerBlob(const TFieldDesc& desc, uint16_t field, uint8_t* record, uint8_t mode,
                                       bool tableNumbering, bool withRecord, uint32_t& size) {
  TRemoteWriter& w = BeginPositioned(REQUEST_OPENBLOB);
  w.AddUInt16(field);
  w.AddItem(record, owner_.RecordSize());
  w.AddUInt8(mode);
  w.AddBool(tableNumbering);
  w.AddBool(withRecord);
  // Not sent again: a second open would count one open more.
  TRemoteReader& reply = Call(false);
  const uint16_t status = reply.ReadUInt16();
  TakeBlobField(reply, desc, record);
  ReadState(reply);
  if (status != OSTREL_NONE) return status;
  return GetServerBlobSize(field, record, tableNumbering, size);
}

uint16_t TRemoteCursor::FreeServerBlob(const TFieldDesc& desc, uint16_t field, uint8_t* record,
                                       bool tableNumbering, bool withRecord) {
  if (!serverOpen_) return OSTREL_NONE;
  TRemoteWriter& w = BeginServerBlob(REQUEST_FREEBLOB, field, record);
  w.AddBool(tableNumbering);
  w.AddBool(withRecord);
  TRemoteReader& reply = Call(false);
  const uint16_t status = reply.ReadUInt16();
  TakeBlobField(reply, desc, record);
  return status;
}

uint16_t TRemoteCursor::GetServerBlob(uint16_t field, const uint8_t* record, bool tableNumbering, uint32_t& count,
                                      uint32_t length, uint8_t* dest, uint32_t offset) {
  TRemoteWriter& w = BeginServerBlob(REQUEST_GETBLOB, field, record);
  w.AddInt32(static_cast<int32_t>(offset));
  w.AddInt32(static_cast<int32_t>(length));
  w.AddBool(tableNumbering);
  TRemoteReader& reply = Call(true);
  const uint16_t status = reply.ReadUInt16();
  const auto got = static_cast<uint32_t>(reply.ReadInt32());
  const std::span<const uint8_t> bytes = reply.NextItem();
  // Never more than the caller's room.
  if (got > length || bytes.size() != got) owner_.RaiseError(OSTREL_UNCOMPRESS);
  if (got > 0) std::memcpy(dest, bytes.data(), got);
  count = got;
  return status;
}

uint16_t TRemoteCursor::PutServerBlob(const TFieldDesc& desc, uint16_t field, uint8_t* record,
                                      bool tableNumbering, uint32_t offset, uint32_t length,
                                      const uint8_t* source) {
  TRemoteWriter& w = BeginServerBlob(REQUEST_PUTBLOB, field, record);
  w.AddInt32(static_cast<int32_t>(offset));
  w.AddInt32(static_cast<int32_t>(length));
  w.AddItem(source, length);
  w.AddBool(tableNumbering);
  // The same bytes at the same place again change nothing more.
  TRemoteReader& reply = Call(true);
  const uint16_t status = reply.ReadUInt16();
  TakeBlobField(reply, desc, record);
  return status;
}

uint16_t TRemoteCursor::TruncateServerBlob(const TFieldDesc& desc, uint16_t field, uint8_t* record,
                                           bool tableNumbering, uint32_t length) {
  TRemoteWriter& w = BeginServerBlob(REQUEST_TRUNCATEBLOB, field, record);
  w.AddInt32(static_cast<int32_t>(length));
  w.AddBool(tableNumbering);
  TRemoteReader& reply = Call(true);
  const uint16_t status = reply.ReadUInt16();
  TakeBlobField(reply, desc, record);
  return status;
}

uint16_t TRemoteCursor::GetServerBlobSize(uint16_t field, const uint8_t* record, bool tableNumbering,
                                          uint32_t& size) {
  TRemoteWriter& w = BeginServerBlob(REQUEST_GETBLOBSIZE, field, record);
  w.AddBool(tableNumbering);
  TRemoteReader& reply = Call(true);
  const uint16_t status = reply.ReadUInt16();
  const auto value = static_cast<uint32_t>(reply.ReadInt32());
  size = status == OSTREL_NONE ? value : 0;
  return status;
}

}  // namespace ostrel
