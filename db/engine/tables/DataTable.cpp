#include "db/engine/tables/DataTable.h"

#include <atomic>
#include <cstdio>
#include <exception>
#include <utility>
#include <vector>

#include "db/base/EngineErrors.h"
#include "db/engine/tables/CursorChangeWatch.h"
#include "db/engine/tables/DataDirectory.h"
#include "db/engine/tables/DataSession.h"
#include "db/engine/tables/EnginePaths.h"
#include "db/engine/tables/StorageTableFiles.h"
#include "db/engine/wire/RemoteConnection.h"
#include "db/storage/BlobFile.h"
#include "db/storage/DataFile.h"
#include "db/storage/IndexFile.h"
#include "db/storage/PhysicalFile.h"
#include "db/storage/TableLocks.h"
#include "platform/os/RetryPolicy.h"

namespace ostrel {

TDataTable::TDataTable(TDataDirectory& directory) : directory_(directory) {
  lockedRecords_.SetSize(kInitialBitmapRecords);
  recordsInUse_.SetSize(kInitialBitmapRecords);
  deferredUnlocks_.SetSize(kInitialBitmapRecords);
  files_ = directory.Session().MakeTableFiles(*this);
}

TDataTable::~TDataTable() {
  if (dormant_) CloseDormant();
  if (!filesOpen_) return;
  if (IsRemote()) {
    ForgetRemoteLocks();
    return;
  }
  try {
    if (!IsRemote() && exclusive_ && !readOnly_ && !temporary_ && !inTransaction_)
      FlushBuffers(TFlushFlag::Trim);
  } catch (const std::exception&) {
    // Nothing can report from here; the files' own close writes back again.
  }
  ShutFiles();
}

TDataSession& TDataTable::DataSession() const {
  return directory_.Session();
}

IStorageSession& TDataTable::Session() {
  return directory_.Session();
}

std::string TDataTable::GetDatabaseName() const {
  return directory_.GetDatabaseName();
}

bool TDataTable::IsRemote() const {
  return directory_.IsRemote();
}

bool TDataTable::FreedBlocksWaitForRecords() const {
  // An exclusive, memory or temporary table is read by nobody else, and an
  // exclusive one writes back only when its caches trim or it closes.
  return !exclusive_ && !inMemory_ && !temporary_ && !IsRemote();
}

std::string TDataTable::FileNameWith(std::string_view extension) const {
  return directory_.Path() + WithTableExtension(NativeTableName(name_), extension);
}

void TDataTable::SetFileNamesAndFlags() {
  TFileHandler* handlers[] = {&files_->Data(), &files_->Index(), &files_->Blob()};
  const char* extensions[] = {".DAT", ".IDX", ".BLB"};
  for (int i = 0; i < 3; ++i) {
    handlers[i]->FileName = FileNameWith(extensions[i]);
    handlers[i]->InMemory = inMemory_;
    handlers[i]->Exclusive = exclusive_;
    handlers[i]->Temporary = temporary_;
  }
}

bool TDataTable::HasBlobFile() const {
  // The blob field count first: most tables have none, and it is one look at
  // the header held, where remoteness asks the directory and its session
  // (change detection asks this at every step).
  return filesOpen_ && files_->BlobFieldCount() > 0 && !IsRemote() && files_->Blob().Opened();
}

void TDataTable::Open() {
  if (filesOpen_) {
    ++openCount_;
    return;
  }
  if (dormant_ && Reawaken()) return;
  if (IsRemote()) {
    // The server holds the files; the cursor loads the header images from
    // its open reply.
    filesOpen_ = true;
    ++openCount_;
    query_ = {};
    read_ = {};
    return;
  }
  indexRecreated_ = false;
  newIndexPending_ = false;
  SetFileNamesAndFlags();
  try {
    files_->Data().Open();
    const bool makingIndex = OpenIndexFile();
    try {
      if (files_->BlobFieldCount() > 0) {
        files_->SetBlobBlockSize(files_->BlobBlockSize());
        files_->Blob().Open();
        if (makingIndex && !TTableLocks::WriteLock(files_->Blob())) Fail(OSTREL_LOCKTIMEOUT);
      }
    } catch (...) {
      if (makingIndex) {
        TTableLocks::WriteUnlock(files_->Index());
        TTableLocks::UnlockTable(files_->Data());
      }
      throw;
    }
    if (makingIndex) {
      // The whole write lock is held from here (see NewIndexPending).
      writeLockHeld_ = true;
      newIndexPending_ = true;
    }
  } catch (...) {
    ShutFiles();
    throw;
  }
  filesOpen_ = true;
  ++openCount_;
  descsReadAtOpen_ = true;
  readOnlyAttribute_ = files_->Data().ReadOnlyAttribute() || files_->Index().ReadOnlyAttribute() ||
                       (files_->Blob().Opened() && files_->Blob().ReadOnlyAttribute());
  readOnly_ = readOnlyAttribute_ || files_->Data().ReadOnly() || files_->Index().ReadOnly() ||
              (files_->Blob().Opened() && files_->Blob().ReadOnly());
  query_ = {};
  read_ = {};
  if (indexRecreated_ && readOnly_) {
    // Another of the files (the blob file) cannot be written.
    ShutFiles();
    openCount_ = 0;
    RefuseUnbuildableIndex();
  }
  if (!IsRemote() && !inMemory_ && !temporary_ && readOnly_ && TakesNoLocks()) {
    // Files nobody may write (or that this process holds alone) cannot be
    // in the middle of a live change: a byte set there was left by a
    // writer that died, and this open cannot repair it. The files stay as
    // they are; an open that can write them repairs.
    bool dead = false;
    try {
      dead = files_->UnfinishedWriteOnDisk();
    } catch (...) {
      ShutFiles();
      openCount_ = 0;
      throw;
    }
    if (dead) {
      ShutFiles();
      openCount_ = 0;
      RefuseDeadWrite();
    }
  }
  if (!IsRemote() && !inMemory_ && !temporary_ && !readOnly_) {
    SetWriteGates(true);
    try {
      RecoverInterruptedWrite();
    } catch (...) {
      ShutFiles();
      openCount_ = 0;
      throw;
    }
  }
}

TDataTable::TIndexOpen TDataTable::TryOpenIndex() {
  try {
    files_->Index().Open();
    return TIndexOpen::Opened;
  } catch (const EOstrelEngineError& e) {
    switch (e.ErrorCode) {
      case OSTREL_OSENOENT:
        return TIndexOpen::Missing;
      case OSTREL_OSEACCES:
        return TIndexOpen::Refused;
      case OSTREL_READERR:
        return TIndexOpen::Short;
      default:
        throw;
    }
  }
}

void TDataTable::MakeIndexFile(bool shared) {
  // The new index file takes the spelling of the data file found on disk
  // ("names" opens "Names.DAT" and recreates "Names.IDX").
  if (!inMemory_) {
    files_->Index().FileName = WithTableExtension(ResolveDiskFileName(files_->Data().FileName), ".IDX");
  }
  if (!shared) {
    files_->CreateEmptyIndex();
  } else {
    // Another opener may have the file open for the instant between its
    // creation and the creation's share lock: it reads nothing there, lets
    // go at once and waits for the table byte. A file that is not there at
    // all could not be created (a folder that cannot be written).
    std::exception_ptr refusal;
    const bool made = platform::os::RetryUntil(platform::os::GetLockRetryPolicy(), [&] {
      try {
        files_->CreateEmptyIndex();
        return true;
      } catch (const EOstrelEngineError& e) {
        if (e.ErrorCode != OSTREL_OSEACCES || !files_->Index().FileExists()) throw;
        refusal = std::current_exception();
        return false;
      }
    });
    if (!made) std::rethrow_exception(refusal);
  }
  files_->Index().Open();
  indexRecreated_ = true;
}

void TDataTable::RefuseUnbuildableIndex() const {
  ReportEngineError(
      OSTREL_OSEACCES,
      {.Database = GetDatabaseName(),
       .Table = name_,
       .Text = "the index file of this table is missing or was never finished, and it cannot be "
               "made anew because the table's files cannot be written; open the table where it "
               "can be written to rebuild its index file"});
}

bool TDataTable::OpenIndexFile() {
  // A table that cannot be written cannot build a new index file: made
  // and left unbuilt, it would show the table empty.
  if (files_->Data().ReadOnly()) {
    const TIndexOpen found = TryOpenIndex();
    if (found == TIndexOpen::Opened) {
      if (!files_->IndexAsCreated()) return false;
    } else if (found != TIndexOpen::Missing && !(found == TIndexOpen::Short && files_->IndexFileEmpty())) {
      files_->Index().Open();  // raises what refused it
    }
    RefuseUnbuildableIndex();
  }
  // Files nobody else can open meanwhile (an exclusive table's, a memory
  // or temporary table's) need no lock: an index file left empty or unbuilt
  // by an opener that stopped is made or built here.
  if (exclusive_ || inMemory_ || temporary_) {
    TIndexOpen found = TryOpenIndex();
    if (found == TIndexOpen::Short && files_->IndexFileEmpty()) found = TIndexOpen::Missing;
    if (found == TIndexOpen::Missing) {
      MakeIndexFile(false);
    } else if (found != TIndexOpen::Opened) {
      files_->Index().Open();  // raises what refused it
    } else if (files_->IndexAsCreated()) {
      indexRecreated_ = true;
    }
    return false;
  }
  // A missing index file is made anew, and its deleted-records index built
  // (or every index rebuilt after a crash), under the table byte: taken
  // before the file is made and kept, with the rest of the write lock,
  // until the first cursor has built it (NewIndexPending). Another process
  // that opens the table meanwhile finds the file missing, refused or empty
  // (while it is being created) or as it was made; it waits for that byte
  // and looks again: by then the index is built, or the process that made
  // it stopped before, and this one takes over.
  bool tableByte = false;
  const auto takeTableByte = [&](TIndexOpen found) {
    if (!TTableLocks::LockTable(files_->Data())) {
      // A file refused or short for a reason of its own says so.
      if (found == TIndexOpen::Refused || found == TIndexOpen::Short) files_->Index().Open();
      Fail(OSTREL_LOCKTIMEOUT);
    }
    tableByte = true;
  };
  try {
    TIndexOpen found = TryOpenIndex();
    if (found != TIndexOpen::Opened) {
      takeTableByte(found);
      found = TryOpenIndex();
      // Nobody creates it while the byte is ours: an empty file is one
      // whose maker stopped before writing anything; anything else that is
      // refused or short says why.
      if (found == TIndexOpen::Short && files_->IndexFileEmpty()) found = TIndexOpen::Missing;
      if (found == TIndexOpen::Refused || found == TIndexOpen::Short) files_->Index().Open();
    }
    bool making = found == TIndexOpen::Missing;
    if (making) {
      MakeIndexFile(true);
    } else if (files_->IndexAsCreated()) {
      if (!tableByte) {
        takeTableByte(found);
        files_->ReadIndexHeader();
      }
      making = files_->IndexAsCreated();
      indexRecreated_ = making;
    }
    if (!making) {
      if (tableByte) TTableLocks::UnlockTable(files_->Data());
      return false;
    }
    if (!TTableLocks::WriteLock(files_->Index())) Fail(OSTREL_LOCKTIMEOUT);
    return true;
  } catch (...) {
    if (tableByte) TTableLocks::UnlockTable(files_->Data());
    throw;
  }
}

void TDataTable::FinishNewIndex() {
  if (!newIndexPending_) return;
  newIndexPending_ = false;
  UnlockForWrite();
}

void TDataTable::SetWriteGates(bool on) {
  IFileWriteGate* gate = on ? this : nullptr;
  files_->Data().WriteGate = gate;
  files_->Index().WriteGate = gate;
  files_->Blob().WriteGate = gate;
}

bool TDataTable::ForcedFlushes() const {
  return !temporary_ && DataSession().ForceBufferFlush();
}

bool TDataTable::WritableBeforeMark(const TFileHandler& file, int64_t offset, int64_t length,
                                    bool truncation) {
  if (truncation || &file != &files_->Data()) return false;
  // The header's one sector holds the byte: on the disk it is either the
  // header from before the change or one with the byte set.
  if (offset == 0) return length <= static_cast<int64_t>(kDataHeaderSize);
  // Bytes past the file's end belong to slots no stored header counts yet.
  return offset >= files_->Data().GetSize();
}

void TDataTable::BeforeFileWrite(const TFileHandler& file, int64_t offset, int64_t length, bool truncation) {
  // Another process may read or repair shared files at any moment it holds
  // no lock that keeps this one out: no byte of them is written without the
  // write lock. An exclusive table's files are this process's alone.
  if (!exclusive_ && !writeLockHeld_) RefuseUnlockedWrite(file);
  const bool durable = durableWrite_ || ForcedFlushes();
  if (unfinishedWrite_) {
    if (markUnsynced_ && durable && !WritableBeforeMark(file, offset, length, truncation)) {
      files_->Data().Flush();
      markUnsynced_ = false;
    }
    return;
  }
  // Decided before the byte's own write changes the file.
  const bool early = durable && WritableBeforeMark(file, offset, length, truncation);
  // Set first: the marker's own write passes this gate again.
  unfinishedWrite_ = true;
  try {
    files_->SetUnfinishedWrite(true);
    markUnsynced_ = true;
    if (durable && !early) {
      files_->Data().Flush();
      markUnsynced_ = false;
    }
  } catch (...) {
    unfinishedWrite_ = false;
    markUnsynced_ = false;
    throw;
  }
}

namespace {
std::atomic<uint32_t> g_unlockedWritesRefused{0};
}  // namespace

uint32_t TDataTable::UnlockedWritesRefused() {
  return g_unlockedWritesRefused.load(std::memory_order_relaxed);
}

void TDataTable::RefuseUnlockedWrite(const TFileHandler& file) const {
  // A path that writes without the lock is a fault of this engine; the
  // refusal may be swallowed (closing raises nothing), so it is counted and,
  // in debug builds, told on the error stream as well.
  g_unlockedWritesRefused.fetch_add(1, std::memory_order_relaxed);
#ifndef NDEBUG
  std::fprintf(stderr, "ostrel: table %s: a write to %s without the write lock was refused\n", name_.c_str(),
               file.FileName.c_str());
#else
  (void)file;
#endif
  ReportEngineError(OSTREL_WRITEERR,
                    {.Database = GetDatabaseName(),
                     .Table = name_,
                     .Text = "a write to the table's files without its write lock was refused"});
}

void TDataTable::EndUnfinishedWrite() {
  if (!unfinishedWrite_) return;
  files_->SetUnfinishedWrite(false);
  unfinishedWrite_ = false;
  markUnsynced_ = false;
}

void TDataTable::RecoverInterruptedWrite() {
  if (!files_->UnfinishedWriteOnDisk()) return;
  // A live writer holds the write lock from its first byte to its last: once
  // the lock is ours, a byte still set was left by a writer that died.
  takingOverDeadWrite_ = true;
  try {
    LockForWrite();
  } catch (...) {
    takingOverDeadWrite_ = false;
    throw;
  }
  takingOverDeadWrite_ = false;
  deadWriteFound_ = false;
  try {
    DiscardBuffers(false, true);
    if (!files_->UnfinishedWriteOnDisk()) {
      UnlockForWrite();
      return;
    }
    unfinishedWrite_ = true;
    files_->TrimToHeaders(HasBlobFile());
    recoveryPending_ = true;
  } catch (...) {
    unfinishedWrite_ = false;
    try {
      UnlockForWrite();
    } catch (...) {
    }
    throw;
  }
}

bool TDataTable::TakeOverDeadWrite() {
  if (IsRemote() || TakesNoLocks() || readOnly_ || recoveryPending_ || inTransaction_ || openCount_ != 1 ||
      query_.held || read_.held || writeLockHeld_ || transactionLockHeld_) {
    return false;
  }
  // What the caches hold was read before the writer died; the repair reads
  // the files again.
  DiscardBuffers(false, false);
  RecoverInterruptedWrite();
  return recoveryPending_;
}

bool TDataTable::BeginRepair(const std::function<bool()>& stillDamaged) {
  if (IsRemote() || readOnly_ || recoveryPending_ || inTransaction_ || openCount_ != 1 || query_.held ||
      read_.held || writeLockHeld_ || transactionLockHeld_) {
    return false;
  }
  LockForWrite();
  try {
    DiscardBuffers(false, true);
    if (!stillDamaged()) {
      UnlockForWrite();
      return false;
    }
  } catch (...) {
    try {
      UnlockForWrite();
    } catch (...) {
    }
    throw;
  }
  // The rebuild's first write sets the unfinished-write byte: a crash in
  // the middle of it is repaired by the next open.
  recoveryPending_ = true;
  return true;
}

void TDataTable::FinishRecovery() {
  if (!recoveryPending_) return;
  FlushBuffers(TFlushFlag::Trim | TFlushFlag::DataHeader | TFlushFlag::IndexHeader | TFlushFlag::BlobHeader |
               TFlushFlag::ToDisk);
  recoveryPending_ = false;
  UnlockForWrite();
}

void TDataTable::WriteRepairCheckpoint() {
  if (!recoveryPending_) return;
  // Synced whatever the session's setting: the header must not reach the
  // disk before the pages it names, and a repair is rare.
  durableWrite_ = true;
  try {
    files_->WriteIndexPages();
    files_->Index().Flush();
    files_->WriteIndex(true);
    files_->Index().Flush();
  } catch (...) {
    durableWrite_ = false;
    throw;
  }
  durableWrite_ = false;
}

void TDataTable::AbandonRecovery() {
  if (!recoveryPending_) return;
  recoveryPending_ = false;
  unfinishedWrite_ = false;
  DiscardBuffers(true, true);
  UnlockForWrite();
}

void TDataTable::Close(bool discard, bool keepIdle) {
  if (!filesOpen_) return;
  if (openCount_ > 0) --openCount_;
  if (inTransaction_ || openCount_ > 0) return;
  std::exception_ptr failure;
  if (!IsRemote() && exclusive_ && !readOnly_) {
    try {
      if (discard && temporary_) {
        DiscardBuffers(true, false);
      } else {
        FlushBuffers(TFlushFlag::Trim);
      }
    } catch (...) {
      failure = std::current_exception();
    }
  }
  if (IsRemote()) {
    ForgetRemoteLocks();
    return;
  }
  if (!failure && keepIdle && GoDormant()) return;
  ShutFiles();
  if (failure) std::rethrow_exception(failure);
}

bool TDataTable::GoDormant() {
  if (inMemory_ || temporary_ || recoveryPending_ || newIndexPending_ || indexReplaced_ ||
      !files_->CanStayOpenIdle()) {
    return false;
  }
  // Nothing may wait in the caches for a later write: the files are not
  // ours while idle. (Close already wrote an exclusive table's.)
  if (!readOnly_ && !exclusive_) {
    try {
      FlushBuffers(TFlushFlag::Trim);
    } catch (const std::exception&) {
      return false;
    }
  }
  if (unfinishedWrite_) return false;
  // Still alone on the files, with everything written: the stored headers
  // are the ones held, and the reopen looks at their watches for writes
  // made in between.
  if (TakesNoLocks()) TCursorChangeWatch::StampKept(*this);
  ReleaseAllLocks();
  TFileHandler* handlers[] = {&files_->Data(), &files_->Index(), &files_->Blob()};
  for (TFileHandler* handler : handlers) {
    if (handler->Opened() && !handler->Park()) {
      // Whatever was parked is closed with the rest by ShutFiles.
      return false;
    }
  }
  // An idle table writes nothing: what the last write-back grew goes.
  if (auto* storage = dynamic_cast<TStorageTableFiles*>(files_.get()))
    storage->DataFile().ReleaseScratchBuffers();
  dormant_ = true;
  dormantExclusive_ = exclusive_;
  filesOpen_ = false;
  indexRecreated_ = false;
  changed_ = false;
  return true;
}

bool TDataTable::Reawaken() {
  dormant_ = false;
  descsReadAtOpen_ = false;
  bool usable = exclusive_ == dormantExclusive_;
  TFileHandler* handlers[] = {&files_->Data(), &files_->Index(), &files_->Blob()};
  for (TFileHandler* handler : handlers) {
    handler->Exclusive = exclusive_;
    if (usable && handler->Opened()) usable = handler->Unpark();
  }
  if (usable) {
    filesOpen_ = true;
    ++openCount_;
    query_ = {};
    read_ = {};
    try {
      // Another user may have changed the table while it was idle: the
      // stored change counters decide, as for a shared table at each lock,
      // and stale caches go. A shared table looks under its read lock.
      if (TakesNoLocks()) {
        if (!TCursorChangeWatch::KeptHeadersUntouched(*this)) RecheckUnlockedFiles();
      } else if (!readOnly_ && !TCursorChangeWatch::KeptUnfinishedWriteClear(*this)) {
        RecoverInterruptedWrite();
      } else if (TCursorChangeWatch::KeptHeadersUntouched(*this)) {
        // The mapped counters are those stamped when the table went idle
        // and no write is under way: detection under the read lock would
        // find nothing. An open cursor trusts the same watches before each
        // read (and locks at its first cache miss), so the reopen does too,
        // and the stamps stay valid.
        return true;
      }
      if (!recoveryPending_ && !TakesNoLocks()) {
        // Detects under the lock, unless the header watches kept from the
        // last cursor show the stored counters unmoved.
        const TStoredHeadersCheck check(
            this,
            [](void* table) {
              return TCursorChangeWatch::KeptHeadersUnchanged(*static_cast<const TDataTable*>(table));
            },
            this);
        LockForRead();
        // Detection has just looked (or the watches vouched): the stored
        // counters are those held, and the next reopen may trust the
        // watches instead of reading the headers.
        if (ReadLockHeld()) TCursorChangeWatch::StampKept(*this);
        UnlockForRead();
      }
      return true;
    } catch (...) {
      ShutFiles();
      openCount_ = 0;
      throw;
    }
  }
  // Not the files, or not the share mode, kept: a fresh open decides (and
  // reports what today's open reports).
  ShutFiles();
  return false;
}

void TDataTable::CloseDormant() noexcept {
  if (!dormant_) return;
  dormant_ = false;
  ShutFiles();
}

void TDataTable::ForgetRemoteLocks() noexcept {
  // The server's session holds the real locks and releases them with its
  // cursors; here only the bookkeeping goes.
  transactionLockHeld_ = false;
  try {
    UnlockAllRecords(false);
  } catch (const std::exception&) {
  }
  recordsInUse_.ClearAll();
  lockedRecords_.ClearAll();
  deferredUnlocks_.ClearAll();
  recordRangeHeld_ = false;
  recordLocksHeld_ = 0;
  query_ = {};
  read_ = {};
  writeLockHeld_ = false;
  filesOpen_ = false;
  changed_ = false;
}

void TDataTable::ShutFiles() noexcept {
  if (unfinishedWrite_ && !recoveryPending_ && files_->Data().Opened() && (exclusive_ || writeLockHeld_)) {
    // What the data file still buffers goes out first, while the lock that
    // covers the change is still held; a failure leaves the byte set for the
    // next opener to repair. Without the lock the change is not ours to
    // finish: the byte stays and the next opener repairs.
    try {
      files_->WriteRecords(false);
      EndUnfinishedWrite();
    } catch (const std::exception&) {
    }
  }
  ReleaseAllLocks();
  // Shared files take no write from here on: whatever a failed change left
  // in the caches is dropped, not written without the lock by the closes.
  if (!exclusive_ && !IsRemote() && !inMemory_ && !temporary_ && !readOnly_) {
    try {
      DiscardBuffers(false, false);
    } catch (const std::exception&) {
    }
  }
  files_->Index().Close();
  files_->Blob().Close();
  SetWriteGates(false);
  unfinishedWrite_ = false;
  recoveryPending_ = false;
  files_->Data().Close();
  filesOpen_ = false;
  dormant_ = false;
  headersVerified_ = false;
  descsReadAtOpen_ = false;
  headerWatches_.reset();
  indexReplaced_ = false;
  indexRecreated_ = false;
  changed_ = false;
}

void TDataTable::ReleaseAllLocks() noexcept {
  // Closing a file releases every byte it holds; the unlocks here keep the
  // bookkeeping honest and must not stop the files from closing.
  // The file object is shared with every other table object of the process
  // on these files, and lives on while they have it open: its locks go with
  // it only when the last handle closes, so ours are released one by one.
  // Closing ends a repair that did not finish: its lock goes with the rest
  // (an index file made anew and left unbuilt is finished by the next open).
  recoveryPending_ = false;
  newIndexPending_ = false;
  if (transactionLockHeld_ && !TakesNoLocks() && !IsRemote()) TTableLocks::UnlockTable(files_->Data());
  transactionLockHeld_ = false;
  try {
    UnlockAllRecords(false);
  } catch (const std::exception&) {
  }
  recordsInUse_.ClearAll();
  lockedRecords_.ClearAll();
  deferredUnlocks_.ClearAll();
  recordRangeHeld_ = false;
  recordLocksHeld_ = 0;
  try {
    UnlockForQuery();
  } catch (const std::exception&) {
  }
  try {
    UnlockForRead();
  } catch (const std::exception&) {
  }
  try {
    UnlockForWrite();
  } catch (const std::exception&) {
  }
  query_ = {};
  read_ = {};
  writeLockHeld_ = false;
}

void TDataTable::CreateFiles(const TTableDefinition& definition, bool createNew,
                             const std::string& resolvedFolder) {
  if (IsRemote()) {
    // The server creates the files; this object only counts the creator.
    ++openCount_;
    filesOpen_ = true;
    readOnly_ = false;
    readOnlyAttribute_ = false;
    query_ = {};
    read_ = {};
    return;
  }
  SetFileNamesAndFlags();
  TFileHandler* handlers[] = {&files_->Data(), &files_->Index(), &files_->Blob()};
  const bool resolved = createNew && !inMemory_ && !resolvedFolder.empty();
  const char* extensions[] = {".DAT", ".IDX", ".BLB"};
  for (int i = 0; i < 3; ++i) {
    handlers[i]->CreateNew = createNew;
    handlers[i]->NameResolved = resolved;
    if (resolved) {
      const std::string name = NativeTableName(WithTableExtension(name_, extensions[i]));
      handlers[i]->FileName = resolvedFolder + name.substr(name.find_last_of('/') + 1);
    }
  }
  try {
    files_->SetBlobBlockSize(definition.BlobBlockSize == 0 ? 512 : definition.BlobBlockSize);
    files_->CreateFiles(definition);
  } catch (...) {
    // Files made new are this table's alone: they go again, and a file of
    // the same name that refused the creation stays its owner's.
    bool made[3] = {};
    for (int i = 0; i < 3; ++i) made[i] = createNew && handlers[i]->Opened();
    ShutFiles();
    for (int i = 0; i < 3; ++i) {
      handlers[i]->CreateNew = false;
      handlers[i]->NameResolved = false;
      if (!made[i] || !handlers[i]->FileExists()) continue;
      try {
        handlers[i]->DeleteFile();
      } catch (const std::exception&) {
      }
    }
    throw;
  }
  for (TFileHandler* handler : handlers) {
    handler->CreateNew = false;
    handler->NameResolved = false;
  }
  ++openCount_;
  filesOpen_ = true;
  // The descriptors held are those just written: a cursor that opens the
  // table before it closes need not read them back.
  descsReadAtOpen_ = true;
  readOnly_ = false;
  readOnlyAttribute_ = false;
  indexRecreated_ = false;
  query_ = {};
  read_ = {};
  if (!IsRemote() && !inMemory_ && !temporary_) SetWriteGates(true);
}

void TDataTable::DeleteFilesAtClose() {
  if (IsRemote() || inMemory_) return;
  TFileHandler* handlers[] = {&files_->Data(), &files_->Index(), &files_->Blob()};
  for (TFileHandler* handler : handlers) {
    if (handler->Opened()) handler->DeleteFileAtClose();
  }
}

void TDataTable::DeleteFiles() {
  if (IsRemote()) return;
  SetFileNamesAndFlags();
  files_->Data().DeleteFile();
  files_->Index().DeleteFile();
  if (files_->Blob().FileExists()) files_->Blob().DeleteFile();
}

void TDataTable::RenameFiles(std::string_view newName, bool backup) {
  if (IsRemote()) return;
  SetFileNamesAndFlags();
  std::string target = TrimText(newName);
  if (backup && target.empty()) target = name_;
  std::string base;
  if (inMemory_ || NameCarriesFolder(target)) {
    base = NativeTableName(target);
  } else {
    base = directory_.Path() + NativeTableName(target);
  }
  TFileHandler* handlers[] = {&files_->Data(), &files_->Index(), &files_->Blob()};
  const char* normal[] = {".DAT", ".IDX", ".BLB"};
  const char* backups[] = {".DBK", ".IBK", ".BBK"};
  std::vector<std::pair<TFileHandler*, std::string>> done;  // handler, its old name
  try {
    for (int i = 0; i < 3; ++i) {
      const std::string to = WithTableExtension(base, backup ? backups[i] : normal[i]);
      if (backup) {
        TFileHandler old;
        old.InMemory = inMemory_;
        old.FileName = to;
        if (old.FileExists()) old.DeleteFile();
      }
      if (!handlers[i]->FileExists()) continue;
      std::string from = handlers[i]->FileName;
      handlers[i]->RenameFile(to);
      done.emplace_back(handlers[i], std::move(from));
    }
  } catch (...) {
    // Put back what was already moved, so the table is never split between
    // two names.
    for (auto it = done.rbegin(); it != done.rend(); ++it) {
      try {
        it->first->RenameFile(it->second);
      } catch (const std::exception&) {
      }
    }
    SetFileNamesAndFlags();
    throw;
  }
  SetFileNamesAndFlags();
}

void TDataTable::BackupIndex() {
  FlushBuffers(TFlushFlags());
  files_->Index().CopyToFile(FileNameWith(".IBK"));
}

void TDataTable::RestoreIndex(bool skipCopy, bool deleteBackup) {
  const std::string backupName = FileNameWith(".IBK");
  // The copied file is not what the index cache holds: it must not outlive
  // this opening.
  if (!skipCopy) {
    indexReplaced_ = true;
    headersVerified_ = false;
    files_->Index().CopyFromFile(backupName);
  }
  if (deleteBackup) {
    TFileHandler backupFile;
    backupFile.InMemory = inMemory_;
    backupFile.FileName = backupName;
    if (backupFile.FileExists()) backupFile.DeleteFile();
  }
}

void TDataTable::EmptyTable(bool keepLength) {
  if (!filesOpen_ || IsRemote()) return;
  if (keepLength && temporary_ && exclusive_ && !inTransaction_)
    files_->EmptyFilesKeepingLength(HasBlobFile());
  else
    files_->EmptyFiles(HasBlobFile());
  DiscardBuffers(true, false);
}

void TDataTable::SettleLengths() {
  if (!filesOpen_ || IsRemote()) return;
  files_->SettleLengths();
}

void TDataTable::VerifyFiles() {
  // Headers checked at an earlier opening and found unchanged since (change
  // detection forgets the check when a stored counter moved) are not read
  // again when an idle table is opened.
  if (headersVerified_) return;
  // Descriptors read by this opening of the files are current: an in-place
  // restructure needs the table alone, and its open-mode lock has been held
  // since they were read.
  files_->VerifyData(!descsReadAtOpen_);
  descsReadAtOpen_ = false;
  if (!indexRecreated_) files_->VerifyIndex();
  if (HasBlobFile()) files_->VerifyBlob();
  headersVerified_ = true;
}

void TDataTable::FlushBuffers(TFlushFlags flags) {
  if (readOnly_ || !filesOpen_ || IsRemote()) return;
  const bool forceDataHeader = flags.Has(TFlushFlag::DataHeader);
  const bool forceIndexHeader = flags.Has(TFlushFlag::IndexHeader);
  const bool forceBlobHeader = flags.Has(TFlushFlag::BlobHeader);
  if (inTransaction_) {
    if (forceDataHeader) files_->MarkDataHeaderChanged();
    if (forceIndexHeader) files_->MarkIndexHeaderChanged();
    if (forceBlobHeader && HasBlobFile()) files_->MarkBlobHeaderChanged();
    return;
  }
  const bool blobs = HasBlobFile();
  TTableFlushSteps steps;
  if (blobs) {
    steps.WriteBlobs = [&] { return files_->WriteBlobs(forceBlobHeader); };
    steps.SyncBlobs = [&] { files_->Blob().Flush(); };
    steps.LinkFreedBlobs = [&] { return files_->LinkFreedBlobs(); };
  }
  steps.WriteRecords = [&] { return files_->WriteRecords(forceDataHeader); };
  steps.SyncRecords = [&] { files_->Data().Flush(); };
  steps.WriteIndex = [&] { return files_->WriteIndex(forceIndexHeader); };
  steps.SyncIndex = [&] { files_->Index().Flush(); };
  const bool durable = flags.Has(TFlushFlag::ToDisk) || ForcedFlushes();
  durableWrite_ = durable;
  try {
    FlushTableFiles(steps, durable);
  } catch (...) {
    durableWrite_ = false;
    throw;
  }
  durableWrite_ = false;
  if (flags.Has(TFlushFlag::Trim)) {
    files_->TrimRecordCache();
    files_->TrimPageCaches();
    if (blobs) files_->TrimBlockCache();
  }
  // Everything of the change is written (and synced when asked).
  EndUnfinishedWrite();
}

void TDataTable::DiscardBuffers(bool trim, bool reread) {
  if (!filesOpen_ || IsRemote()) return;
  const bool blobs = HasBlobFile();
  files_->ClearRecordCache();
  files_->ClearPageCaches(false);
  if (blobs) files_->ClearBlockCache();
  if (trim) {
    files_->TrimRecordCache();
    files_->TrimPageCaches();
    if (blobs) files_->TrimBlockCache();
  }
  if (reread) {
    headersVerified_ = false;
    files_->ReadDataHeader();
    files_->ReadIndexHeader();
    if (blobs) files_->ReadBlobHeader();
  }
}

void TDataTable::FlushOSBuffers() {
  if (readOnly_ || !filesOpen_ || IsRemote() || DataSession().ForceBufferFlush()) return;
  files_->Data().Flush();
  files_->Index().Flush();
  if (HasBlobFile()) files_->Blob().Flush();
}

void TDataTable::RecheckUnlockedFiles() {
  if (files_->PeekDataHeader() && !readOnly_) {
    // A writer died mid-change while the files were not ours: the rare
    // path reads everything again.
    RecoverInterruptedWrite();
    if (!recoveryPending_) DetectChanges();
    return;
  }
  DetectChangesOf(true);
}

bool TDataTable::DetectChanges() {
  return DetectChangesOf(false);
}

bool TDataTable::DetectChangesOf(bool dataHeaderPeeked) {
  if (!filesOpen_ || IsRemote()) return false;
  TChangeDetectionSteps steps;
  steps.IndexHeaderChanged = [&] { return files_->IndexHeaderChanged(); };
  steps.ClearPageCaches = [&] { files_->ClearPageCaches(false); };
  if (dataHeaderPeeked) {
    steps.ReadDataHeader = [&] { files_->AdoptPeekedDataHeader(); };
    steps.DataHeaderChanged = [&] { return files_->PeekedDataHeaderChanged(); };
  } else {
    steps.ReadDataHeader = [&] { files_->ReadDataHeader(); };
    steps.DataHeaderChanged = [&] { return files_->DataHeaderChanged(); };
  }
  steps.ClearRecordCache = [&] { files_->ClearRecordCache(); };
  if (HasBlobFile()) {
    steps.BlobHeaderChanged = [&] { return files_->BlobHeaderChanged(); };
    steps.ClearBlockCache = [&] { files_->ClearBlockCache(); };
  }
  const bool changed = DetectTableChanges(steps);
  if (changed) {
    headersVerified_ = false;
    // Only a table with a temporary index has the file of their pages.
    if (!files_->CanStayOpenIdle()) temporaryIndexesBehind_ = true;
  }
  return changed;
}

bool TDataTable::IsEncrypted() const {
  // The data file is open (and its header known) before the index and blob
  // files are created or opened, which scramble their headers by this flag.
  return files_->Data().Opened() && files_->IsEncrypted();
}

uint32_t TDataTable::ReadReplyItem(void* buffer, uint32_t capacity) {
  // Only a remote table has a reply to read its header images from.
  if (!IsRemote()) ReportEngineError(OSTREL_UNCOMPRESS, {.Database = GetDatabaseName(), .Table = name_});
  return static_cast<uint32_t>(DataSession().Connection().Reply().ReadItem(buffer, capacity));
}

void TDataTable::ReadRemoteOpenInfo(int64_t serverVersion) {
  TRemoteReader& reply = DataSession().Connection().Reply();
  bool readOnly = false;
  if (serverVersion >= 30800) readOnly = reply.ReadBool();
  const bool attribute = reply.ReadBool();
  auto& files = static_cast<TStorageTableFiles&>(*files_);
  try {
    files.DataFile().ReadRemoteHeader();
    files.IndexFile().ReadRemoteHeader();
    files.BlobFile().ReadRemoteChangeCount();
  } catch (const EOstrelEngineError& e) {
    // Header images that do not check came from the server, not from a
    // damaged file here: the reply is what is wrong.
    ReportEngineError(OSTREL_UNCOMPRESS,
                      {.Database = GetDatabaseName(),
                       .Table = name_,
                       .Text = "the table headers the server sent do not fit: " + std::string(e.what())});
  }
  readOnlyAttribute_ = attribute;
  readOnly_ = readOnly || attribute;
}

void TDataTable::ReadRemoteCounters() {
  auto& files = static_cast<TStorageTableFiles&>(*files_);
  files.DataFile().ReadRemoteCounters();
  files.IndexFile().ReadRemoteRecordCount();
}

void TDataTable::ReadRemoteCountersFromCursor(IStorageCursor& cursor) {
  auto& files = static_cast<TStorageTableFiles&>(*files_);
  files.DataFile().ReadRemoteCountersFromCursor(cursor);
  files.IndexFile().ReadRemoteRecordCountFromCursor(cursor);
}

bool TDataTable::GetFieldDesc(uint16_t fieldNumber, void* descriptor) {
  return files_->GetFieldDescByNumber(fieldNumber, descriptor);
}

uint16_t TDataTable::GetFieldCount() const {
  return files_->FieldCount();
}

bool TDataTable::NoPrimaryIndex() const {
  return files_->NoPrimaryIndex();
}

void TDataTable::SetRecordCount(uint32_t count) {
  files_->SetRecordCount(count);
}

void TDataTable::Fail(uint16_t code) const {
  ReportEngineError(code, {.Database = GetDatabaseName(), .Table = name_});
}

}  // namespace ostrel
