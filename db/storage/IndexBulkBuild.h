// Builds the counted B-tree of an empty index from keys that arrive in
// ascending order, bottom-up: leaves are filled left to right and written
// once each, and every finished page hands its first key, number and key
// total to the level above. No descent, no split, no uniqueness search: keys
// that strictly ascend cannot repeat.
//
// The tree is the one the insert path could have grown: sibling links on
// every level, every interior key equal to its child's first key, subtree
// counts unless the index keeps none, leaves stored under the index's key
// compression. Pages are filled up; the last two pages of each level are
// evened out at the end so that no page but the root is less than half full.
//
// Page numbers come from the slot's free chain, then from the file's page
// counter; the pages are written straight to the slot's file, so the slot
// must have no root and no cached pages when the build starts. Only the root
// is set in the header, by Finish.
#pragma once

#include <cstdint>
#include <vector>

#include "db/storage/IndexFile.h"

namespace ostrel {

class TIndexBulkBuilder {
 public:
  // `cursor` compares keys for Accepts and must have the slot as its current
  // index whenever Accepts is called.
  TIndexBulkBuilder(TIndexFile& file, IStorageCursor& cursor, uint8_t slot);
  ~TIndexBulkBuilder();
  TIndexBulkBuilder(const TIndexBulkBuilder&) = delete;
  TIndexBulkBuilder& operator=(const TIndexBulkBuilder&) = delete;

  uint8_t Slot() const { return slot_; }
  uint16_t KeySize() const { return keySize_; }
  // True when the key sorts after every key added so far.
  bool Accepts(const uint8_t* key);
  // Adds the key (KeySize bytes) of a record; it must be accepted.
  void Add(const uint8_t* key, uint32_t recordNumber);
  // Adds `count` keys at once, as Add would one after another: the i-th
  // lies at keys + i * stride, for record records[i]; they must ascend and
  // sort after every key added so far. The page's room is looked at once
  // for all the keys it takes, not key by key.
  void AddRun(const uint8_t* keys, size_t stride, const uint32_t* records, uint32_t count);
  // Writes the pages still held and makes the tree the slot's index. No key
  // may be added afterwards.
  void Finish();
  bool Finished() const { return finished_; }
  uint32_t KeyCount() const { return keys_; }

 private:
  struct TLevel {
    TPage* Current = nullptr;
    TPage* Previous = nullptr;
    uint32_t PackedSize = 0;  // the current compressed leaf's stored size
    uint32_t Capacity = 0;    // entries a page of fixed-size entries holds
  };

  TPage* StartPage(size_t level);
  // Adds one entry (a key and a record, or a child's first key, number and
  // total) to the level, starting a page when the current one is full.
  void Push(size_t level, const uint8_t* key, uint32_t reference, uint32_t count);
  bool Fits(size_t level, const uint8_t* key, uint32_t& packedSize) const;
  // Writes a finished page and hands its entry to the level above.
  void Emit(size_t level, TPage*& page, bool root);
  // Evens the level's last two pages out.
  void Balance(TPage& left, TPage& right);
  void WritePage(TPage& page);
  void FreePages();

  TIndexFile& file_;
  IStorageCursor& cursor_;
  uint8_t slot_;
  TIndexDesc desc_;
  uint16_t keySize_;
  TLeafFormat format_;
  std::vector<TLevel> levels_;
  std::vector<uint8_t> lastKey_;
  std::vector<uint8_t> buffer_;
  uint32_t keys_ = 0;
  bool finished_ = false;
};

}  // namespace ostrel
