// A record of a data file in memory (TRecord) and the pool of spare record
// objects of one data file (TRecordStack).
//
// A TRecord holds one record image (see TRecordImage): cached by the data
// file, spare in its pool, or a scratch record of the engine. While cached it
// is pinned by its use count between TDataFile::GetRecord (or AllocateRecord)
// and TDataFile::ReleaseRecord, and dirty from its first change until it is
// written back.
//
// The object and its image are one allocation (TRecord::Create): a cache of
// small records is mostly bookkeeping, and every byte of it is a byte of the
// table's cache budget that holds no record. Only a record whose file's
// record size grew past what its block holds (a restructure) takes a second
// block for its image.
//
// A data file's records take their blocks from page-sized slabs of that
// file (TRecordSlabs), not one by one from the heap: a cache that grows by
// thousands of records in a statement paid the heap's search for each (a
// quarter of a point look-up's cost where each look-up brings a new
// record), and more where the heap held freed 4 KiB blocks to be split.
// A slab takes a block the memory pool lists free before it goes to the
// heap: the file's stored blocks are pooled, and the record cache grows by
// taking their share, so the blocks it makes the stored ones give up are
// the memory its records live in next (at 100,000 rows 1.8 MB of pooled
// blocks lay free beside as much more heap).
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>

#include "db/storage/DataHeader.h"
#include "db/storage/NumberedCache.h"

namespace ostrel {

class TDataFile;

// Blocks of one size for one data file's records, carved from slabs of about
// a page; a block given back is the next one handed out of its slab, and a
// slab is given back (to the pool's lists or the heap, where it came from)
// once none of its blocks is used (one empty slab is kept, so that a cache
// turning over at a slab's edge does not take and free it each time). Each
// block has the 8 bytes before it naming its slab, where the heap would
// keep its own header: a record costs what it did on the heap. A slab
// outlives its owner while a block of it is in use. Not thread-safe: used
// by its data file's owner only.
class TRecordSlabs {
 public:
  TRecordSlabs() = default;
  ~TRecordSlabs();
  TRecordSlabs(const TRecordSlabs&) = delete;
  TRecordSlabs& operator=(const TRecordSlabs&) = delete;

  // A block of `bytes` (a multiple of 16 less 8), from a slab of at most
  // `slabBytes` (or one block) on the heap, or of the pool's size class of
  // that where the pool lists such a block free (AllocatePooledListed).
  // Another size than the last asked starts new slabs (the file's records
  // were restructured).
  void* Allocate(size_t bytes, size_t slabBytes);
  // Gives back a block Allocate handed out.
  static void Free(void* block) noexcept;
  // Slabs held now, those of them from the pool, and the blocks they hold
  // in all, used or not (tests).
  size_t SlabCount() const { return slabs_; }
  size_t PooledSlabCount() const;
  size_t BlockRoom() const;

 private:
  struct TSlab;
  // The slabs' sizes for blocks of blockBytes_ and slabs of `slabBytes`,
  // on the heap and from the pool (worked out once, not at each slab).
  void SizeSlabs(size_t slabBytes);
  void Unlist(TSlab* slab);
  void Release(TSlab* slab);
  // Forgets every slab: those still used are freed by their last block.
  void Abandon();

  TSlab* open_ = nullptr;  // slabs with a block free, most recently freed into first
  TSlab* all_ = nullptr;   // every slab of the owner
  size_t blockBytes_ = 0;
  size_t slabBytes_ = 0;
  size_t heapBytes_ = 0;
  size_t heapBlocks_ = 0;
  size_t pooledBytes_ = 0;
  size_t pooledBlocks_ = 0;
  size_t slabs_ = 0;
};

class TRecord : public TCacheEntry {
 public:
  // An image sized to the file's record size (zero when `file` is null),
  // without record number, clean and unpinned. Its block comes from `slabs`
  // where given, else from the heap. Freed with delete.
  static TRecord* Create(TDataFile* file, TRecordSlabs* slabs = nullptr);
  ~TRecord();
  TRecord(const TRecord&) = delete;
  TRecord& operator=(const TRecord&) = delete;
  // Create's block goes back as it came.
  static void operator delete(TRecord* record, std::destroying_delete_t);
  // The memory one record of `recordSize` bytes holds: its block as the heap
  // hands it out, the heap's own header included (a slab's block takes the
  // same).
  static size_t HeldBytes(uint16_t recordSize);

  TDataFile* DataFile() const { return file_; }
  uint32_t RecordNumber() const { return Number; }
  uint16_t RecordSize() const { return recordSize_; }

  // Zeroes the image; with `takeAutoInc` offset 5 gets the file's next
  // auto-increment value (TDataFile::NextAutoInc). Offset 1 := the record
  // number. Clean.
  void InitImage(bool takeAutoInc);
  // Takes the record-size bytes at `source`, unscrambling them there first
  // when the table is encrypted (the source is scratch). A live image gets the
  // record number at offset 1. Clean.
  void LoadImage(uint8_t* source);
  // Copies the image to `dest` and scrambles the copy when the table is
  // encrypted. The record stays as it is: the caller marks it clean once the
  // bytes reached the file.
  void StoreImage(uint8_t* dest) const;

  bool IsDeleted() const { return image_[TRecordImage::kDeletedFlag] != 0; }
  void SetDeleted(bool deleted);
  // The next slot of the deleted chain (offset 1) of a deleted image, else 0.
  uint32_t GetNextDeleted() const;
  void SetNextDeleted(uint32_t slot);
  int32_t GetAutoIncNumber() const;
  void SetAutoIncNumber(int32_t value);
  // Sets the number, and offset 1 of a live image; not dirty.
  void SetRecordNumber(uint32_t number);

  uint8_t* GetImage() { return image_; }
  const uint8_t* GetImage() const { return image_; }
  // Dirty, and the file told so: every change of a record's bytes that is
  // to reach the file goes through here (the setters below call it), since
  // reads of the file trust it while no record is dirty.
  void MarkDirty();
  // Copies the record-size - 9 bytes after the record header from `image`. Dirty.
  void SetFieldData(const uint8_t* image);
  // Whether `buffer` equals the image over the record size.
  bool SameImage(const uint8_t* buffer) const;
  // Data file, dirty flag, record number and the image bytes up to the
  // smaller record size of the two.
  void Assign(const TRecord& other);
  // Resizes the image (new bytes zero) when the size changes.
  void SetRecordSize(uint16_t size);

  // Back to the state of a new record of the file (the pool's reset): the
  // file's current record size, zero image, no number, clean, unpinned.
  void Reset();

  // The image's room in bytes (at least the record size).
  size_t ImageCapacity() const { return capacity_; }

 private:
  TRecord(TDataFile* file, uint16_t recordSize, uint32_t capacity);
  uint8_t* InlineImage() { return reinterpret_cast<uint8_t*>(this) + sizeof(TRecord); }

  TDataFile* file_;
  uint8_t* image_;     // the bytes after the object, or a block of its own once grown
  uint32_t capacity_;  // at least 16, so the 9-byte record header is always addressable
  uint16_t recordSize_;
  bool slabbed_ = false;  // the block is a slab's
};

// The spare TRecord objects of one data file: at most 64 are kept. New
// records take their blocks from the file's slabs.
class TRecordStack : public TObjectPool<TRecord> {
 public:
  static constexpr size_t kCapacity = 64;
  explicit TRecordStack(TDataFile* file)
      : TObjectPool<TRecord>(kCapacity, [file, this] { return TRecord::Create(file, &slabs_); }) {}
  ~TRecordStack() { Clear(); }
  TRecordStack(const TRecordStack&) = delete;
  TRecordStack& operator=(const TRecordStack&) = delete;
  const TRecordSlabs& Slabs() const { return slabs_; }

 private:
  TRecordSlabs slabs_;
};

}  // namespace ostrel
