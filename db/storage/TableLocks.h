// The lock bytes of a table's three files and the primitives that take and
// release them, with the change detection and flush order that the table
// engine builds from them.
//
// Processes sharing a table never talk to each other: they coordinate only
// through byte-range locks on its files and the change counters in the file
// headers. Every lock byte lies above offset 4,000,000,000, the largest size
// a table file may reach, so locks never cover data.
//
//   data   4294967294 - n        1 byte      record n (1..200,000,000)
//   data   4294967295            1 byte      table lock (writes outside a
//                                            transaction, whole transactions)
//   data   4094967293    200,000,001 bytes   every record byte (a transaction
//                                            holding many record locks)
//   index  4294901759        65,536 bytes    write lock
//   index  4294967295 - r        1 byte      read lock, r random in 1..65535
//   blob   as the index file
//   each   4294967296 (2^32)          1 byte      queue byte of the waits
//
// A transaction that holds many record locks widens them into the one range
// over every record byte, taken only at once and only where no other station
// holds a record lock (LockRecordRange): the operating system keeps a file's
// locks in one list, so every further record lock would cost a walk over all
// of them. Another station's record lock is then refused as if that record
// were locked, until the transaction ends and the range goes
// (UnlockRecordRangeKeeping).
//
// Waits are taken in turn: a process that wants the table lock or a write
// lock first takes the file's queue byte, polls for its lock holding it, and
// lets it go once granted. A holder that releases its lock and comes straight
// back must queue behind the waiter that holds the queue byte, so a looping
// writer no longer wins every poll. The queue byte lies past every byte the
// lock map above gives a meaning to; a process that does not know it simply
// does not queue.
//
// A write lock's range covers every byte a reader may hold, so a writer waits
// for all readers and a reader waits for the writer; any number of readers
// hold locks together (two that pick the same byte retry with new ones).
//
// Locks belong to the file, not to a handle: within the process the file
// object refuses overlapping ranges, between processes the operating system
// does. Every operation reports failure as false and raises nothing; the table
// engine turns failures into OSTREL_LOCKTIMEOUT, OSTREL_RECLOCKFAILED or
// OSTREL_UNLOCKFAILED. Waits (32,767 attempts 3 ms apart in production) run
// through the process's lock retry policy (platform/os/RetryPolicy.h).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "db/storage/FileHandler.h"

namespace ostrel {

inline constexpr int64_t kTableLockOffset = 4294967295LL;
inline constexpr int64_t kRecordLockBase = 4294967294LL;  // record n locks base - n
inline constexpr uint32_t kMaxLockedRecord = 200000000u;
inline constexpr int64_t kRecordRangeOffset = 4094967293LL;
inline constexpr int64_t kRecordRangeLength = 200000001LL;
inline constexpr int64_t kWriteLockOffset = 4294901759LL;
inline constexpr int64_t kWriteLockLength = 65536;
inline constexpr int64_t kReadLockBase = 4294967295LL;  // reader r locks base - r
inline constexpr int64_t kQueueLockOffset = 4294967296LL;

class TTableLocks {
 public:
  // Data file. One attempt at record n's byte; false for n outside 1..200,000,000.
  static bool LockRecord(TFileHandler& dataFile, uint32_t n);
  static bool UnlockRecord(TFileHandler& dataFile, uint32_t n);
  // The table byte, waiting under the retry policy.
  static bool LockTable(TFileHandler& dataFile);
  static bool UnlockTable(TFileHandler& dataFile);
  // Releases the whole record range; true only where exactly it is locked.
  static bool UnlockRecordRange(TFileHandler& dataFile);
  // One attempt at the whole record range in place of the `heldRecords`
  // record locks the caller holds; false, with those locks as they were,
  // when anyone else holds a record byte.
  static bool LockRecordRange(TFileHandler& dataFile, size_t heldRecords);
  // Releases the record range but for the records in `kept` (descending
  // record numbers), which stay locked one by one without a moment free.
  static bool UnlockRecordRangeKeeping(TFileHandler& dataFile, const std::vector<uint32_t>& kept);

  // Index and blob files.
  // The writer's range, waiting under the retry policy.
  static bool WriteLock(TFileHandler& file);
  static bool WriteUnlock(TFileHandler& file);
  // A reader's byte: r is drawn anew (1..65535) for every attempt; true with
  // the granted r, false with the last r tried when the attempts run out.
  static bool ReadLock(TFileHandler& file, uint16_t& r);
  static bool ReadUnlock(TFileHandler& file, uint16_t r);

  // A uniform choice in 0..65535 with 0 mapped to 1, from the process's
  // generator (seeded once; thread-safe).
  static uint16_t RandomReaderByte();
  // Restarts the generator from `seed` (tests that want repeatable bytes).
  static void SeedReaderBytes(uint32_t seed);
};

// The steps of change detection, supplied by the table from its three files.
// A step left empty is skipped (a blob step for a table without BLOB fields).
struct TChangeDetectionSteps {
  std::function<bool()> IndexHeaderChanged;  // re-read when the counter moved
  std::function<void()> ClearPageCaches;     // the ordinary (non-temporary) pages
  std::function<void()> ReadDataHeader;      // unconditional re-read
  std::function<bool()> DataHeaderChanged;
  std::function<void()> ClearRecordCache;
  std::function<bool()> BlobHeaderChanged;
  std::function<void()> ClearBlockCache;
};

// Looks for other processes' changes, cheapest first: a moved index header
// drops the page caches, re-reads the data header and drops the record cache;
// else a moved data header drops the record cache; then a moved blob header
// drops the block cache. True when anything changed (the caller repositions).
// Call it while holding the table read or write lock.
bool DetectTableChanges(const TChangeDetectionSteps& steps);

// The steps of a flush point, supplied by the table. Each Write* returns
// whether it wrote anything; Sync* forces that file to disk.
struct TTableFlushSteps {
  std::function<bool()> WriteBlobs;    // dirty blocks, then the blob header
  std::function<bool()> WriteRecords;  // dirty records, the data header and descriptors
  std::function<bool()> WriteIndex;    // dirty pages, then the index header
  std::function<bool()> LinkFreedBlobs;  // blocks the change freed, then the blob header
  std::function<void()> SyncBlobs;
  std::function<void()> SyncRecords;
  std::function<void()> SyncIndex;
};

// Writes back a table in the order that keeps a crash harmless: blob blocks
// before the records that point to them, records before the index pages that
// point to records, and blocks the change freed after the records that no
// longer point to them. With `forceToDisk` every file that was written is synced
// right after its writes, in the same order, so a crash leaves at worst
// unreferenced blocks, never a record pointing at a torn blob. True when
// anything was written.
bool FlushTableFiles(const TTableFlushSteps& steps, bool forceToDisk);

// A read-only shared mapping of the first page of a table file on disk,
// through which the change counter at offset 0 of its header is seen
// without a system call. The mapping shares the operating system's page
// cache with every process's writes, so a header another process has
// written shows at once. Strict change detection compares these counters
// with those it saw under its last read lock and takes the lock again only
// when one moved (or on a cache miss). Memory files, files that cannot be
// mapped and files on network file systems (whose other writers do not go
// through this machine's page cache) have no watch.
class THeaderWatch;

// What a reader taking the table read lock can vouch for: that the stored
// headers still carry the change counters the table holds in memory (seen
// through header watches), so change detection has nothing to find and its
// header reads are saved. A check is installed for one lock call on the
// calling thread; `owner` names the table it speaks for.
//
// A check may also vouch for the data header's unfinished-write byte: that
// the watched header shows it clear. Asked under the lock, where no writer
// can set it meanwhile, that answers what reading the byte from the file
// would (the watch shares the page cache with every writer), without the
// read.
class TStoredHeadersCheck {
 public:
  using TCheck = bool (*)(void* context);
  TStoredHeadersCheck(const void* owner, TCheck check, void* context, TCheck writeClear = nullptr);
  ~TStoredHeadersCheck();
  TStoredHeadersCheck(const TStoredHeadersCheck&) = delete;
  TStoredHeadersCheck& operator=(const TStoredHeadersCheck&) = delete;
  // True when a check for `owner` is installed and holds. Ask it only while
  // holding the lock that keeps writers out.
  static bool Unchanged(const void* owner);
  // True when a check for `owner` is installed and shows the unfinished-
  // write byte clear; false when it cannot tell (the caller reads the
  // byte). Ask it only while holding the lock that keeps writers out.
  static bool UnfinishedWriteClear(const void* owner);

 private:
  const void* owner_;
  TCheck check_;
  void* context_;
  TCheck writeClear_;
  TStoredHeadersCheck* previous_;
};

class THeaderWatch {
 public:
  THeaderWatch() = default;
  ~THeaderWatch() { Detach(); }
  THeaderWatch(const THeaderWatch&) = delete;
  THeaderWatch& operator=(const THeaderWatch&) = delete;

  // Maps the start of the file at `path`; false (nothing mapped) when the
  // file cannot be opened or mapped, is shorter than a counter or lies on a
  // network file system. A mapping of the same file that a watch detached
  // earlier is taken over instead of mapping it anew.
  bool Attach(const std::string& path);
  // Stops watching. The mapping is kept for a later Attach of the same file
  // (a few per process, the oldest given up first) unless the file has been
  // deleted; kept mappings of deleted files are given up here too.
  void Detach();
  bool Attached() const { return view_ != nullptr; }
  // The four bytes at offset 0 as stored (scrambled or not); 0 when detached.
  uint32_t Stamp() const;
  // The byte at `offset` (within a header, below 4096) as stored; 0 when
  // detached.
  uint8_t ByteAt(size_t offset) const;

 private:
  // Takes over the kept mapping of the file with this identity, if any.
  bool TakeIdle(uint64_t device, uint64_t inode);
  void* view_ = nullptr;
  int fd_ = -1;  // kept open with the mapping, to tell whether the file still exists
  uint64_t device_ = 0;
  uint64_t inode_ = 0;
};

}  // namespace ostrel
