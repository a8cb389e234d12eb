// The services of the engine's session, table and cursor that the storage
// layer calls. The engine's TDataSession, TDataTable and TDataCursor implement
// these interfaces; storage code and its tests see only them, so storage never
// includes the engine. Storage raises failures itself through
// ReportEngineError; these calls raise only where a method says so.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "db/storage/Scrambler.h"

namespace ostrel {

class TBlobBlock;  // a cached block of a blob file
class TBlobFile;   // a table's blob file

// Session settings the storage layer reads. The buffer sizes are fixed when
// the session is created.
struct TStorageSessionSettings {
  // Flush files to disk after the writes of every flush point.
  bool ForceBufferFlush = false;
  // When false, a cache miss first asks the cursor to take the table read
  // lock and look for other processes' changes (IStorageCursor::LockTableForRead).
  bool StrictChangeDetection = false;
  uint32_t RecordBufferBytes = 16384;
  uint32_t RecordBufferCount = 8192;
  uint32_t IndexBufferBytes = 16384;
  uint32_t BlobBufferBytes = 32768;
  uint32_t BlobBlockCount = 8192;
  // The scrambler's seed pairs of encrypted tables (obfuscation only).
  TScramblerSeeds ScramblerSeeds = kDefaultScramblerSeeds;
};

class IStorageSession {
 public:
  virtual ~IStorageSession() = default;
  virtual const TStorageSessionSettings& StorageSettings() const = 0;
  // The session's private folder when set, else the folder that was current
  // when the session was created; temporary index files and sort runs go
  // there. Ends with the path separator.
  virtual std::string GetTempDirectory() const = 0;
};

// The shared table that owns a data, an index and a blob file.
class IStorageTable {
 public:
  virtual ~IStorageTable() = default;
  virtual IStorageSession& Session() = 0;
  // The table name, for error contexts.
  virtual std::string TableName() const = 0;
  // The database name (or folder) of the table's directory, for error contexts.
  virtual std::string GetDatabaseName() const = 0;
  // While set, caches grow instead of writing anything back.
  virtual bool InTransaction() const = 0;
  // Set by every header write, every write-back of records, pages or blocks
  // and every header-changed mark; cleared only when the table closes.
  virtual bool TableChanged() const = 0;
  virtual void SetTableChanged() = 0;
  // The table's session is remote: the file objects have no file, pools or caches.
  virtual bool IsRemote() const = 0;
  // The data header's encrypted flag.
  virtual bool IsEncrypted() const = 0;
  // Reads the next item (4-byte length, then the bytes) of the session's
  // current reply into `buffer` and returns its length; raises
  // OSTREL_UNCOMPRESS when the reply is exhausted or the item is longer than
  // `capacity`.
  virtual uint32_t ReadReplyItem(void* buffer, uint32_t capacity) = 0;
  // Copies the 768-byte descriptor of the field with that number, its
  // 1-based position put at offset 357; false, the buffer untouched, when no
  // field has the number.
  virtual bool GetFieldDesc(uint16_t fieldNumber, void* descriptor) = 0;
  virtual uint16_t GetFieldCount() const = 0;
  virtual bool NoPrimaryIndex() const = 0;
  // Sets the live record count in the index header.
  virtual void SetRecordCount(uint32_t count) = 0;
  // Whether blob blocks a change frees join the free chain only once its
  // records are written (TBlobFile::LinkFreedBlocks): while a record on the
  // disk still names them, a writer that dies before the record's write
  // must not have cut or reused them.
  virtual bool FreedBlocksWaitForRecords() const { return false; }
  // Whether what is written now is synced to disk by the flush it belongs to
  // (a durable commit, or a session that forces every flush): a write that
  // must reach the disk before the next then needs a sync of its own.
  virtual bool WritesAreDurable() const { return false; }
};

// A set of record numbers the storage layer fills, such as the engine's
// record bitmap (the filter optimiser collects index ranges into one).
class IStorageRecordSet {
 public:
  virtual ~IStorageRecordSet() = default;
  // Adds a 1-based record number.
  virtual void SetBit(int32_t recordNumber) = 0;
};

// How the current index's keys compare, for the searches within a page.
enum class TKeyOrder : uint8_t {
  Other,          // only through IStorageCursor::CompareKeys (a collation, mixed directions)
  Bytes,          // as memcmp of the key bytes
  BytesReversed,  // as memcmp with the operands swapped (a descending index)
};

// A cursor of a table: its index position and its session's remote channel.
class IStorageCursor {
 public:
  virtual ~IStorageCursor() = default;
  virtual IStorageSession& Session() = 0;
  virtual IStorageTable& Table() = 0;
  // 0 primary, 1 to 30 secondary, 31 "Sys Deleted", 32 "Sys Text".
  virtual uint8_t CurrentIndexSlot() const = 0;

  // The B-tree path (level 1 is the root).
  virtual uint32_t GetPathKeyNo() const = 0;
  virtual void SetPathKeyNo(uint32_t position) = 0;
  // The page number held at the level above the current one; 0 at the root.
  virtual uint32_t GetPathPageNo() const = 0;
  // Moves one level up; never above level 1.
  virtual void PopPathLevel() = 0;
  // The current level (1 is the root), and setting it back after walking up:
  // the index pages' tree changes climb the path and restore the depth.
  virtual uint32_t GetPathDepth() const = 0;
  virtual void SetPathDepth(uint32_t depth) = 0;
  // -1, 0 or 1 as key1 sorts before, equal to or after key2 under the current
  // index, over `length` bytes.
  virtual int CompareKeys(const void* key1, const void* key2, uint32_t length) = 0;
  // Whether CompareKeys under the current index is plain byte order: a page
  // search asks once and then compares bytes itself, instead of a call per
  // key. Must agree in sign with CompareKeys for every pair of keys.
  virtual TKeyOrder CurrentKeyOrder() const { return TKeyOrder::Other; }

  // Takes the table read lock and runs change detection; true when the table
  // changed and the cursor resynchronised (the caller's read is abandoned).
  virtual bool LockTableForRead() = 0;
  // Under strict change detection: whether this read runs without the read
  // lock so far, to be taken (LockTableForRead) at a cache miss as without
  // strict detection.
  virtual bool DefersReadLock() const { return false; }
  // How many records after (forward) or before the current one, up to
  // `maximum`, follow without a gap in the cursor's order.
  virtual uint32_t CountConsecutiveRecords(uint32_t maximum, bool forward) = 0;
  // The records the cursor reads next after the current one in its order
  // (forward or back), at most `maximum`, as far as it can tell them without
  // reading anything it does not hold (the entries of the current leaf
  // inside the range, the visible records of a filter): what a cache miss
  // may read ahead under the one read lock it takes. Empty when it cannot
  // tell.
  virtual void CollectRecordsAhead(uint32_t maximum, bool forward, std::vector<uint32_t>& out) {
    (void)maximum;
    (void)forward;
    out.clear();
  }
  // The records the cursor's caller has already asked for and reads next
  // after the one missed (the rest of a batch read along an index), at most
  // `maximum`: a miss reads them all under its one read lock, where records
  // merely likely to come next (CollectRecordsAhead) are read a growing few
  // at a time. False (and `out` empty) when the read is no such batch.
  virtual bool CollectWantedRecords(uint32_t maximum, std::vector<uint32_t>& out) {
    (void)maximum;
    out.clear();
    return false;
  }

  virtual bool IsRemote() const = 0;
  // The server's version (30300 when it reported none).
  virtual int64_t GetServerVersion() const = 0;
  // As IStorageTable::ReadReplyItem, through the cursor's session.
  virtual uint32_t ReadReplyItem(void* buffer, uint32_t capacity) = 0;
  // The next item of the cursor's own saved copy of a reply; OSTREL_UNCOMPRESS
  // when the copy is exhausted.
  virtual uint32_t ReadSavedReplyItem(void* buffer, uint32_t capacity) = 0;
  // Appends one item (4-byte length, then the bytes) to the pending request.
  virtual void AddRequestItem(const void* bytes, uint32_t length) = 0;

  // Blob blocks of the cursor's table. REQUIRES: the table has a blob file
  // (the free operations alone accept a table without one and do nothing);
  // the caller holds the table's write lock for every change of a chain.

  // Block n pinned in `block`; n equal to the next block number appends a
  // new block. Every block obtained (here or from NewBlobBlock) stays pinned
  // until the caller hands it to ReleaseBlobBlock, also on failure. False
  // with null when change detection found another process's change and
  // dropped the caches: the caller starts its operation again. Up to
  // `blocksWanted` blocks are read in one go with `readAhead`.
  virtual bool GetBlobBlock(uint32_t blockNumber, bool readAhead, TBlobBlock*& block,
                            uint32_t blocksWanted) = 0;
  // A pinned, cleared block from the free chain or the end of the file.
  virtual TBlobBlock* NewBlobBlock() = 0;
  // The table's blob file when the cursor reads it in this process, so that a
  // value's chain walk can take the blocks the cache holds without a call per
  // block through the cursor; null (the default) sends every block through
  // GetBlobBlock.
  virtual TBlobFile* LocalBlobFile() { return nullptr; }
  // Unpins a block; null allowed.
  virtual void ReleaseBlobBlock(TBlobBlock* block) = 0;
  virtual uint32_t GetBlobBlockSize() const = 0;      // 512 when stored as 0
  virtual uint32_t GetBlobBlockDataSize() const = 0;  // block size minus 18
  virtual uint32_t GetBlobBlockCount() const = 0;
  // Blocks that `bytes` of value need (0 for no bytes).
  virtual uint32_t BlobBlocksNeeded(uint32_t bytes) const = 0;
  // Both free a chain whose every block `stamp` owns (`fixOwners` rewrites
  // foreign owners instead: repairs only); a bad link, a cycle or a foreign
  // owner raises OSTREL_MEMOCORRUPT and frees nothing. False when change
  // detection made the caller start again. The whole chain of a value from
  // `firstBlock` (nothing for 0), which is then set to 0:
  virtual bool FreeBlobBlocks(uint32_t& firstBlock, uint32_t stamp, bool fixOwners) = 0;
  // The tail of a chain from `block` on; `blocks` is the read-ahead hint (the
  // blocks the tail is expected to have):
  virtual bool FreeBlobChainTail(uint32_t block, uint32_t blocks, uint32_t stamp, bool fixOwners) = 0;
};

}  // namespace ostrel
