// The data file of a table (".DAT"): its header, its field descriptors, its
// fixed-size record slots and the record cache in front of them.
//
// One shared table of the engine owns one TDataFile and drives it through the
// storage host interfaces (IStorageTable, IStorageCursor, IStorageSession).
// The layout is in DataHeader.h. Every failure raises through
// ReportEngineError with the table's name and its database's name.
//
// Header state. The in-memory header image is authoritative while the file is
// open. Whether it must be written is a flag of its own (HeaderDirty), kept
// apart from the header's dirty byte: taking over another process's header
// (HeaderChanged) never makes our copy dirty, so merely noticing a change never
// rewrites the header.
//
// Validation. Nothing a file (or a server) says is used before it is checked:
// the field count, the record size, the blob field count and each descriptor
// (known type, data size that matches the type, value inside the record,
// length bytes of its texts) are checked at open and when a header is taken
// over; a damaged header or descriptor area raises OSTREL_HEADERCORRUPT (or
// OSTREL_OLDVERSION for another format) and the file stays closed.
// VerifyHeader is the stricter repair check of names, numbers, value texts,
// consecutive offsets and the file size.
//
// Record cache. Records are read in groups of up to 8192 bytes, found through
// the two most recent entries before an index by number, written back in
// runs of consecutive slots with one write per run (runs a few slots apart
// join into one span, the slots between rewritten as stored), and trimmed
// back to the session's record buffer settings, or to the cache's share of
// the table's budget (CacheBudget.h) where it has one. Inside a transaction nothing is written
// back: other processes read the file and a crash must find the last commit
// there. A cache full of changed records then moves them to a private spill
// file (SpillFile.h), from which a miss reads them back, until the commit's
// write-back copies them into the file or the rollback drops them; only a
// memory table, whose file is memory too, grows its cache instead, up to
// MaxCachedBytes. New records take the slots of deleted ones through the
// deleted chain. Under the record cache, a single record's miss outside a
// transaction reads the 4 KiB block of slots around it and keeps the stored
// bytes (DataBlockCache.h), so that a neighbour's miss costs neither the read
// lock nor a read.
//
// Concurrency: a TDataFile is used by one thread at a time (its table's
// owner). Every seek and the transfer that depends on it run inside the file
// object's section. Other processes are kept apart by the table's locks and
// the header's change counter.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <mutex>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "db/storage/CacheBudget.h"
#include "db/storage/DataBlockCache.h"
#include "db/storage/DataHeader.h"
#include "db/storage/ExternalSort.h"
#include "db/storage/FileHandler.h"
#include "db/storage/NumberedCache.h"
#include "db/storage/Record.h"
#include "db/storage/SpillFile.h"
#include "db/storage/StorageHost.h"

namespace ostrel {

// Counters of the record cache, zeroed at open.
struct TRecordCacheStats {
  uint32_t CacheHits = 0;
  uint32_t GroupReads = 0;
  uint32_t CompletedGroupReads = 0;
  uint32_t WriteBackRuns = 0;
  // Records a cache miss read ahead for the cursor's next reads.
  uint32_t RecordsReadAhead = 0;
  // Misses of single records answered from a block of stored slots, and
  // blocks read.
  uint32_t BlockHits = 0;
  uint32_t BlockReads = 0;
};

class TDataFile : public TFileHandler, public ICacheBudgetMember {
 public:
  // Local days since 30 December 1899, fraction = time of day.
  using TClock = std::function<double()>;

  // Records taken by one append beyond which the table is full.
  static constexpr uint32_t kMaxRecordCount = 200000000;
  // Bytes of record slots a file may reach.
  static constexpr int64_t kMaxFileBytes = 4000000000;
  // Entries of the MRU list looked at before the number index: the record
  // read last and the one merged after it by a group read.
  static constexpr size_t kMruProbe = 2;
  // The cache grows by at least this many records (and by an eighth of its
  // capacity when that is more) when nothing can be evicted.
  static constexpr size_t kCacheGrowth = 64;

  // `table` owns the file and outlives it.
  explicit TDataFile(IStorageTable& table);
  // Closes the file (see Close).
  ~TDataFile() override;

  // Upper bound of the record cache's image bytes while nothing can be
  // evicted or spilled (pinned records, a memory table inside a
  // transaction): growing past it raises OSTREL_OSENOMEM instead of
  // exhausting memory.
  size_t MaxCachedBytes = size_t{256} << 20;

  // The clock of the last-update stamp; the local time when not set.
  void SetClock(TClock clock) { clock_ = std::move(clock); }

  // --- Files ---------------------------------------------------------------

  // Opens the file, reads and checks the header and the descriptors and sets
  // up the cache; nothing when already open. OSTREL_OLDVERSION for another
  // format, OSTREL_HEADERCORRUPT for a damaged header or descriptor area; on
  // any failure the file is closed again.
  void Open() override;
  // Writes back what is dirty (records, descriptors, header) unless the table
  // is inside a transaction, then drops the cache and closes. Raises nothing:
  // a failed write-back is given up (the file then reports corruption or old
  // contents when it is opened again).
  void Close() override;
  // Builds the header and descriptors of a new table and creates the file
  // (open, held exclusively). They reach the disk with the next WriteHeader
  // and WriteFieldDescs. Refuses more than 1024 fields (OSTREL_FLDLIMIT), a
  // 129th blob field (OSTREL_BLOBLIMIT), a record above 65535 bytes
  // (OSTREL_RECTOOBIG) and descriptors whose values do not lie inside the
  // record (OSTREL_HEADERCORRUPT), before anything is created. The
  // password is stored only for an encrypted table.
  void InitNewFile(uint16_t languageId, uint16_t sortId, uint16_t userMajor, uint16_t userMinor,
                   bool encrypted, std::string_view password, std::string_view description,
                   uint16_t blobBlockSize, const std::vector<TFieldDesc>& descs);
  // Cuts the file after the descriptors, flushes it to disk when the session
  // forces flushes, and resets change counter, deleted chain, next record
  // number and last auto-increment; header dirty. The cache is the table's:
  // it discards it before.
  //
  // `keepLength`: the file is not cut, only its header reset; the bytes
  // past the header's last slot stay until SettleLength. For a table that
  // only its own statement sees and that is filled again at once (a copied
  // result at each execution): the new rows overwrite the old ones, and a
  // result as long as the last costs no truncation at all. Until then the
  // file is longer than the header says, which an open's header check
  // refuses: nothing may open the table in between.
  //
  // Bytes held back by HoldWrite are dropped unwritten: their slots are gone.
  void EmptyFile(bool keepLength = false);
  // Writes `count` bytes of records at `offset`, or holds them back where
  // the file is this process's alone and goes when it closes (a temporary
  // table's, outside a transaction, on disk), while what is held stays one
  // stretch of at most kMaxHeldBytes. A copied result's rows sorted from
  // memory are read back from the images its cursor kept, and the next
  // execution empties the table: a short result then costs no write at all.
  // Held bytes are written before anything else reads, writes, cuts,
  // measures, copies, flushes or closes the file through this object, so
  // every reader finds them where they belong.
  void HoldWrite(int64_t offset, const void* buffer, uint32_t count);
  static constexpr size_t kMaxHeldBytes = size_t{32} << 10;
  // Writes the bytes HoldWrite holds back; false when it holds none.
  bool WriteHeldBytes();
  bool HoldsBytes() const { return !held_.empty(); }
  // The file handler's own, after the held bytes are written.
  void Truncate(int64_t size) override;
  int64_t GetSize() override;
  void Flush() override;
  void CopyToFile(const std::string& destinationName, uint16_t progressStep = 0,
                  const TCopyProgressProc& progress = {}) override;
  void CopyFromFile(const std::string& sourceName, uint16_t progressStep = 0,
                    const TCopyProgressProc& progress = {}) override;
  // After an EmptyFile that kept the length: cuts the file after the last
  // slot the header counts when the old bytes reach past it. Nothing
  // otherwise.
  void SettleLength();

  // --- Header --------------------------------------------------------------

  // Reads the header image from the file; header clean.
  void ReadHeader();
  // Re-reads the stored header; when its change counter differs from ours the
  // image is taken over (header clean) and true returned. A header whose
  // version, record size or field count no longer match the open file is
  // refused with OSTREL_HEADERCORRUPT and not taken over.
  bool HeaderChanged();
  // When forced or dirty: change counter + 1, the marker values and the last
  // update time set, the 127 bytes written (dirty byte 1 when it was dirty),
  // the table marked changed, header clean; true. Else false. On a failed
  // write the image and the dirty flag stay as they were.
  bool WriteHeader(bool force);
  // Change counter + 1, header dirty, table changed; written later.
  void MarkHeaderChanged();
  // The unfinished-write byte of the header (TDataHeader::kUnfinishedWrite)
  // as the file holds it now.
  bool UnfinishedWriteOnDisk();
  // One read of the stored header for a reopen that nobody else can write
  // meanwhile (the files ours alone, or read-only to all): it answers
  // UnfinishedWriteOnDisk, and the image then stands in for the reads of
  // HeaderChanged (PeekedHeaderChanged) and ReadHeader (AdoptPeekedHeader).
  bool PeekHeader();
  bool PeekedHeaderChanged();
  void AdoptPeekedHeader();
  // Writes that byte alone and keeps the image in step, so a header written
  // meanwhile carries it too; the caller syncs when it must be durable.
  void SetUnfinishedWrite(bool on);
  // Cuts the file after the last slot the header counts (a crash may have
  // left records past it); true when it was longer.
  bool TrimToHeader();
  bool HeaderDirty() const { return headerDirty_; }
  // The 127-byte image.
  void GetHeader(void* buffer) const;
  const TDataHeader& Header() const { return header_; }
  // Reads the descriptor area (unscrambled when encrypted); descriptors clean.
  void ReadFieldDescs();
  // When the descriptors are dirty writes the area (scrambled when encrypted,
  // bytes 248..767 of each descriptor as zeros) and returns true.
  bool WriteFieldDescs();
  bool FieldDescsDirty() const { return descsDirty_; }
  // The repair check: version, language driver, every descriptor (data sizes
  // recomputed and stored), record size and file size. OSTREL_OLDVERSION,
  // OSTREL_CANNOTLOADLDDRV or OSTREL_HEADERCORRUPT.
  void VerifyHeader();
  // OSTREL_OLDVERSION unless the version byte is 5.
  void CheckVersion() const;

  // --- Accessors -------------------------------------------------------------

  int32_t GetChangeCount() const { return header_.ChangeCount(); }
  uint16_t GetFieldCount() const { return header_.FieldCount(); }
  uint16_t GetBlobFieldCount() const { return header_.BlobFieldCount(); }
  int32_t GetLastAutoInc() const { return header_.LastAutoInc(); }
  // Header dirty only when the value changes.
  void SetLastAutoInc(int32_t value);
  uint16_t GetRecordSize() const { return header_.RecordSize(); }
  // 512 when stored as 0.
  uint32_t GetBlobBlockSize() const;
  uint16_t GetLanguageId() const { return header_.LanguageId(); }
  uint16_t GetSortId() const { return header_.SortId(); }
  uint16_t GetUserMajorVersion() const { return header_.UserMajor(); }
  uint16_t GetUserMinorVersion() const { return header_.UserMinor(); }
  // Record slots of the file, deleted ones included.
  uint32_t GetPhysicalRecordCount() const;
  bool IsEncrypted() const { return header_.Encrypted(); }
  // Unscrambled copies; the password is empty for a table that is not encrypted.
  std::string GetDescription() const;
  std::string GetPassword() const;
  // Password (15 characters) and description (50) stored, scrambled when
  // encrypted (the password empty otherwise); the numbers set; header dirty.
  void UpdateTableInfo(std::string_view password, std::string_view description, int32_t lastAutoInc,
                       uint16_t userMajor, uint16_t userMinor);
  // Advances the last auto-increment value (2147483647 is followed by 1);
  // header dirty; returns the new value.
  int32_t NextAutoInc();
  // Advances the blob counter the same way; header dirty; returns it.
  int32_t NextBlobVersion();

  // --- Field descriptors ------------------------------------------------------

  // A copy of the descriptor at 1-based `position`; false (untouched) when out of range.
  bool GetFieldDesc(uint16_t position, TFieldDesc& desc) const;
  // A copy of the first descriptor with that field number (or name, without
  // regard to case in the table's collation), its position put in the copy;
  // false (untouched) when there is none.
  bool FindFieldDescByNumber(uint16_t number, TFieldDesc& desc) const;
  bool FindFieldDescByName(std::string_view name, TFieldDesc& desc) const;
  // Position of the field of that name, 0 when none.
  uint16_t GetFieldIndex(std::string_view name) const;
  // Copies number, name, subtype, description, required flag and the three
  // value texts into descriptor `position`; type, sizes and offset stay.
  // Descriptors dirty. False when the position is out of range.
  bool UpdateFieldDesc(uint16_t position, const TFieldDesc& desc);
  // The descriptors as held (read-only).
  const std::vector<TFieldDesc>& FieldDescs() const { return descs_; }
  // Changes whenever the descriptors held may have changed (read, created,
  // updated, cleared); never the same for two different sets within a
  // process, whatever file object held them. What is decoded from the
  // descriptors stays valid while this value does.
  uint64_t DescsGeneration() const { return descsGeneration_; }

  // --- Records ---------------------------------------------------------------

  // Pins record `recordNumber` and returns it in `record`. The next record
  // number appends a new zero slot (OSTREL_TABLEFULL past 200,000,000 records
  // or 4,000,000,000 bytes). A cache miss first lets the cursor look for
  // other processes' changes (under strict change detection only when the
  // cursor put its read lock off): when it resynchronised, the result is
  // false with no record and the caller starts over. With `readAhead` a
  // group of records is read in the reading direction: along the cursor's
  // index as far as its entries run consecutively, else in slot order, at
  // most 8192 bytes. Record 0 or a record that cannot be had:
  // OSTREL_FILECORRUPT. `cursor` may be null (no change check, no index
  // read-ahead).
  bool GetRecord(IStorageCursor* cursor, uint32_t recordNumber, bool readAhead, bool alongIndex, bool forward,
                 TRecord*& record);
  // Unpins; null is allowed.
  void ReleaseRecord(TRecord* record);
  // The cache hits of a batch read along an index, without a pin each:
  // copies the images of the cached records numbers[0], numbers[1] ... into
  // `out`, `size` bytes each, as GetRecord and a copy would (each counted
  // and moved to the MRU head), and stops at the first number that is 0,
  // above `highest`, not cached or cached with a shorter image. Returns how
  // many it copied; the caller takes the rest through GetRecord. Nothing is
  // read, locked or evicted.
  uint32_t CopyCachedRecords(const uint32_t* numbers, uint32_t count, uint32_t highest, uint16_t size,
                             uint8_t* out);
  // Copies the images of records first .. first + count - 1 (all below the
  // next record number) into `buffer`, count * record size bytes, as
  // GetRecord would show them: cached records (changed or appended ones
  // among them) from the cache, the others read from the file in one
  // transfer without taking a cache slot. Before it reads the file it lets
  // the cursor look for other processes' changes as GetRecord does: false
  // (nothing copied) when the cursor resynchronised. (DataFileScan.cpp)
  bool ReadRecordImages(IStorageCursor* cursor, uint32_t first, uint32_t count, uint8_t* buffer);
  // Moves whenever a record image this process shows may have changed: a
  // record handed out (GetRecord, AllocateRecord) or released, a record
  // freed, the cache dropped, the file set up anew at open. Copies of images
  // taken while it stays the same (and the change counter too) are still
  // what GetRecord would show. Unique across data file objects, so a copy
  // never matches a file opened later at the same address.
  uint64_t ImageGeneration() const { return imageGeneration_; }
  // A record of this file was changed in memory (TRecord's changing calls):
  // until the cache is seen to hold no dirty record again, its records may
  // be newer than the file's bytes.
  void NoteRecordDirtied() { recordsDirtied_ = true; }
  // The slot a new record will take: the deleted chain's head, or the next
  // record number when the chain is empty or the table has no primary index.
  uint32_t GetFreeRecordNumber();
  // Pins the slot of GetFreeRecordNumber. A slot from the deleted chain must
  // be a deleted record whose link lies inside the file, else
  // OSTREL_FILECORRUPT (a live record is never handed out twice); the chain
  // head then moves to its link. The record keeps its stored image; the
  // cursor fills it. False as for GetRecord.
  bool AllocateRecord(IStorageCursor* cursor, TRecord*& record);
  // Marks the record deleted and makes it the chain head (its link the old
  // head, or 0). A record already deleted stays as it is.
  void FreeRecord(TRecord* record);
  // Header dirty only when the value changes.
  void SetDeletedHead(uint32_t slot);
  // A cleared scratch record from the pool, and back (the reference becomes null).
  TRecord* NewRecordObject();
  void FreeRecordObject(TRecord*& record);
  // Writes every dirty unpinned cached record back, in runs of consecutive
  // slots, one write per run; true when anything was written. Outside a
  // transaction the records a transaction spilled are written first (the
  // cached ones may be newer images of the same slots). A failed run keeps
  // its records dirty and the spilled ones held.
  bool FlushRecords();
  // Writes dirty records back (FlushRecords) and empties the cache. Inside a
  // transaction dirty records cannot be written: OSTREL_FILECORRUPT is raised
  // and the cache stays; use DiscardRecordCache to drop changes on purpose.
  void ClearRecordCache();
  // Empties the cache and forgets the spilled records, dropping changes;
  // returns how many dirty cached records were dropped.
  size_t DiscardRecordCache();
  // Shrinks the cache to the session's record buffer settings, dropping least
  // recently used clean records (writing back once when none is clean,
  // outside a transaction).
  void TrimRecordCache();
  // Frees the scratch buffers of reads and write-backs (a run of written
  // records may have grown them to megabytes); the next use makes them anew.
  void ReleaseScratchBuffers();
  size_t CachedRecordCount() const { return cache_.Count(); }
  size_t RecordCacheCapacity() const { return cache_.Capacity(); }
  // From now on the record cache draws on `budget`, shared with the table's
  // index pages (see CacheBudget.h), starting with a share of the session's
  // record buffer bytes; null: those bytes alone, as without a budget. The
  // session's record count still caps the cache. The budget outlives the
  // file or is set to null first.
  void SetCacheBudget(TCacheBudget* budget);
  // The bytes of the budget the record cache may fill now.
  size_t CacheShareBytes() const { return shareBytes_; }
  size_t SpareShareBytes() const override;
  bool OldestUse(uint32_t& stamp) const override;
  size_t GiveShare(size_t bytes, size_t floor) override;
  uint32_t ReadGroup() const { return readGroup_; }
  // The blocks of stored slots under the record cache (DataBlockCache.h).
  const TDataBlockCache& Blocks() const { return blocks_; }
  // Records of this transaction held in the spill file.
  uint32_t SpilledRecordCount() const { return spill_.Count(); }
  const TRecordCacheStats& Stats() const { return stats_; }

  // --- Remote tables ---------------------------------------------------------

  // Header image, then one descriptor per field, from the session's reply
  // items; checked as a file's header is.
  // Rewrites the table's records in the order of the request's sort keys
  // (distinct, grouping, filtering and row limit as ExternalSort.h says).
  // Language, sort id, run size and temporary folder come from this file and
  // its session; the request supplies the fields, flags and callbacks. The
  // records are complete before the file is rewritten, so a failure leaves
  // the table as it was. Refused inside a transaction (the cache may hold
  // changes that must not reach the file yet).
  TSortResult SortRecords(TSortRequest request);

  void ReadRemoteHeader();
  // Record count, last auto-increment value and last update time from the
  // session's reply, or from a cursor's saved reply.
  void ReadRemoteCounters();
  void ReadRemoteCountersFromCursor(IStorageCursor& cursor);

  // --- Context ---------------------------------------------------------------

  IStorageTable& Table() const { return table_; }
  std::string GetTableName() const { return table_.TableName(); }
  std::string GetDatabaseName() const { return table_.GetDatabaseName(); }
  // Raises `code` with the table and database names (and `text`) in the context.
  [[noreturn]] void Raise(uint16_t code, std::string_view text = {}) const;

 protected:
  // Every write and truncation of this file object drops the blocks it
  // overlaps.
  void BeforeBytesChange(int64_t length, bool whole) override;

 private:
  friend class TRecord;
  friend class TDataFileSortSource;

  const TStorageSessionSettings& Settings() const { return table_.Session().StorageSettings(); }
  double Now() const;
  // File transfers under the section, with the table's error context.
  int32_t ReadAt(int64_t offset, void* buffer, uint32_t count, bool allowShort);
  void WriteAt(int64_t offset, const void* buffer, uint32_t count);
  void FlushToDiskIfForced();
  // HeaderChanged's comparison on an image already read.
  bool AdoptChangedHeader(const TDataHeader& stored);
  uint8_t* WriteBuffer(size_t size);
  uint8_t* ReadBuffer(size_t size);
  // The structural checks of a header and its descriptors (see the class comment).
  void CheckLayout(const TDataHeader& header, const std::vector<TFieldDesc>& descs) const;
  void CheckHeaderCounts(const TDataHeader& header) const;
  void SetUpCache();
  uint32_t CacheTarget() const;
  // What one cached record takes of the cache's bytes.
  uint32_t RecordCost() const;
  // Raises the cache's capacity by a share taken from the budget; false when
  // the budget gives none (the caller evicts).
  bool TakeShare();
  // The least recently used record that can leave, after writing back (or
  // spilling, in a transaction) when none is clean; null when none can.
  TRecord* FindOrMakeVictim();
  TSeedPair FileSeeds() const { return Settings().ScramblerSeeds.File; }
  TSeedPair TextSeeds() const { return Settings().ScramblerSeeds.Text; }
  void StoreText(size_t offset, size_t maxLength, std::string_view text);
  std::string LoadText(size_t offset, size_t maxLength) const;

  // Record cache internals.
  // `loadsImage`: the caller overwrites the whole image at once, so an
  // evicted record's image need not be cleared first.
  TRecord* GetCacheSlot(uint32_t recordNumber, bool loadsImage = false);
  void ReadRecordGroup(uint32_t recordNumber, uint32_t count, bool forward);
  // A single record's miss: the record from its stored block, or (under
  // the read lock, `readBlock`) from the block read now. Null when no
  // block answers it (the caller reads as without blocks). `ahead`: the
  // record is read ahead for a batch, not looked up (no hit is counted).
  TRecord* RecordFromBlock(uint32_t recordNumber, bool readBlock, bool ahead = false);
  // At a miss of `recordNumber` along the cursor's order, under the read
  // lock that the miss took: reads the records the cursor names next
  // (IStorageCursor::CollectRecordsAhead) that the cache lacks, in slot
  // order, so that its next reads find them without a lock of their own.
  // (DataFileReadAhead.cpp)
  void ReadRecordsAhead(IStorageCursor& cursor, uint32_t recordNumber, bool forward);
  bool DropLruRecord();
  // Writes the listed dirty records (unpinned, sorted by number) and makes
  // them clean; returns the number of writes.
  size_t WriteRecordList(const std::vector<TRecord*>& list);
  // Runs of dirty records at most kJoinGapBytes of slots apart, kJoinRuns or
  // more, are written as one span of at most kJoinSpanBytes: reading and
  // writing the slots between costs less than the writes it saves.
  static constexpr size_t kJoinGapBytes = 2048;
  static constexpr size_t kJoinSpanBytes = size_t{256} << 10;
  static constexpr size_t kJoinRuns = 3;
  // The same in record slots.
  uint32_t JoinGap() const;
  uint32_t JoinSpan() const;
  // Inside a transaction: moves the dirty unpinned records to the spill
  // file, clean in the cache from then on; true when any moved.
  bool SpillRecords();
  // Copies the spilled records into the file and forgets them.
  void WriteSpilledRecords();
  // Puts the spilled images among slots first .. first + count - 1 into
  // `buffer` (stored form); `fromFile` images at its start came from the
  // file. Returns how many leading slots the buffer now holds.
  uint32_t OverlaySpilled(uint32_t first, uint32_t count, uint32_t fromFile, uint8_t* buffer);
  void ReturnToPool(TRecord* record);
  bool InWindow(uint32_t recordNumber) const;
  bool InTransaction() const { return table_.InTransaction(); }
  void ReadRemoteCountersFrom(const std::function<uint32_t(void*, uint32_t)>& readItem);

  IStorageTable& table_;
  TClock clock_;
  TDataHeader header_;
  bool headerDirty_ = false;
  // Where the file ended before an EmptyFile that kept its length (-1: the
  // file ends where the header says).
  int64_t keptEnd_ = -1;
  // HoldWrite's bytes and where they go (none when empty); the buffer's
  // room is kept for the next execution's rows.
  std::vector<uint8_t> held_;
  int64_t heldOffset_ = 0;
  TDataHeader peeked_;  // PeekHeader's image
  bool descsDirty_ = false;
  std::vector<TFieldDesc> descs_;
  uint64_t descsGeneration_ = 0;
  void NoteDescsChanged();
  // GetFieldIndex's answers for the names asked since the descriptors last
  // changed: binding SELECT * over a wide table asks for every field by name,
  // and each answer compares the name with every field before it.
  struct TNameAnswers {
    std::mutex Lock;
    uint64_t Generation = 0;
    uint16_t LanguageId = 0;
    uint16_t SortId = 0;
    std::unordered_map<std::string, uint16_t> Positions;
  };
  mutable TNameAnswers nameAnswers_;
  std::vector<uint8_t> readBuffer_;
  std::vector<uint8_t> writeBuffer_;

  // Group read in progress: first slot and slot count (0 when none).
  uint32_t windowFirst_ = 0;
  uint32_t windowCount_ = 0;
  uint32_t readGroup_ = 1;
  // The numbers ReadRecordsAhead works on, kept between misses.
  std::vector<uint32_t> aheadNumbers_;
  // The last read-ahead: how many records it wanted, and the cache hits
  // counted when it ran (a walk that used them earns a larger next one).
  uint32_t aheadWanted_ = 0;
  uint32_t aheadHitsMark_ = 0;
  TNumberedCache<TRecord> cache_;
  TDataBlockCache blocks_;
  // A block's image of a record, copied before it is decrypted into a slot.
  std::vector<uint8_t> blockImage_;
  TCacheBudget* budget_ = nullptr;
  size_t shareBytes_ = 0;
  // What the last ask of the budget left for the next (a full cache asks
  // at every miss).
  TCacheBudget::TAskState askState_;
  std::vector<TRecord*> flushList_;
  TRecordStack pool_;
  TRecordCacheStats stats_;
  TSpillFile spill_;
  // A fresh generation range (at construction and at each set-up of the
  // cache): the high half counts ranges handed out in this process.
  static uint64_t NewImageGenerationRange();
  uint64_t imageGeneration_ = NewImageGenerationRange();
  // Whether the cache may hold a dirty record: set when a record is
  // changed, cleared when the cache is dropped or found clean. Only a dirty
  // record can be newer than the file, so while it is clear a read of the
  // file needs no look at the cache.
  bool recordsDirtied_ = false;
  // Spans written back (or spilled) so far, and the count when the cache was
  // last searched for a dirty record: only a write-back can make a cache
  // found dirty clean, so it is searched at most once between two.
  uint64_t writeBacks_ = 0;
  uint64_t dirtySearchedAt_ = UINT64_MAX;
};

}  // namespace ostrel
