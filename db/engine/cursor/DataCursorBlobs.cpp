// TDataCursor: blob values through the cursor. A blob field that is open
// holds, in the record buffer, a negative handle that names one of the
// cursor's TBlobBuffer objects; the buffer holds the whole value in memory
// until the record operations write it back or the last open frees it.
#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

#include "db/engine/cursor/CursorReadScope.h"
#include "db/engine/cursor/DataCursor.h"
#include "db/engine/tables/DataTable.h"
#include "db/engine/cursor/RemoteCursor.h"
#include "db/storage/BlobBuffer.h"
#include "db/storage/DataFile.h"

namespace ostrel {
namespace {

// Offsets inside a blob field: presence byte, reference, revision number.
constexpr uint16_t kBlobReference = 1;
constexpr uint16_t kBlobRevision = 5;

int32_t ReferenceAt(const uint8_t* record, uint16_t offset) {
  if (record[offset] == 0) return 0;
  return LoadValue<int32_t>(record + offset + kBlobReference);
}

void StoreReference(uint8_t* record, uint16_t offset, int32_t reference, bool present) {
  record[offset] = present ? 1 : 0;
  StoreValue<int32_t>(record + offset + kBlobReference, reference);
}

// Whether the blob field at `offset` holds the handle (also when the value
// is empty and the presence byte is 0).
bool HoldsHandle(const uint8_t* record, uint16_t offset, int32_t handle) {
  return LoadValue<int32_t>(record + offset + kBlobReference) == handle;
}

// Ends a local read bracket when the scope ends.
class TReadBracket {
 public:
  explicit TReadBracket(TDataCursor& cursor) : mark_(cursor), cursor_(cursor) { cursor_.BeginRead(); }
  ~TReadBracket() { cursor_.UnlockTableForRead(); }
  TReadBracket(const TReadBracket&) = delete;
  TReadBracket& operator=(const TReadBracket&) = delete;

 private:
  TReadBracketMark mark_;
  TDataCursor& cursor_;
};

}  // namespace

bool TDataCursor::BlobFieldDesc(uint16_t field, bool tableNumbering, TFieldDesc& desc) {
  bool found = false;
  if (tableNumbering) {
    TDataFile& data = DataFileObject();
    found = restructuring_ ? data.FindFieldDescByNumber(field, desc) : data.GetFieldDesc(field, desc);
  } else if (restructuring_) {
    for (const TFieldDesc& d : fields_) {
      if (d.FieldNumber() == field) {
        desc = d;
        found = true;
        break;
      }
    }
  } else if (field >= 1 && field <= fields_.size()) {
    desc = fields_[field - 1];
    found = true;
  }
  return found && desc.Type() == fldBlob;
}

int TDataCursor::OpenBlobIndexOf(const TFieldDesc& desc, const uint8_t* record) const {
  // The raw bytes: an open value that is empty has presence 0 but keeps
  // its handle.
  const int32_t reference = LoadValue<int32_t>(record + desc.Offset() + kBlobReference);
  if (reference >= 0) return -1;
  return blobs_.IndexOfHandle(reference);
}

bool TDataCursor::ServerKeepsBlobs() const {
  return remote_ && remote_->ServerKeepsBlobs();
}

TBlobBuffer* TDataCursor::FindOpenBlob(int32_t handle) const {
  return blobs_.Find(handle);
}

bool TDataCursor::IsOpenBlob(const TBlobBuffer* buffer) const {
  return blobs_.Contains(buffer);
}

void TDataCursor::FreeBlobAt(size_t index) {
  blobs_.FreeAt(index);
}

uint16_t TDataCursor::OpenBlob(uint16_t field, uint8_t* record, bool noRequest, uint32_t& size,
                               bool withRecord, bool tableNumbering, uint8_t mode) {
  size = 0;
  TReadBracket bracket(*this);
  TFieldDesc desc;
  if (!BlobFieldDesc(field, tableNumbering, desc)) return OSTREL_NOTABLOB;
  if (ServerKeepsBlobs()) return remote_->OpenServerBlob(desc, field, record, mode, tableNumbering, withRecord, size);
  const uint16_t offset = desc.Offset();
  const int32_t reference = ReferenceAt(record, offset);
  const int open = OpenBlobIndexOf(desc, record);
  if (open >= 0) {
    TBlobBuffer& buffer = blobs_.Buffer(static_cast<size_t>(open));
    const bool flag = buffer.RemoteFlag != 0;
    if (mode == 2 && flag != withRecord) {
      buffer.RemoteFlag = withRecord ? 1 : 0;
      if (withRecord) buffer.AddRef();
    } else {
      buffer.AddRef();
    }
    size = buffer.Size();
    return OSTREL_NONE;
  }
  if (reference < 0) return OSTREL_INVALIDBLOBOFFSET;
  if (blobs_.Full()) return OSTREL_OPENBLOBLIMIT;
  // A remote cursor keeps its own copy of the value: the server opens the
  // blob on its cursor and sends its handle (in the record) and the value.
  uint32_t serverHandle = 0;
  if (remote_ && !noRequest) {
    const uint16_t status = remote_->OpenBlob(desc, field, record, mode, tableNumbering, withRecord, serverHandle);
    if (status != OSTREL_NONE) return status;
  }

  auto buffer = std::make_unique<TBlobBuffer>(this);
  buffer->FieldNumber = desc.FieldNumber();
  buffer->FirstBlock = static_cast<uint32_t>(reference);
  buffer->OpenMode = mode;
  buffer->RemoteFlag = withRecord ? 1 : 0;
  buffer->Stamp = LoadValue<uint32_t>(record + offset + kBlobRevision);
  buffer->OwnerRecord = LoadValue<uint32_t>(record + TRecordImage::kLink);
  buffer->RemoteHandle = serverHandle;
  const bool textIndexed = IsTextIndexField(desc.FieldNumber());
  if (remote_) {
    if (!noRequest) buffer->ReadBlob();
  } else if (reference != 0) {
    // A value opened to be read keeps its bytes where the blob cache has
    // them until something would change them; one the full-text index
    // keeps an original of is copied at once anyway.
    if (mode == 1 && !textIndexed) {
      buffer->ReadBlobShared();
    } else {
      buffer->ReadBlob();
    }
  }
  buffer->AddRef();
  if (textIndexed) buffer->SaveOriginal();
  size = buffer->Size();

  TCursorBlobs::TInfo info;
  info.Handle = blobs_.NewHandle();
  info.Offset = offset;
  info.LoadedStamp = buffer->Stamp;
  blobs_.Add(std::move(buffer), info);
  StoreReference(record, offset, info.Handle, size != 0);
  return OSTREL_NONE;
}

uint16_t TDataCursor::FreeBlob(uint16_t field, uint8_t* record, bool withRecord, bool tableNumbering) {
  TFieldDesc desc;
  if (!BlobFieldDesc(field, tableNumbering, desc)) return OSTREL_NOTABLOB;
  if (ServerKeepsBlobs()) return remote_->FreeServerBlob(desc, field, record, tableNumbering, withRecord);
  const int open = OpenBlobIndexOf(desc, record);
  if (open < 0) return OSTREL_INVALIDBLOBHANDLE;
  TBlobBuffer& buffer = blobs_.Buffer(static_cast<size_t>(open));
  buffer.Release();
  if (buffer.OpenCount() > 0) return OSTREL_NONE;
  if (remote_ && buffer.RemoteHandle != 0) {
    const uint16_t status = remote_->FreeBlob(desc, field, record, tableNumbering, withRecord, buffer.RemoteHandle);
    if (status != OSTREL_NONE) {
      buffer.AddRef();
      return status;
    }
  }
  const uint32_t first = buffer.FirstBlock;
  FreeBlobAt(static_cast<size_t>(open));
  StoreReference(record, desc.Offset(), static_cast<int32_t>(first), first != 0);
  return OSTREL_NONE;
}

uint16_t TDataCursor::ReadBlobValue(uint16_t field, uint8_t* record, bool tableNumbering, std::vector<uint8_t>& dest,
                                   uint32_t& size) {
  const auto reserve = [](void* context, uint32_t n) -> uint8_t* {
    auto& bytes = *static_cast<std::vector<uint8_t>*>(context);
    if (bytes.size() < n) bytes.resize(size_t{n} + n / 4);
    return bytes.data();
  };
  return ReadBlobValue(field, record, tableNumbering, reserve, &dest, size);
}

uint16_t TDataCursor::ReadBlobValue(uint16_t field, uint8_t* record, bool tableNumbering, std::string& dest,
                                   uint32_t& size) {
  const auto reserve = [](void* context, uint32_t n) -> uint8_t* {
    auto& text = *static_cast<std::string*>(context);
    text.resize(n);
    return reinterpret_cast<uint8_t*>(text.data());
  };
  const uint16_t status = ReadBlobValue(field, record, tableNumbering, reserve, &dest, size);
  if (status != OSTREL_NONE || dest.size() != size) dest.resize(status != OSTREL_NONE ? 0 : size);
  return status;
}

uint16_t TDataCursor::ReadBlobValue(uint16_t field, uint8_t* record, bool tableNumbering, TBlobReserve reserve,
                                   void* context, uint32_t& size) {
  size = 0;
  {
    TReadBracket bracket(*this);
    TFieldDesc desc;
    if (!BlobFieldDesc(field, tableNumbering, desc)) return OSTREL_NOTABLOB;
    if (!remote_ && OpenBlobIndexOf(desc, record) < 0) {
      const uint16_t offset = desc.Offset();
      const int32_t reference = ReferenceAt(record, offset);
      if (reference < 0) return OSTREL_INVALIDBLOBOFFSET;
      if (reference == 0) {
        reserve(context, 0);
        return OSTREL_NONE;
      }
      // The buffer only walks the chain: the value goes to the caller's
      // memory once.
      TBlobBuffer reader(this);
      reader.FieldNumber = desc.FieldNumber();
      reader.FirstBlock = static_cast<uint32_t>(reference);
      reader.Stamp = LoadValue<uint32_t>(record + offset + kBlobRevision);
      size = reader.ReadLocalInto(reserve, context);
      return OSTREL_NONE;
    }
  }
  // A remote value, or one open here: open (one more open of the open
  // buffer), read and free as a caller would.
  uint16_t status = OpenBlob(field, record, false, size, false, tableNumbering, 1);
  if (status != OSTREL_NONE) return status;
  uint8_t* dest = nullptr;
  try {
    dest = reserve(context, size);
  } catch (...) {
    FreeBlob(field, record, false, tableNumbering);
    throw;
  }
  if (size > 0) {
    uint32_t count = 0;
    status = GetBlob(field, record, tableNumbering, count, size, dest, 0);
  }
  const uint16_t freed = FreeBlob(field, record, false, tableNumbering);
  return status != OSTREL_NONE ? status : freed;
}

uint16_t TDataCursor::GetBlob(uint16_t field, const uint8_t* record, bool tableNumbering, uint32_t& count,
                              uint32_t length, uint8_t* dest, uint32_t offset) {
  count = 0;
  TFieldDesc desc;
  if (!BlobFieldDesc(field, tableNumbering, desc)) return OSTREL_NOTABLOB;
  if (ServerKeepsBlobs()) return remote_->GetServerBlob(field, record, tableNumbering, count, length, dest, offset);
  const int open = OpenBlobIndexOf(desc, record);
  if (open < 0) return OSTREL_INVALIDBLOBHANDLE;
  const TBlobBuffer& buffer = blobs_.Buffer(static_cast<size_t>(open));
  const uint64_t size = buffer.Size();
  uint16_t status = OSTREL_NONE;
  if (size >= uint64_t{offset} + length) {
    count = length;
  } else {
    status = OSTREL_ENDOFBLOB;
    if (offset < size) count = static_cast<uint32_t>(size - offset);
  }
  buffer.CopyOut(offset, count, dest);
  return status;
}

uint16_t TDataCursor::PutBlob(uint16_t field, uint8_t* record, bool tableNumbering, uint32_t offset,
                              uint32_t length, const uint8_t* source) {
  TFieldDesc desc;
  if (!BlobFieldDesc(field, tableNumbering, desc)) return OSTREL_NOTABLOB;
  if (ServerKeepsBlobs()) return remote_->PutServerBlob(desc, field, record, tableNumbering, offset, length, source);
  const int open = OpenBlobIndexOf(desc, record);
  if (open < 0) return OSTREL_INVALIDBLOBHANDLE;
  TBlobBuffer& buffer = blobs_.Buffer(static_cast<size_t>(open));
  const uint64_t end = uint64_t{offset} + length;
  // A value's size is a 32-bit count in the blob file.
  if (end > UINT32_MAX) return OSTREL_BLOBLIMIT;
  if (buffer.Size() < end) buffer.SetSize(static_cast<uint32_t>(end));
  if (length > 0) {
    std::memcpy(buffer.GetData() + offset, source, length);
    buffer.Modified = true;
  }
  StoreReference(record, desc.Offset(), blobs_.Info(static_cast<size_t>(open)).Handle, buffer.Size() != 0);
  return OSTREL_NONE;
}

uint16_t TDataCursor::TruncateBlob(uint16_t field, uint8_t* record, bool tableNumbering, uint32_t length) {
  TFieldDesc desc;
  if (!BlobFieldDesc(field, tableNumbering, desc)) return OSTREL_NOTABLOB;
  if (ServerKeepsBlobs()) return remote_->TruncateServerBlob(desc, field, record, tableNumbering, length);
  const int open = OpenBlobIndexOf(desc, record);
  if (open < 0) return OSTREL_INVALIDBLOBHANDLE;
  TBlobBuffer& buffer = blobs_.Buffer(static_cast<size_t>(open));
  // A shorter length cuts the value: callers that truncate mean it.
  buffer.SetSize(length);
  StoreReference(record, desc.Offset(), blobs_.Info(static_cast<size_t>(open)).Handle, buffer.Size() != 0);
  return OSTREL_NONE;
}

uint16_t TDataCursor::GetBlobSize(uint16_t field, const uint8_t* record, bool tableNumbering,
                                  uint32_t& size) {
  size = 0;
  TFieldDesc desc;
  if (!BlobFieldDesc(field, tableNumbering, desc)) return OSTREL_NOTABLOB;
  if (ServerKeepsBlobs()) return remote_->GetServerBlobSize(field, record, tableNumbering, size);
  const int open = OpenBlobIndexOf(desc, record);
  if (open < 0) return OSTREL_INVALIDBLOBHANDLE;
  size = blobs_.Buffer(static_cast<size_t>(open)).Size();
  return OSTREL_NONE;
}

uint16_t TDataCursor::FreeAllBlobs(bool all, bool noRequest) {
  // Without a request the server would keep its buffers of these values
  // counted against the open limit, unless its own record change or close
  // freed them already.
  if (remote_ && (!noRequest || remote_->ServerHoldsBlobs(all))) remote_->FreeAllBlobs(all);
  for (size_t i = blobs_.Count(); i-- > 0;) {
    if (all || blobs_.Buffer(i).RemoteFlag != 0) FreeBlobAt(i);
  }
  return OSTREL_NONE;
}

void TDataCursor::FreeRecordBlobs(uint8_t* record) {
  for (uint16_t n = 1; n <= fields_.size(); ++n) {
    const TFieldDesc& desc = fields_[n - 1];
    if (desc.Type() != fldBlob) continue;
    // A value the server keeps is open while the field holds its handle.
    const bool open = ServerKeepsBlobs() ? LoadValue<int32_t>(record + desc.Offset() + kBlobReference) < 0
                                         : OpenBlobIndexOf(desc, record) >= 0;
    if (!open) continue;
    const uint16_t status = FreeBlob(restructuring_ ? desc.FieldNumber() : n, record, true, false);
    // A record change already freed the server's with-record buffers; the
    // record still names them.
    if (status == OSTREL_INVALIDBLOBHANDLE && ServerKeepsBlobs()) continue;
    RaiseIfError(status);
  }
}

void TDataCursor::EmptyAllBlobs(uint8_t* record) {
  TDataFile& data = DataFileObject();
  const uint16_t count = data.GetFieldCount();
  for (uint16_t position = 1; position <= count; ++position) {
    TFieldDesc desc;
    if (!data.GetFieldDesc(position, desc) || desc.Type() != fldBlob) continue;
    const uint16_t field = restructuring_ ? desc.FieldNumber() : position;
    uint32_t size = 0;
    RaiseIfError(OpenBlob(field, record, false, size, true, true, 2));
    RaiseIfError(TruncateBlob(field, record, true, 0));
  }
}

std::vector<uint8_t> TDataCursor::ServerRecordImage(const uint8_t* buffer) {
  // The blob reference follows a blob field's presence byte.
  constexpr uint16_t kReferenceAt = 1;
  std::vector<uint8_t> record(buffer, buffer + recordSize_);
  for (size_t i = 0; i < blobs_.Count(); ++i) {
    const TBlobBuffer& blob = blobs_.Buffer(i);
    const uint16_t offset = BlobOffsetFor(i, false);
    int32_t held = 0;
    std::memcpy(&held, record.data() + offset + kReferenceAt, sizeof held);
    if (held != blobs_.Info(i).Handle || blob.RemoteHandle == 0) continue;
    const int32_t reference = -static_cast<int32_t>(blob.RemoteHandle);
    std::memcpy(record.data() + offset + kReferenceAt, &reference, sizeof reference);
  }
  return record;
}

uint16_t TDataCursor::BlobOffsetFor(size_t index, bool tableNumbering) {
  const uint16_t number = blobs_.Buffer(index).FieldNumber;
  TFieldDesc desc;
  if (tableNumbering) {
    if (DataFileObject().FindFieldDescByNumber(number, desc)) return desc.Offset();
  } else {
    for (const TFieldDesc& d : fields_) {
      if (d.Type() == fldBlob && d.FieldNumber() == number) return d.Offset();
    }
  }
  return blobs_.Info(index).Offset;
}

void TDataCursor::StampBlobVersions(uint8_t* record, bool tableNumbering) {
  TDataFile& data = DataFileObject();
  for (size_t i = 0; i < blobs_.Count(); ++i) {
    TBlobBuffer& buffer = blobs_.Buffer(i);
    const uint16_t offset = BlobOffsetFor(i, tableNumbering);
    if (!buffer.Modified || !HoldsHandle(record, offset, blobs_.Info(i).Handle)) continue;
    buffer.Stamp = static_cast<uint32_t>(data.NextBlobVersion());
    StoreValue<uint32_t>(record + offset + kBlobRevision, buffer.Stamp);
  }
}

bool TDataCursor::WriteBlobBuffers() {
  bool owner = false;
  uint32_t ownerRecord = 0;
  for (TBlobBuffer* buffer : blobs_.Buffers()) {
    if (!buffer->Modified) continue;
    if (owner && buffer->OwnerRecord != ownerRecord) RaiseIfError(OSTREL_MEMOCORRUPT);
    owner = true;
    ownerRecord = buffer->OwnerRecord;
  }
  bool written = false;
  for (size_t i = 0; i < blobs_.Count(); ++i) {
    TBlobBuffer& buffer = blobs_.Buffer(i);
    if (!buffer.Modified) continue;
    TCursorBlobs::TInfo& info = blobs_.Info(i);
    if (buffer.Size() == 0) {
      // The stored chain carries the stamp it was written with, not the
      // one this write-back has just been given.
      const uint32_t stamp = buffer.Stamp;
      buffer.Stamp = info.LoadedStamp;
      try {
        buffer.DeleteBlob();
      } catch (...) {
        buffer.Stamp = stamp;
        throw;
      }
      buffer.Stamp = stamp;
    } else {
      buffer.WriteBlob();
    }
    info.LoadedStamp = buffer.Stamp;
    written = true;
  }
  return written;
}

void TDataCursor::StoreBlobHandles(uint8_t* record, bool tableNumbering) {
  for (size_t i = 0; i < blobs_.Count(); ++i) {
    // Only the fields that hold this buffer's handle: a buffer opened on
    // another record must never lend its blocks to this one.
    const uint16_t offset = BlobOffsetFor(i, tableNumbering);
    if (!HoldsHandle(record, offset, blobs_.Info(i).Handle)) continue;
    const uint32_t first = blobs_.Buffer(i).FirstBlock;
    StoreReference(record, offset, static_cast<int32_t>(first), first != 0);
  }
}

}  // namespace ostrel
