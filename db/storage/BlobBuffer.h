// The whole value of one BLOB field of one record while a cursor has it open.
//
// The buffer reads and writes the value through its cursor's blob services
// (the cursor forwards to the table's TBlobFile, or talks to the server for a
// remote table). The table engine creates, counts and frees buffers, fills in
// the stamp, owner record, field number and first block from the record's
// blob slot, and gives the buffer a new stamp before each WriteBlob.
//
// Reading restarts from the first block when the cursor reports that another
// process changed the table (caches dropped); after a bounded number of
// restarts it gives up with OSTREL_LOCKTIMEOUT. Every chain walk is bounded by
// the blocks the value needs and the file's block count and detects cycles.
#pragma once

#include <cstdint>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "db/storage/NoFillAllocator.h"
#include "db/storage/StorageHost.h"

namespace ostrel {

class TBlobBlock;
class TBlobFile;

class TBlobBuffer {
 public:
  // Empty and not modified.
  explicit TBlobBuffer(IStorageCursor* cursor) : cursor_(cursor) {}
  ~TBlobBuffer();
  TBlobBuffer(const TBlobBuffer&) = delete;
  TBlobBuffer& operator=(const TBlobBuffer&) = delete;

  bool Modified = false;
  uint32_t Stamp = 0;        // owner stamp of the value's blocks
  uint32_t OwnerRecord = 0;  // the record the value belongs to
  uint16_t FieldNumber = 0;
  uint32_t FirstBlock = 0;  // 0: the value is empty
  uint8_t OpenMode = 0;
  uint8_t RemoteFlag = 0;  // sent to servers of version 32700 or later
  uint32_t RemoteHandle = 0;

  IStorageCursor* Cursor() const { return cursor_; }
  // (A value whose copy could not be made keeps its size: reading it fails.)
  uint32_t Size() const {
    return shared_ != nullptr || lost_ ? sharedSize_ : static_cast<uint32_t>(data_.size());
  }
  // The value's bytes in the buffer's own memory: a value that still lies in
  // the blob file's cache (ReadBlobShared) is copied in first, so these may
  // raise OSTREL_OSENOMEM.
  uint8_t* GetData() {
    OwnBytes();
    return data_.data();
  }
  const uint8_t* GetData() const {
    OwnBytes();
    return data_.data();
  }
  // Bytes [offset, offset + count) of the value, which must hold them, to `dest`.
  void CopyOut(uint32_t offset, uint32_t count, uint8_t* dest) const;
  // The value as it was loaded (SaveOriginal), for the full-text index upkeep.
  const uint8_t* GetOriginalData() const { return original_.data(); }
  uint32_t OriginalSize() const { return static_cast<uint32_t>(original_.size()); }
  void SaveOriginal() {
    OwnBytes();
    original_ = data_;
  }

  // When n differs from the size: resizes (new bytes zero, bytes beyond n
  // dropped) and marks the buffer modified.
  void SetSize(uint32_t n);

  uint16_t OpenCount() const { return openCount_; }
  void AddRef() { ++openCount_; }
  void Release() {
    if (openCount_ > 0) --openCount_;
  }

  // Loads the whole value (see the class comment). OSTREL_KEYORRECDELETED when
  // a block has another owner (the value was rewritten since the record was
  // read), OSTREL_MEMOCORRUPT for a broken chain, OSTREL_ENDOFBLOB when the
  // chain holds fewer bytes than its total length. Not modified afterwards.
  void ReadBlob();
  // ReadBlob for a value opened to be read: when the blob file's cache holds
  // every block of a local value, the buffer keeps where its bytes lie there
  // instead of copying them (a stream that opens a memo and reads it whole
  // then copies it once). The value stays the one loaded here: the blob file
  // has the buffer copy the bytes in (TakeOwnCopy) before any of its cached
  // blocks may change, be dropped or leave the cache, and so does the buffer
  // before it changes. Anything else reads as ReadBlob does.
  void ReadBlobShared();
  // For the blob file (see ReadBlobShared): the bytes move into the buffer's
  // own memory and the buffer stops naming the file. When that memory cannot
  // be had, later reads of the value fail with OSTREL_OSENOMEM.
  void TakeOwnCopy() const noexcept;
  // A local value straight into `dest` (grown with a quarter to spare when
  // too small, so a value read again after a small growth fits; never shrunk),
  // with the checks and failures of ReadBlob; returns its length. The
  // buffer's own value stays as it was: a whole-value read that keeps nothing
  // open copies each block once instead of into the buffer and out again.
  uint32_t ReadLocalInto(std::vector<uint8_t>& dest);
  // Room for a value of `size` bytes in a read's destination (a caller's
  // vector or string); may throw std::bad_alloc.
  using TReserve = uint8_t* (*)(void* context, uint32_t size);
  // A local value into what `reserve` hands out, with the checks and
  // failures of ReadBlob; returns its length. The buffer's own value stays.
  uint32_t ReadLocalInto(TReserve reserve, void* context) { return ReadLocalWith(reserve, context); }
  // Writes the value back over its chain (a new first block when it had
  // none): every block owned by Stamp, the total length in the first block,
  // new blocks as needed, blocks no longer needed freed. The old chain is
  // checked before anything is written (OSTREL_MEMOCORRUPT for a broken or
  // foreign chain). A size of 0 writes nothing locally (delete instead).
  void WriteBlob();
  // Frees the whole chain (owners must be Stamp) and sets FirstBlock to 0;
  // remote: sends the empty value.
  void DeleteBlob();

 private:
  void ReadRemote();
  void ReadLocal();
  // Leaves the blob file's cache: see TakeOwnCopy; raises OSTREL_OSENOMEM
  // when the copy could not be made.
  void OwnBytes() const {
    if (shared_ != nullptr || lost_) OwnBytesSlow();
  }
  void OwnBytesSlow() const;
  // The bytes are about to be replaced: the buffer stops naming the blob
  // file without copying anything.
  void ForgetShared();
  // The local value into what `reserve` hands out; its length. Restarts
  // while the cursor finds other processes' changes, within bounds.
  uint32_t ReadLocalWith(TReserve reserve, void* context);
  enum class TWalk { Read, Changed, NotCached };
  // Changed when the cursor found a change (caches dropped: start again).
  // With `blocks`, the walk copies nothing: it notes the cached blocks that
  // hold the value, and answers NotCached (having changed nothing) at the
  // first block the cache does not hold.
  TWalk TryReadLocal(TReserve reserve, void* context, uint32_t& size, std::vector<TBlobBlock*>* blocks = nullptr);
  void WriteRemote(bool withData);
  void WriteLocal();
  bool TryWriteLocal();
  // The old chain from FirstBlock, checked; false when the cursor found a change.
  bool CollectOldChain(std::vector<uint32_t>& chain, uint32_t& oldOwner);
  [[noreturn]] void Fail(uint16_t code) const;

  // A value's bytes: a read fills all of them, so a resize without a value
  // leaves them as they are (a 64 KiB memo was zeroed before every read
  // copied it in); SetSize's new bytes are still zero.
  using TBytes = std::vector<uint8_t, TNoFillAllocator<std::allocator<uint8_t>>>;

  IStorageCursor* cursor_;
  mutable TBytes data_;
  TBytes original_;
  uint16_t openCount_ = 0;
  // A value read shared: the file whose cache holds it, its blocks there in
  // chain order (every one but the last full), its size.
  mutable TBlobFile* shared_ = nullptr;
  mutable std::vector<TBlobBlock*> blocks_;
  uint32_t sharedSize_ = 0;
  uint32_t placeBytes_ = 0;
  mutable bool lost_ = false;
};

}  // namespace ostrel
