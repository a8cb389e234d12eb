// TDataTable: one physical table as the process sees it.
//
// The shared table owns the table's three files (records, indexes, blobs,
// reached through ITableFiles), the flags they were opened with, the
// bookkeeping of record and table locks, and the detection of changes made by
// other users. A directory keeps one object per table name and storage kind;
// every cursor of the directory on that table shares it.
//
// Life: closed -> open (first Open or CreateFiles) -> more opens and closes
// change the open count -> closed again when the count reaches 0 outside a
// transaction. A table held by a transaction stays open with count 0 until
// the transaction ends. The directory frees the object when it is neither
// open nor held by a transaction.
//
// How locks map onto the operating system. Every lock is a byte range of one
// of the table's files, taken through TTableLocks on the file's handler
// (lock map in db/storage/TableLocks.h). The handler reaches the process's one
// file object for that file (TFileList), and the file object the OS layer's
// TFile::LockRange: a process-wide lock table that refuses every overlapping
// range and unlocks only exact ranges, in front of a Linux open-file-
// description lock (F_OFD_SETLK) that keeps other processes out. Memory files
// keep the same in-process refusal without the OS. So two table objects of
// one process (two sessions, or two directories on one folder) refuse each
// other's record and table locks exactly as two processes do. Because the
// file object cannot tell its handlers apart, a table object releases only
// the locks its own bookkeeping says it holds (the locked-records bitmap and
// the lock flags below); an unlock it does not hold is refused with
// OSTREL_UNLOCKFAILED before any byte is touched.
//
// The four table-level locks:
//   query read lock   shared     index read byte (+ blob read byte)
//   read lock         shared     index read byte (+ blob read byte)
//   write lock        exclusive  data table byte (unless the transaction
//                                lock holds it), index write range (+ blob)
//   transaction lock  exclusive  data table byte, start to end of a transaction
// A table that is exclusive or whose files carry the read-only attribute
// takes no byte at all (an exclusive table still marks the transaction lock
// held during a transaction). A lock taken in several parts that fails
// part-way releases the parts it took before it reports.
//
// Crash safety: from the first byte written to any of the three files until
// the end of the flush that completes the change, the data header's
// unfinished-write byte is 1 (set once; cleared without a sync, since a
// marker left standing only costs a repair). When the flush is to be durable
// the byte reaches the disk before any write it must cover: only appended
// slots past the data file's end (no header on the disk counts them) and the
// data header itself (whose sector carries the byte) may go first, so a
// durable append syncs the data file once, with the byte, and the index once. A table opened with the byte
// set had a writer die in the middle of a change: under the write lock the data and blob files are cut back
// to what their headers count, and the first cursor rebuilds every index from the records (RecoveryPending).
// Changes to records already counted by the header (modifications, deletions, reused slots) are not undone:
// the indexes are made to agree with whatever the records hold. A live writer holds the write lock from its
// first byte to its last, so any table-level lock that finds the byte set by no writer of this object was
// left by a writer that died while this process already had the table open:
// the lock is given back and refused with OSTREL_FILECORRUPT (DeadWriteFound)
// rather than answer from half-written files; a cursor alone on the table
// repairs it there and then (TakeOverDeadWrite), any other caller is refused
// until an open repairs it.
//
// Remote: in a remote session the server owns the files and takes every
// byte-range lock. The object then opens no file: Open, CreateFiles and Close
// only count cursors, and the locks, record locks and transaction steps keep
// the same bookkeeping as locally (so a second cursor of the process still
// finds a record in use, and unlocks inside a transaction still wait for its
// end) without touching a byte. The last Close forgets every lock it booked.
//
// Many record locks: a transaction that holds kRecordLocksBeforeRange record
// locks tries once for the range over every record byte (TTableLocks::
// LockRecordRange), which takes the place of its record locks; refused
// (another station holds a record lock), it goes on with record locks and
// tries again each time their number doubles. Holding the range, it locks
// further records without touching a byte, and other stations find every
// record locked until the transaction ends (or an intermediate commit), when
// the range goes and only the records still locked outside the transaction's
// deferred unlocks stay locked one by one.
//
// Waits: table-level waits follow the process's lock retry policy
// (platform/os/RetryPolicy.h); record locks retry LockRetryCount times,
// LockWaitTime milliseconds apart, through the session's lock sleep.
//
// Concurrency: used by the thread that uses its session.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "db/engine/sets/CursorFlags.h"
#include "db/engine/sets/RecordsBitmap.h"
#include "db/engine/tables/TableDefinition.h"
#include "db/engine/tables/TableFiles.h"
#include "db/engine/tables/TableShape.h"
#include "db/storage/StorageHost.h"

namespace ostrel {

// Record locks a transaction holds before it tries for one lock over them all.
inline constexpr uint32_t kRecordLocksBeforeRange = 4096;

class TDataCursor;
class TDataDirectory;
class TDataSession;

class TDataTable : public IStorageTable, private IFileWriteGate {
 public:
  // The initial size of the three record bitmaps.
  static constexpr int32_t kInitialBitmapRecords = 8192;

  // All flags false, counts 0, the three bitmaps and the three file objects
  // (from the session's factory) made for this table.
  explicit TDataTable(TDataDirectory& directory);
  // Closes the files (discarding what an exclusive temporary table buffered).
  // Raises nothing.
  ~TDataTable() override;
  TDataTable(const TDataTable&) = delete;
  TDataTable& operator=(const TDataTable&) = delete;

  // --- Settings, used by the directory before opening ----------------------
  void SetName(std::string_view name) { name_ = name; }
  void SetExclusive(bool value) { exclusive_ = value; }
  void SetInMemory(bool value) { inMemory_ = value; }
  void SetTemporary(bool value) { temporary_ = value; }

  const std::string& Name() const { return name_; }
  bool Exclusive() const { return exclusive_; }
  bool InMemory() const { return inMemory_; }
  bool Temporary() const { return temporary_; }
  bool FilesOpen() const { return filesOpen_; }
  // At least one file could only be opened for reading.
  bool ReadOnly() const { return readOnly_; }
  // At least one file carries the read-only attribute (implies ReadOnly).
  bool ReadOnlyAttribute() const { return readOnlyAttribute_; }
  // The index file was missing at open and was created empty (or was found
  // as another opener created it, unbuilt: that opener stopped before it
  // had built it).
  bool IndexRecreated() const { return indexRecreated_; }
  // True from an open that made the index file anew (IndexRecreated, files
  // that take locks) until FinishNewIndex: the table byte, taken before the
  // file was made, and the rest of the write lock are held meanwhile, so
  // that other processes opening the table wait until the first cursor has
  // built the new file's indexes (and repaired a crash). UnlockForWrite
  // keeps the lock until then.
  bool NewIndexPending() const { return newIndexPending_; }
  // The new index file is built: releases the write lock held since it was
  // made. Nothing when none is pending.
  void FinishNewIndex();
  uint16_t OpenCount() const { return openCount_; }
  uint16_t UserCursorCount() const { return userCursors_; }
  // One more user cursor without opening anything (a live result taking over
  // its source table's cursor).
  void IncUseCount() { ++userCursors_; }
  // One less, never below 0.
  void DecUseCount() {
    if (userCursors_ > 0) --userCursors_;
  }

  TDataDirectory& Directory() const { return directory_; }
  TDataSession& DataSession() const;
  ITableFiles& Files() const { return *files_; }

  // The file names: the directory's folder + the name with ".DAT", ".IDX",
  // ".BLB" (or any other extension) put in place.
  std::string FileNameWith(std::string_view extension) const;

  // --- Opening and closing --------------------------------------------------

  // One more opening cursor; opens the files when they are not open: the data
  // file, the index file (created empty when it is missing; see
  // NewIndexPending), the blob file
  // when the table has blob fields. A failure closes whatever was opened,
  // leaves the count as it was, and propagates.
  void Open();
  // One cursor less; when none is left and no transaction holds the table,
  // writes an exclusive table's buffers (or, with `discard`, drops a
  // temporary table's), releases every lock and closes the files. With
  // `keepIdle` a local disk table keeps its files and caches instead
  // (Dormant): every lock, open-mode locks included, is released exactly as
  // a close releases it, and the handles are parked, so this and other
  // processes see the table closed.
  void Close(bool discard, bool keepIdle = false);
  // Kept idle by the last Close: the next Open takes the open-mode locks
  // again and reuses files and caches when they are provably still valid
  // (the names reach the same files, none changed its read-only attribute,
  // and change detection finds the stored change counters as this process
  // left them, or drops the caches it finds stale); otherwise it closes
  // them and opens anew.
  bool Dormant() const { return dormant_; }
  // Closes an idle table's files for good; raises nothing.
  void CloseDormant() noexcept;
  // The header watches of the table's last cursor (opaque here), kept while
  // the files stay open so that the next cursor need not map them again.
  void KeepHeaderWatches(std::shared_ptr<void> watches) { headerWatches_ = std::move(watches); }
  std::shared_ptr<void> TakeHeaderWatches() { return std::move(headerWatches_); }
  const std::shared_ptr<void>& KeptHeaderWatches() const { return headerWatches_; }
  // What the table's cursors decoded from its descriptors (see TTableShape).
  TTableShape& Shape() { return shape_; }
  // About how much memory the table's caches hold.
  size_t CachedBytes() const { return files_->CachedBytes(); }
  // Creates the files of a new table, open once (exclusively when the flag
  // is set). A failure leaves the object closed with its count as before.
  // With createNew no file may exist yet (another process's table keeps
  // its files; the files made before the refusal are removed again).
  // `resolvedFolder` (with createNew, a disk table): the files are made in
  // that folder, spelled as the file system does, without resolving their
  // names again (TTableCreateOptions::ResolvedFolder).
  void CreateFiles(const TTableDefinition& definition, bool createNew = false,
                   const std::string& resolvedFolder = {});
  // The open files (of a temporary table just made, kept open for its
  // cursor) are removed when they close, as the files of a temporary table
  // opened are. Nothing for a remote or memory table.
  void DeleteFilesAtClose();
  // Removes the ".DAT" and ".IDX" files and the ".BLB" file when it exists.
  void DeleteFiles();
  // Renames the files to `newName` (a name with a folder of its own is used
  // as it is; any other lies in the directory's folder); with `backup` they
  // become the ".DBK", ".IBK", ".BBK" files of `newName` (of the table's own
  // name when `newName` is empty), replacing older backups. Missing files are
  // skipped. When one rename fails, those already done are undone.
  void RenameFiles(std::string_view newName, bool backup);
  // Writes every buffered change, then copies the index file to ".IBK".
  void BackupIndex();
  // Copies ".IBK" back over the index file (unless skipCopy), then deletes
  // ".IBK" when deleteBackup is set and it exists.
  void RestoreIndex(bool skipCopy, bool deleteBackup);
  // Empties the three files and drops and re-sizes the caches.
  // `keepLength`: a temporary table open to this process alone keeps the
  // data and index files' length until SettleLengths (ITableFiles); any
  // other table is emptied as usual.
  void EmptyTable(bool keepLength = false);
  void SettleLengths();
  // The repair checks of the headers (the index header unless it was just
  // recreated, the blob header when the table has blob fields); nothing when
  // they passed before and change detection has seen no stored counter move.
  void VerifyFiles();
  // VerifyFiles passed and no stored change counter moved since (an idle
  // table opened again, whose change detection already ran).
  bool FilesVerified() const { return headersVerified_; }
  // The temporary indexes of this process's cursors hold the keys of the
  // changes made through this table object only: since change detection
  // last found another user's change, they lag behind the files until a
  // cursor's resynchronisation builds them again (and clears this).
  bool TemporaryIndexesBehind() const { return temporaryIndexesBehind_; }
  void ClearTemporaryIndexesBehind() { temporaryIndexesBehind_ = false; }
  void MarkTemporaryIndexesBehind() { temporaryIndexesBehind_ = true; }

  // --- Crash recovery ---------------------------------------------------------

  // True from an open that found a change cut short by a crash (the files are
  // already cut back; the write lock is held) until FinishRecovery.
  bool RecoveryPending() const { return recoveryPending_; }
  // The indexes are rebuilt: writes and syncs everything, clears the
  // unfinished-write byte and releases the write lock.
  void FinishRecovery();
  // A step of the rebuild that a later repair starts from, should this one
  // be cut short: the index file's pages as far as they are made, synced,
  // then its header, synced. The unfinished-write byte stays set.
  void WriteRepairCheckpoint();
  // The rebuild failed: releases the write lock and leaves the byte set, so
  // the next open tries again.
  void AbandonRecovery();
  // The last table-level lock was refused because a writer that died left
  // the unfinished-write byte set (see the class comment); cleared by the
  // next lock taken and by a repair.
  bool DeadWriteFound() const { return deadWriteFound_; }
  // For the only cursor of the table, holding no table-level lock: takes
  // the write lock and cuts the files back as an open that finds the byte
  // does; true when a repair is then pending (the cursor rebuilds the
  // indexes, as at open), false when another process repaired meanwhile.
  bool TakeOverDeadWrite();
  // The cursor that opened the table while it stays open (cleared by its
  // close): a transaction's start that finds a dead writer's byte lets it
  // repair the table when it is still the only one (TDataCursor::
  // RepairDeadWrite, handed over as `repairDeadWrite`), as a write through
  // it would.
  TDataCursor* LoneCursor() const { return loneCursor_; }
  void SetLoneCursor(TDataCursor* cursor, std::function<bool()> repairDeadWrite = {}) {
    loneCursor_ = cursor;
    loneRepair_ = cursor != nullptr ? std::move(repairDeadWrite) : nullptr;
  }
  // The lone cursor's repair; false without one.
  bool RepairDeadWriteByLoneCursor() const { return loneCursor_ != nullptr && loneRepair_ && loneRepair_(); }
  // For the only cursor of the table, holding no table-level lock, that
  // found the indexes disagreeing with the records: takes the write lock,
  // reads the headers again and, when `stillDamaged` says so under the
  // lock, leaves a repair pending as an open after a crash does (the cursor
  // rebuilds every index; FinishRecovery writes and releases). False, with
  // nothing held, when the table is not in that state or is whole again.
  bool BeginRepair(const std::function<bool()>& stillDamaged);

  // Writes to shared table files that came without the write lock and were
  // refused, by any table of the process since it started (none, unless
  // the engine has a fault: tests check that it stays 0).
  static uint32_t UnlockedWritesRefused();

  // --- Buffers and change detection ------------------------------------------

  // Writes the buffered changes (blob blocks, records, index pages, in that
  // order). Nothing for a read-only table; inside a transaction only the
  // forced headers are marked changed and written at commit.
  // Force has no table form.
  void FlushBuffers(TFlushFlags flags);
  // Drops every cached record, page and block; `trim` shrinks the caches to
  // the session's settings, `reread` reads the three headers again.
  void DiscardBuffers(bool trim, bool reread);
  // Asks the OS to flush each open file (unless the session already forces
  // every write through).
  void FlushOSBuffers();
  // True when another user changed the table since this process last
  // looked; the stale caches are dropped. Called after each table-level lock.
  bool DetectChanges();
  bool HasBlobFile() const;

  // --- Table-level locks ----------------------------------------------------

  // Each Lock returns whether DetectChanges found changes (false when the
  // lock was not taken because another lock covers it or no lock applies).
  bool LockForQuery();
  void UnlockForQuery();
  bool LockForRead();
  void UnlockForRead();
  bool LockForWrite();
  void UnlockForWrite();
  bool LockForTransaction();
  void UnlockForTransaction();

  bool QueryLockHeld() const { return query_.held; }
  bool ReadLockHeld() const { return read_.held; }
  bool WriteLockHeld() const { return writeLockHeld_; }
  bool TransactionLockHeld() const { return transactionLockHeld_; }
  // Inside a transaction that holds its lock, every change stays in the
  // caches (and the transaction's spill file) until the commit, and the
  // transaction lock keeps every other writer out: the file write locks are
  // taken by the commit alone, not around each record change.
  bool WritesWaitForCommit() const { return inTransaction_ && transactionLockHeld_ && !IsRemote(); }

  // --- Record locks ------------------------------------------------------------

  // Locks record n, retrying while another holder has it; false at once for
  // an exclusive or read-only-attribute table, or when the transaction
  // already holds n. OSTREL_RECLOCKFAILED for n = 0 and when the retries run
  // out (then nothing this call took is left held). The read lock taken on
  // the way (change detection) stays for the caller to release after its
  // read; the result says whether changes were found.
  bool LockRecord(uint32_t n);
  // Unlocks record n; inside a transaction the unlock waits for its end.
  // OSTREL_UNLOCKFAILED for n = 0, for a record this object does not hold,
  // and when the byte cannot be released.
  void UnlockRecord(uint32_t n);
  // Unlocks every record held (or only those whose unlock was deferred).
  void UnlockAllRecords(bool deferredOnly);
  bool IsRecordLocked(uint32_t n) const;
  // Whether the transaction's record locks are widened into the range.
  bool RecordRangeHeld() const { return recordRangeHeld_; }
  // Records that a cursor of this process has locked (kept by the cursors).
  void MarkRecordInUse(uint32_t n);
  void ClearRecordInUse(uint32_t n);
  bool IsRecordInUse(uint32_t n) const;

  // --- Transaction steps (the directory calls them for each table) -----------

  // True from joining to the end of the commit or the rollback.
  bool HeldByTransaction() const { return inTransaction_; }
  void JoinTransaction();
  void RollbackTableChanges();
  void LockForCommit();
  void WriteCommit(bool end, bool forceFlush);
  void EndCommit(bool end);

  // --- IStorageTable -----------------------------------------------------------
  IStorageSession& Session() override;
  std::string TableName() const override { return name_; }
  std::string GetDatabaseName() const override;
  bool InTransaction() const override { return inTransaction_; }
  // Other users read the files between this table's flushes.
  bool FreedBlocksWaitForRecords() const override;
  bool WritesAreDurable() const override { return durableWrite_ || ForcedFlushes(); }
  bool TableChanged() const override { return changed_; }
  void SetTableChanged() override { changed_ = true; }
  bool IsRemote() const override;
  bool IsEncrypted() const override;
  uint32_t ReadReplyItem(void* buffer, uint32_t capacity) override;
  // Remote tables: from the reply to a cursor's open, the read-only flag
  // (servers from 30800 on) and the read-only-attribute flag (which sets
  // read-only too), then the data header with its field descriptors, the
  // index header and the blob change counter, each checked as the files'
  // own headers are (OSTREL_HEADERCORRUPT and the like).
  void ReadRemoteOpenInfo(int64_t serverVersion);
  // The change state of a cursor state: the data file's counters and the
  // live record count, from the session's reply or from `cursor`'s saved one.
  void ReadRemoteCounters();
  void ReadRemoteCountersFromCursor(IStorageCursor& cursor);
  bool GetFieldDesc(uint16_t fieldNumber, void* descriptor) override;
  uint16_t GetFieldCount() const override;
  bool NoPrimaryIndex() const override;
  void SetRecordCount(uint32_t count) override;

 private:
  struct TReadLockState {
    bool held = false;
    uint16_t indexByte = 0;
    uint16_t blobByte = 0;
  };

  bool TakesNoLocks() const { return exclusive_ || readOnlyAttribute_; }
  void SetFileNamesAndFlags();
  // Releases every lock and closes the three handlers; raises nothing.
  void ShutFiles() noexcept;
  // The first half of ShutFiles: every table, record and transaction lock
  // this object holds is released and forgotten; raises nothing.
  void ReleaseAllLocks() noexcept;
  // Close's idle form (see Close); false when the files cannot stay open
  // idle, and then nothing changed.
  bool GoDormant();
  // Open's idle form: true when the idle files are in use again, false when
  // they were closed for a fresh open.
  bool Reawaken();
  // A remote table's close: drops the lock bookkeeping; raises nothing.
  void ForgetRemoteLocks() noexcept;
  bool LockShared(TReadLockState& state);
  void UnlockShared(TReadLockState& state);
  [[noreturn]] void Fail(uint16_t code) const;
  // IFileWriteGate: marks the change before its first byte, and syncs the
  // mark before the first write it must cover when the change is durable.
  void BeforeFileWrite(const TFileHandler& file, int64_t offset, int64_t length, bool truncation) override;
  // Whether the write may reach the disk before the unfinished-write byte:
  // it touches nothing a header on the disk counts, or only the data header.
  bool WritableBeforeMark(const TFileHandler& file, int64_t offset, int64_t length, bool truncation);
  // The session's forced flushes, which a temporary table never takes: a
  // crash loses it whatever reached the disk.
  bool ForcedFlushes() const;
  // A write reached the gate of shared files without the write lock: a
  // fault of the engine. The write is refused with OSTREL_WRITEERR and
  // counted (UnlockedWritesRefused); debug builds say so on stderr.
  [[noreturn]] void RefuseUnlockedWrite(const TFileHandler& file) const;
  // Clears the unfinished-write byte when this table set it.
  void EndUnfinishedWrite();
  // Gates on the three handlers (tables whose files can outlive a crash).
  void SetWriteGates(bool on);
  // At open: the byte set means a writer died mid-change (see above).
  void RecoverInterruptedWrite();
  // At open, after the data file: opens the index file, making it anew when
  // it is missing. True when this open made it (or takes over one made and
  // left unbuilt), holding the table byte and the index write range (see
  // NewIndexPending).
  bool OpenIndexFile();
  // What opening the index file found; failures other than these raise.
  enum class TIndexOpen : uint8_t {
    Opened,
    Missing,  // no such file
    Refused,  // access refused (or, for an instant, its creation's share lock)
    Short,    // no whole header (or not yet: the file was just created)
  };
  TIndexOpen TryOpenIndex();
  // Refuses the open of a table whose index file is missing or unbuilt and
  // whose files cannot be written (OSTREL_OSEACCES, saying so).
  [[noreturn]] void RefuseUnbuildableIndex() const;
  // Creates the empty index file, opens it and marks it recreated. `shared`:
  // other processes may open the files meanwhile (under the table byte), and
  // a creation refused by an opener holding the new file for an instant is
  // tried again, as lock waits are.
  void MakeIndexFile(bool shared);
  // Under a table-level lock this object has just taken: whether the
  // unfinished-write byte is set though no writer of this object set it.
  bool DeadWriteOnFiles();
  // Reports the refusal of a lock that found a dead writer's byte (the lock
  // already given back).
  [[noreturn]] void RefuseDeadWrite();
  // Reawaken's checks for files no other process can write meanwhile: the
  // unfinished-write byte and the change counters, with one read of the
  // data header.
  void RecheckUnlockedFiles();
  // DetectChanges; `dataHeaderPeeked`: the data header image PeekDataHeader
  // just read stands for the file's.
  bool DetectChangesOf(bool dataHeaderPeeked);
  // Grows the bitmaps to cover the physical record count + 1 and record n;
  // they never shrink, so no lock held is forgotten.
  void SizeBitmaps(uint32_t n);
  // Counts a record lock just taken and widens the transaction's record
  // locks into the range when their number has reached the next attempt.
  void NoteRecordLockTaken();
  // Gives the record range back, keeping the records locked that `deferredOnly`
  // says stay (those whose unlock the transaction did not defer).
  void ReleaseRecordRange(bool deferredOnly);

  TDataDirectory& directory_;
  uint16_t openCount_ = 0;
  uint16_t userCursors_ = 0;
  std::string name_;
  bool filesOpen_ = false;
  bool exclusive_ = false;
  bool readOnly_ = false;
  bool readOnlyAttribute_ = false;
  bool inMemory_ = false;
  bool temporary_ = false;
  std::unique_ptr<ITableFiles> files_;
  bool indexRecreated_ = false;
  TRecordsBitmap lockedRecords_;
  TRecordsBitmap recordsInUse_;
  TRecordsBitmap deferredUnlocks_;
  TReadLockState query_;
  TReadLockState read_;
  bool writeLockHeld_ = false;
  bool transactionLockHeld_ = false;
  bool recordRangeHeld_ = false;
  uint32_t recordLocksHeld_ = 0;  // record bytes held one by one
  uint32_t nextRecordRangeAttempt_ = kRecordLocksBeforeRange;
  bool inTransaction_ = false;
  bool changed_ = false;
  bool unfinishedWrite_ = false;  // this table set the byte and has not cleared it
  bool durableWrite_ = false;     // the flush in progress syncs what it writes
  bool markUnsynced_ = false;     // the byte set by this table may not be on the disk yet
  bool recoveryPending_ = false;
  bool newIndexPending_ = false;  // see NewIndexPending
  bool deadWriteFound_ = false;
  bool takingOverDeadWrite_ = false;   // RecoverInterruptedWrite's own write lock
  TDataCursor* loneCursor_ = nullptr;  // see LoneCursor
  std::function<bool()> loneRepair_;
  bool dormant_ = false;
  bool indexReplaced_ = false;           // RestoreIndex copied a file over the index
  bool headersVerified_ = false;         // VerifyFiles passed; no stored counter moved since
  bool temporaryIndexesBehind_ = false;  // see TemporaryIndexesBehind
  bool descsReadAtOpen_ = false;         // by the files' fresh open, not since parked
  std::shared_ptr<void> headerWatches_;  // see KeepHeaderWatches
  TTableShape shape_;                    // see Shape
  bool dormantExclusive_ = false;        // the share mode the idle files had
};

}  // namespace ostrel
