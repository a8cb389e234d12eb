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

#include "db/storage/StorageHost.h"

namespace ostrel {

class TBlobBuffer {
 public:
  // Empty and not modified.
  explicit TBlobBuffer(IStorageCursor* cursor) : cursor_(cursor) {}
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
  uint32_t Size() const { return static_cast<uint32_t>(data_.size()); }
  uint8_t* GetData() { return data_.data(); }
  const uint8_t* GetData() const { return data_.data(); }
  // The value as it was loaded (SaveOriginal), for the full-text index upkeep.
  const uint8_t* GetOriginalData() const { return original_.data(); }
  uint32_t OriginalSize() const { return static_cast<uint32_t>(original_.size()); }
  void SaveOriginal() { original_ = data_; }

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
  // The local value into what `reserve` hands out; its length. Restarts
  // while the cursor finds other processes' changes, within bounds.
  uint32_t ReadLocalWith(TReserve reserve, void* context);
  // False when the cursor found a change (caches dropped: start again).
  bool TryReadLocal(TReserve reserve, void* context, uint32_t& size);
  void WriteRemote(bool withData);
  void WriteLocal();
  bool TryWriteLocal();
  // The old chain from FirstBlock, checked; false when the cursor found a change.
  bool CollectOldChain(std::vector<uint32_t>& chain, uint32_t& oldOwner);
  [[noreturn]] void Fail(uint16_t code) const;

  // A value's bytes: a read fills all of them, so a resize without a value
  // leaves them as they are (a 64 KiB memo was zeroed before every read
  // copied it in); SetSize's new bytes are still zero.
  template <class T>
  struct TFillAllocator : std::allocator<T> {
    template <class U>
    struct rebind {
      using other = TFillAllocator<U>;
    };
    TFillAllocator() noexcept = default;
    template <class U>
    TFillAllocator(const TFillAllocator<U>&) noexcept {}
    template <class U>
    void construct(U* p) noexcept {
      ::new (static_cast<void*>(p)) U;
    }
    template <class U, class... A>
    void construct(U* p, A&&... args) {
      ::new (static_cast<void*>(p)) U(std::forward<A>(args)...);
    }
  };
  using TBytes = std::vector<uint8_t, TFillAllocator<uint8_t>>;

  IStorageCursor* cursor_;
  TBytes data_;
  TBytes original_;
  uint16_t openCount_ = 0;
};

}  // namespace ostrel
