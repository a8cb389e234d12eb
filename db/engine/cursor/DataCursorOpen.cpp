// TDataCursor: creation, settings, open, close, clone, refresh, the change
// check that starts every read, and the field list.
#include <algorithm>
#include <cstring>

#include "db/engine/cursor/CrashRecovery.h"
#include "db/engine/cursor/CursorReadScope.h"
#include "db/engine/cursor/DataCursor.h"
#include "db/engine/cursor/IndexScan.h"
#include "db/engine/cursor/RemoteCursor.h"
#include "db/engine/sets/RecordsBitmapStack.h"
#include "db/engine/tables/DataDirectory.h"
#include "db/engine/tables/DataSession.h"
#include "db/engine/tables/DataTable.h"
#include "db/engine/tables/EnginePaths.h"
#include "db/engine/tables/StorageTableFiles.h"
#include "db/engine/tables/TableShape.h"
#include "db/engine/wire/RemoteConnection.h"
#include "db/storage/BlobFile.h"
#include "db/storage/Collation.h"
#include "db/storage/DataFile.h"
#include "db/storage/IndexFile.h"

namespace ostrel {

namespace {

// How often the password callback may supply a password for one open before
// the open gives up: a callback that keeps answering true without adding the
// right password must not hold the open in a loop.
constexpr int kMaxPasswordRequests = 3;

constexpr size_t kQualifiedNameLength = 100;

// Releases the cursor's read lock when a read bracket ends, also on failure.
class TReadBracket {
 public:
  explicit TReadBracket(TDataCursor& cursor) : mark_(cursor), cursor_(cursor) {}
  ~TReadBracket() { cursor_.UnlockTableForRead(); }
  TReadBracket(const TReadBracket&) = delete;
  TReadBracket& operator=(const TReadBracket&) = delete;

 private:
  TReadBracketMark mark_;
  TDataCursor& cursor_;
};

}  // namespace

// ---- creation ----------------------------------------------------------------

TDataCursor::TDataCursor(TDataDirectory& directory, bool remoteCursorGiven)
    : directory_(directory), sessionSettings_(directory.Session().StorageSettings()) {
  if (directory_.IsRemote()) {
    remote_ = std::make_unique<TRemoteCursor>(
        *this, [this](const TServerCursorState& state) { InstallServerState(state); });
    if (!remoteCursorGiven) remote_->Create();
  }
  directory_.AddCursor(this);
}

TDataCursor::~TDataCursor() {
  try {
    CloseCursor(true);
  } catch (...) {
    // A cursor that goes away cannot report; the close always lets go of
    // the table object before it raises.
  }
  // A result set's server cursor belongs to its statement.
  if (remote_ && !resultSet_) remote_->Free();
  directory_.RemoveCursor(this);
}

void TDataCursor::SetReadAhead(int32_t count) {
  if (remote_) remote_->SetReadAhead(count);
}

void TDataCursor::RequireLocalCursor(std::string_view what) const {
  if (!remote_) return;
  ReportEngineError(OSTREL_REMOTEINVREQUEST,
                    {.Database = GetDatabaseName(),
                     .Table = tableName_,
                     .Text = std::string(what) + " is not offered through the server"});
}

// ---- settings ------------------------------------------------------------------

void TDataCursor::CheckClosed() const {
  if (open_) ReportEngineError(OSTREL_TABLEOPEN, {.Database = GetDatabaseName(), .Table = tableName_});
}

void TDataCursor::SetTableName(std::string_view name) {
  CheckClosed();
  // A folder part names a folder below the directory's, as the
  // table-exists check and SQL take it (dropping it opened the directory's
  // own table of that name instead).
  std::string base = TableNameInFolder(name);
  if (base.size() > 255) base.resize(255);
  if (base != tableName_) tableName_ = std::move(base);
}

void TDataCursor::SetExclusive(bool value) {
  CheckClosed();
  exclusive_ = value;
}

void TDataCursor::SetCloneOfExclusive(bool value) {
  CheckClosed();
  cloneOfExclusive_ = value;
}

void TDataCursor::SetReadOnly(bool value) {
  CheckClosed();
  readOnlyRequested_ = value;
  readOnly_ = value;
}

void TDataCursor::SetInMemory(bool value) {
  CheckClosed();
  inMemory_ = value;
}

void TDataCursor::SetTemporary(bool value) {
  if (value == temporary_) return;
  CheckClosed();
  temporary_ = value;
}

void TDataCursor::SetSourceTable(bool value) {
  if (value == sourceTable_) return;
  CheckClosed();
  sourceTable_ = value;
}

// ---- small accessors -------------------------------------------------------

TDataSession& TDataCursor::DataSession() const {
  return directory_.Session();
}

bool TDataCursor::IsRemote() const {
  return directory_.IsRemote();
}

int64_t TDataCursor::GetServerVersion() const {
  return remote_ ? DataSession().ServerVersion() : 0;
}

uint16_t TDataCursor::GetProgressStep() const {
  return DataSession().GetProgressStep();
}

std::string TDataCursor::GetDatabaseName() const {
  return directory_.GetDatabaseName();
}

bool TDataCursor::TableHasNoPrimaryIndex() const {
  return table_ != nullptr && table_->NoPrimaryIndex();
}

uint16_t TDataCursor::GetLanguageId() {
  if (open_) return index_.LanguageId;
  return GetDataHeader().LanguageId();
}

uint16_t TDataCursor::GetSortId() {
  if (open_) return index_.SortId;
  return GetDataHeader().SortId();
}

uint32_t TDataCursor::GetTableRecordCount() const {
  if (table_ == nullptr) return 0;
  return IndexFileObject().GetRecordCount();
}

void TDataCursor::RaiseIfError(TEngineErrorCode code, std::string_view text) const {
  if (code == OSTREL_NONE) return;
  RaiseError(code, {.Text = text});
}

void TDataCursor::RaiseFieldError(TEngineErrorCode code, std::string_view fieldName) const {
  RaiseError(code, {.Field = fieldName});
}

void TDataCursor::RaiseIndexError(TEngineErrorCode code, std::string_view indexName) const {
  // The primary index has no name of its own: a message naming '' helps
  // nobody find it.
  RaiseError(code, {.Index = indexName.empty() ? std::string_view("Primary") : indexName});
}

void TDataCursor::RaiseError(TEngineErrorCode code, const TErrorContext& context) const {
  const std::string database = context.Database.empty() ? GetDatabaseName() : std::string(context.Database);
  std::string server;
  std::string user;
  if (remote_ && context.Server.empty()) {
    const TRemoteConnection& connection = DataSession().Connection();
    server = connection.GetServerText();
    user = connection.User;
  }
  ReportEngineError(code, {.Server = context.Server.empty() ? std::string_view(server) : context.Server,
                           .User = context.User.empty() ? std::string_view(user) : context.User,
                           .Database = database,
                           .Table = context.Table.empty() ? std::string_view(tableName_) : context.Table,
                           .Field = context.Field,
                           .Index = context.Index,
                           .Text = context.Text});
}

void TDataCursor::CallProgressHook(TProgressKind kind, int32_t value) {
  CallProgressHook(static_cast<uint8_t>(kind), value);
}

void TDataCursor::CallProgressHook(uint8_t kind, int32_t value) {
  callbacks_.ReportProgress(kind, value);
}

IStorageSession& TDataCursor::Session() {
  return directory_.Session();
}

IStorageTable& TDataCursor::Table() {
  return *table_;
}

uint32_t TDataCursor::ReadReplyItem(void* buffer, uint32_t capacity) {
  if (!remote_) {
    ReportEngineError(
        OSTREL_REMOTECONNECT,
        {.Database = GetDatabaseName(), .Table = tableName_, .Text = "no remote reply to read"});
  }
  return static_cast<uint32_t>(DataSession().Connection().Reply().ReadItem(buffer, capacity));
}

uint32_t TDataCursor::ReadSavedReplyItem(void* buffer, uint32_t capacity) {
  if (!remote_) {
    ReportEngineError(
        OSTREL_REMOTECONNECT,
        {.Database = GetDatabaseName(), .Table = tableName_, .Text = "no remote reply to read"});
  }
  return remote_->Calls().ReadSavedReplyItem(buffer, capacity);
}

void TDataCursor::AddRequestItem(const void* bytes, uint32_t length) {
  if (remote_ && remote_->AddRequestItem(bytes, length)) return;
  ReportEngineError(
      OSTREL_REMOTECONNECT,
      {.Database = GetDatabaseName(), .Table = tableName_, .Text = "no remote request to build"});
}

// ---- open ------------------------------------------------------------------------

void TDataCursor::OpenCursor(bool reopenByReply) {
  if (open_) return;
  fields_.clear();
  TDataTable* table = nullptr;
  const int32_t result = directory_.OpenTableObject(tableName_,
                                                    {.SourceTable = sourceTable_,
                                                     .ResultSet = resultSet_,
                                                     .Temporary = temporary_,
                                                     .InMemory = inMemory_,
                                                     .CloneOfExclusive = cloneOfExclusive_,
                                                     .Exclusive = exclusive_},
                                                    table);
  if (result < 0) {
    ReportEngineError(static_cast<TEngineErrorCode>(-result),
                      {.Database = GetDatabaseName(), .Table = tableName_});
  }
  AttachOpenedTable(table, reopenByReply, {});
}

void TDataCursor::AttachOpenedTable(TDataTable* table, bool reopenByReply,
                                    const std::function<void()>& first) {
  table_ = table;
  open_ = true;
  try {
    if (first) first();
    if (remote_) {
      remote_->Open(ServerOpenRequest(reopenByReply));
    } else {
      noPrimaryFlag_ = &IndexFileObject().Header().Bytes[TIndexHeader::kNoPrimaryIndex];
      OpenLocal();
    }
  } catch (...) {
    try {
      CloseCursor(true);
    } catch (...) {
      // The first failure is the one to report.
    }
    throw;
  }
}

void TDataCursor::OpenLocal() {
  readOnly_ = readOnlyRequested_ || table_->ReadOnly();
  filesReadOnlyAttribute_ = table_->ReadOnlyAttribute();
  if (filesReadOnlyAttribute_) readOnly_ = true;

  // The cursor that opened the table may repair it for a transaction's
  // start (see TDataTable::LoneCursor).
  if (table_->OpenCount() == 1) table_->SetLoneCursor(this, [this] { return RepairDeadWrite(); });
  const bool firstOpen = CheckFirstOpen();
  CheckPassword();

  SaveChangeCounters();
  TakeLayoutFromHeader();

  InitPositionState();

  // Only the cursor that opened the files rebuilds: every later cursor on the
  // same table object would otherwise count the records once more. A new
  // index file is built whether or not this cursor may change records (it
  // could be made, so the table can be written); other processes wait for
  // it until FinishNewIndex.
  if (table_->RecoveryPending()) {
    RebuildIndexesAfterCrash(*this);
  } else if (table_->IndexRecreated() && table_->OpenCount() == 1 && !table_->ReadOnly()) {
    RebuildDeletedIndex();
  } else if (firstOpen && !table_->IndexRecreated()) {
    CheckRecordCount();
  }
  table_->FinishNewIndex();

  SelectIndexNo(sourceTable_ ? kNaturalOrder : 0);
  if (IsNaturalOrder()) {
    navigateByBitmap_ = true;
    ComputeRangeBounds();
    RebuildFilterBitmaps();
    CombineFilters();
  }
  SetToBegin();
}

bool TDataCursor::CheckFirstOpen() {
  if (restructuring_ || table_->OpenCount() != 1 || table_->FilesVerified()) return false;
  if (table_->InTransaction() && table_->TableChanged()) return false;
  table_->LockForRead();
  try {
    table_->VerifyFiles();
  } catch (...) {
    table_->UnlockForRead();
    throw;
  }
  table_->UnlockForRead();
  return true;
}

bool TDataCursor::RecordCountWrong() {
  const uint32_t count = GetTableRecordCount();
  const uint32_t slots = GetRecordSlotCount();
  if (count > slots) return true;
  // Without a deleted-records index (files written by other tools keep
  // none) the records cannot be counted without reading them all.
  if (slots == 0 || IndexFileObject().GetIndexDesc(kSysDeletedSlot).RootPage() == 0) return false;
  // Every slot has one key in the deleted-records index, its deleted flag
  // first: the keys starting with 0 are the live records. Counting them is
  // one descent of the counted tree.
  TIndexSelection selection(*this);
  selection.Select(kSysDeletedSlot);
  TIndexScan scan(*this);
  TKeyRange live;
  live.Low.Key[0] = 0;
  live.Low.Length = 1;
  live.Low.Open = false;
  live.High = live.Low;
  for (int attempt = 0; attempt < 4; ++attempt) {
    bool restart = false;
    const int64_t listed = scan.CountRange(live, restart);
    if (restart) continue;
    // An index kept without counts cannot answer without a walk: left to
    // the reads.
    return listed >= 0 && listed != static_cast<int64_t>(count);
  }
  return false;
}

void TDataCursor::CheckRecordCount() {
  bool wrong = false;
  table_->LockForRead();
  try {
    wrong = RecordCountWrong();
  } catch (...) {
    table_->UnlockForRead();
    throw;
  }
  table_->UnlockForRead();
  if (!wrong) return;
  // Alone on the table this cursor repairs it as after a crash: every index,
  // the deleted-records index and the count rebuilt from the records, under
  // the write lock (where the count is asked again: another process may
  // have repaired it meanwhile).
  // The repair writes with the engine's own access: a cursor read-only to
  // its caller repairs as well, where the files can be written.
  if (!table_->ReadOnly() && table_->OpenCount() == 1) {
    if (table_->BeginRepair([this] { return RecordCountWrong(); })) RebuildIndexesAfterCrash(*this);
    return;
  }
  ReportEngineError(
      OSTREL_HEADERCORRUPT,
      {.Database = GetDatabaseName(),
       .Table = tableName_,
       .Text = "the record count kept in the index file does not match the records of this table; close "
               "the table everywhere it is open and open it again to repair it"});
}

void TDataCursor::CheckPassword() {
  if (!table_->IsEncrypted()) return;
  RequireKnownPassword([this] { return GetTablePassword(); });
}

void TDataCursor::RequireKnownPassword(const std::function<std::string()>& storedPassword) {
  for (int requests = 0;; ++requests) {
    std::string password = storedPassword();
    const bool known = DataSession().HasPassword(password);
    std::fill(password.begin(), password.end(), '\0');
    if (known) return;
    if (requests == kMaxPasswordRequests || !CallPasswordCallback()) {
      ReportEngineError(OSTREL_NOTSUFFTABLERIGHTS, {.Database = GetDatabaseName(), .Table = tableName_});
    }
  }
}

void TDataCursor::InitPositionState() {
  ForgetFetchedImage();
  recordBuffer_.assign(recordSize_, 0);
  ordinal_ = 1;
  currentRecord_ = 0;
  rangeFirst_ = 1;
  rangeLast_ = static_cast<int32_t>(GetTableRecordCount());
  rangeActive_ = false;
  lowerKey_.assign(kMaxKeySize, 0x00);
  upperKey_.assign(kMaxKeySize, 0xFF);
  currentKey_.assign(kMaxKeySize, 0x00);
  navigateByBitmap_ = false;
  filteredCount_ = 0;
  bof_ = false;
  eof_ = false;
  gapSide_ = 0;
  path_.Clear();
}

void TDataCursor::TakeLayoutFromHeader() {
  const TDataFile& data = DataFileObject();
  index_.LanguageId = data.GetLanguageId();
  index_.SortId = data.GetSortId();
  GetLanguageCharMap(index_.LanguageId, index_.SortId, charMap_.data());
  fieldCount_ = data.GetFieldCount();
  recordSize_ = data.GetRecordSize();
  LoadFieldDescs();
}

// ---- what a remote cursor's replies say -------------------------------------------

TServerOpenRequest TDataCursor::ServerOpenRequest(bool byReply) const {
  TServerOpenRequest request;
  request.TableName = tableName_;
  request.Exclusive = exclusive_;
  request.ReadOnly = readOnlyRequested_;
  request.InMemory = inMemory_;
  request.ByReply = byReply;
  return request;
}

void TDataCursor::InstallServerState(const TServerCursorState& state) {
  if (state.Opened) {
    // A remote cursor has no files: ids, record layout and fields come from
    // the header images the open's reply brought into the table object.
    readOnly_ = readOnlyRequested_ || table_->ReadOnly();
    filesReadOnlyAttribute_ = table_->ReadOnlyAttribute();
    if (filesReadOnlyAttribute_) readOnly_ = true;
    TakeLayoutFromHeader();
    InitPositionState();
  }
  if (state.Index) {
    rangeActive_ = false;
    SelectIndexNo(*state.Index);
    navigateByBitmap_ = IsNaturalOrder();
  }
  if (state.Range) rangeActive_ = *state.Range;
  if (state.Positioned) {
    if (state.Key.size() != GetCurrentKeyLength()) ReportEngineError(OSTREL_UNCOMPRESS);
    ordinal_ = state.Ordinal;
    currentRecord_ = state.RecordNumber;
    bof_ = state.Bof;
    eof_ = state.Eof;
    gapSide_ = 0;
    currentKey_.assign(kMaxKeySize, 0);
    std::copy_n(state.Key.begin(), std::min(state.Key.size(), currentKey_.size()), currentKey_.begin());
  }
  ForgetFetchedImage();
  if (state.Record == TServerCursorState::TRecord::Brought) {
    recordBuffer_.assign(state.Image.begin(), state.Image.end());
  } else if (state.Record == TServerCursorState::TRecord::Cleared) {
    std::fill(recordBuffer_.begin(), recordBuffer_.end(), 0);
  }
  if (state.LockedRecord) locks_.SetLockedRecord(*state.LockedRecord);
}

// ---- close --------------------------------------------------------------------------

void TDataCursor::CloseCursor(bool release) {
  if (!open_) return;
  std::exception_ptr failure;
  // What the server held for a session it forgot (the record lock, the
  // blob buffers) went with that session: nothing is left to release, and
  // the close is how the program gets to a new session.
  const auto keep = [this, &failure](std::exception_ptr error) {
    if (failure) return;
    if (remote_) {
      try {
        std::rethrow_exception(error);
      } catch (const EOstrelEngineError& e) {
        if (e.ErrorCode == OSTREL_REMOTESESSIONEXPIRED) return;
      } catch (...) {
      }
    }
    failure = error;
  };
  // A record lock of an edit that was never posted or cancelled.
  locks_.SetOptimisticConflict(false);
  try {
    if (locks_.LockedRecord() != 0) UnlockRecord(locks_.LockedRecord());
  } catch (...) {
    keep(std::current_exception());
  }
  locks_.SetLockedRecord(0);
  if (remote_) remote_->Close();
  try {
    FreeAllBlobs(true, true);
    if (!remote_ || !sets_.Filters().empty()) DropFilter(nullptr);
  } catch (...) {
    keep(std::current_exception());
  }
  navigateByBitmap_ = false;
  // Emptied, their storage kept: a closed cursor is mostly destroyed next,
  // and the sets go back to the pool with it, where the next cursor takes
  // them. Freed here, every new cursor grew its visible set to the table's
  // size and zeroed all of it to hold the few records a lookup finds.
  sets_.Visible().Empty();
  sets_.Range().Empty();
  sets_.Live().Empty();
  rangeActive_ = false;
  lowerKey_.clear();
  upperKey_.clear();
  currentKey_.clear();
  ForgetFetchedImage();
  recordBuffer_.clear();
  ordinal_ = 0;
  currentRecord_ = 0;
  filteredCount_ = 0;
  bof_ = false;
  eof_ = false;
  gapSide_ = 0;
  path_.Clear();
  // The header mappings hold the table files' inodes; a closed cursor has
  // nothing to watch, and the table keeps them while its files stay open.
  changes_.Forget(table_);
  scanRun_.Clear();
  searchAhead_.Clear();
  carriedRows_.Clear();
  if (textParams_.Changed() && !failure) {
    try {
      WriteTextIndexParams();
    } catch (...) {
      failure = std::current_exception();
    }
  }
  textParams_.ForgetChanges();
  UnlockTableForRead();

  TDataTable* table = table_;
  if (table->LoneCursor() == this) table->SetLoneCursor(nullptr);
  table_ = nullptr;
  noPrimaryFlag_ = nullptr;
  const int32_t result = directory_.ReleaseTableObject(
      table, {.Discard = release, .SourceTable = sourceTable_, .ResultSet = resultSet_});

  index_.LanguageId = 0;
  index_.SortId = 0;
  ReleaseFieldList();
  fieldCount_ = 0;
  recordSize_ = 0;
  callbacks_.ForgetOpeningCallbacks();
  readOnly_ = readOnlyRequested_;
  filesReadOnlyAttribute_ = false;
  open_ = false;

  if (failure) std::rethrow_exception(failure);
  if (result < 0)
    ReportEngineError(static_cast<TEngineErrorCode>(-result),
                      {.Database = GetDatabaseName(), .Table = tableName_});
}

void TDataCursor::ReleaseFieldList() {
  fields_.clear();
  index_.Keys.reset();
  hasValidity_ = hasDefaults_ = hasAutoInc_ = hasComputed_ = false;
  index_.KeySize = 0;
  index_.KeyFieldCount = 0;
}

// ---- clone and refresh ---------------------------------------------------------

std::unique_ptr<TDataCursor> TDataCursor::CloneCursor() {
  if (remote_) {
    auto clone = std::make_unique<TDataCursor>(directory_, true);
    // The clone opens on the rest of the clone request's reply.
    clone->remote_->Calls().SetHandle(remote_->CloneServerCursor());
    clone->remote_->SetReadAhead(remote_->ReadAhead());
    clone->SetTableName(tableName_);
    clone->SetExclusive(exclusive_);
    clone->SetCloneOfExclusive(exclusive_);
    clone->SetReadOnly(readOnlyRequested_);
    clone->SetInMemory(inMemory_);
    // The clone's server cursor is its own, even of a statement's result:
    // it is closed and freed with the clone.
    clone->SetResultSet(false);
    clone->SetSourceTable(sourceTable_);
    clone->OpenCursor(true);
    CopyFilterListTo(*clone);
    // The field list is the client's (a statement's result columns).
    clone->SetFieldDescs(fields_);
    return clone;
  }
  TReadBracket bracket(*this);
  BeginRead();
  auto clone = std::make_unique<TDataCursor>(directory_);
  clone->tableName_ = tableName_;
  clone->exclusive_ = exclusive_;
  clone->cloneOfExclusive_ = exclusive_;
  clone->readOnlyRequested_ = readOnlyRequested_;
  clone->readOnly_ = readOnlyRequested_;
  clone->inMemory_ = inMemory_;
  clone->resultSet_ = resultSet_;
  clone->sourceTable_ = sourceTable_;
  clone->OpenCursor();
  clone->SetFieldDescs(fields_);
  clone->SetIndexNo(index_.Number);
  if (rangeActive_) {
    clone->lowerKey_ = lowerKey_;
    clone->upperKey_ = upperKey_;
    clone->rangeActive_ = true;
    clone->ComputeRangeBounds();
    if (clone->navigateByBitmap_) clone->RebuildFilterBitmaps();
  }
  CopyFiltersTo(*clone);
  clone->SetToCursor(*this);
  return clone;
}

void TDataCursor::RefreshCursor() {
  if (!open_) return;
  if (remote_) {
    remote_->Refresh();
    return;
  }
  TReadBracket bracket(*this);
  // A statement refreshes its source cursors at every execution: when the
  // watches show that no writer moved anything since the last locked look,
  // the lock, the dead-writer byte's read and the unlock would learn nothing.
  const bool resynchronised = !UnmovedSinceLastLook() && LockTableForReadAtStart();
  if (!resynchronised) {
    std::vector<uint8_t> bookmark;
    GetBookmark(bookmark);
    RecomputeRangeAndFilters();
    SetToBookmark(bookmark, true, true);
  }
}

void TDataCursor::RefreshCursorToBegin() {
  if (!open_) return;
  if (remote_) {
    remote_->Refresh();
    remote_->SetToBegin();
    return;
  }
  // The move to the beginning inside the refresh's bracket: the lock the
  // refresh took is still held for it.
  TReadBracket bracket(*this);
  RefreshSetsForNewRun();
  SetToBegin();
}

void TDataCursor::RefreshCursorForWalk() {
  if (!open_) return;
  if (remote_) {
    // A remote cursor's position is the server's: it refreshes as ever.
    RefreshCursor();
    return;
  }
  TReadBracket bracket(*this);
  RefreshSetsForNewRun();
  ResetPosition();
}

void TDataCursor::RefreshSetsForNewRun() {
  // Inside the caller's read bracket. As RefreshCursor, less the way back
  // to the old position, which the caller's new position would leave at
  // once.
  const bool unmoved = UnmovedSinceLastLook();
  const bool resynchronised = !unmoved && LockTableForReadAtStart();
  // The filters read new values; where nothing moved in the table, the
  // range and live sets built for it still hold and only the filters'
  // bitmaps are built anew.
  if (!resynchronised && !(unmoved && RebuildFilterBitmapsOnly())) RecomputeRangeAndFilters();
}

void TDataCursor::SuppressAutoInc(bool value) {
  if (!hasAutoInc_ || value == suppressAutoInc_) return;
  if (remote_) remote_->SuppressAutoInc(value);
  suppressAutoInc_ = value;
}

// ---- change detection -------------------------------------------------------------

void TDataCursor::BeginRead() {
  if (!open_ || remote_) return;
  // A table this cursor has alone, or files nobody may write, change only
  // through it: neither the read lock nor the change check applies (both
  // would return at once), and a result's rows are read so one at a time.
  if (ChangesOnlyHere()) return;
  // A dead writer's change met in the middle of an earlier operation is
  // repaired here, at the start of this one.
  if (DataSession().StrictChangeDetection() || table_->DeadWriteFound()) {
    LockTableForReadAtStart();
    return;
  }
  if (!TableChanged()) return;
  SaveChangeCounters();
  std::vector<uint8_t> bookmark;
  GetBookmark(bookmark);
  RecomputeRangeAndFilters();
  SetToBookmark(bookmark, true, true);
}

bool TDataCursor::TableChanged() const {
  if (table_ == nullptr || remote_) return false;
  if ((exclusive_ && !cloneOfExclusive_) || filesReadOnlyAttribute_) return false;
  return changes_.CountersDiffer(*table_);
}

void TDataCursor::SaveChangeCounters() {
  if (table_ == nullptr || remote_) return;
  changes_.SaveCounters(*table_);
}

// ---- the field list ------------------------------------------------------------------

void TDataCursor::LoadFieldDescs() {
  const TDataFile& data = DataFileObject();
  const std::string& database = directory_.GetDatabaseName();
  // Every cursor of the table object builds the same list from the same
  // descriptors: the first one keeps it for the others (a remote table's
  // descriptors come with each open's reply).
  TTableShape* shape = remote_ ? nullptr : &table_->Shape();
  const uint64_t generation = data.DescsGeneration();
  if (shape != nullptr) {
    if (const TTableShape::TFieldList* kept =
            shape->FindFieldList(generation, fieldCount_, tableName_, database, resultSet_, sourceTable_)) {
      fields_ = kept->Fields;
      hasValidity_ = kept->HasValidity;
      hasDefaults_ = kept->HasDefaults;
      hasAutoInc_ = kept->HasAutoInc;
      hasComputed_ = kept->HasComputed;
      return;
    }
  }
  hasValidity_ = hasDefaults_ = hasAutoInc_ = hasComputed_ = false;
  fields_.clear();
  fields_.reserve(fieldCount_);
  for (uint16_t i = 1; i <= fieldCount_; ++i) {
    TFieldDesc desc;
    if (!data.GetFieldDesc(i, desc)) break;
    if (desc.IsAutoInc()) hasAutoInc_ = true;
    if (desc.Required() || !desc.MinValue().empty() || !desc.MaxValue().empty()) hasValidity_ = true;
    if (!desc.DefaultValue().empty()) hasDefaults_ = true;
    if (desc.Computed()) hasComputed_ = true;
    if (!resultSet_) {
      WriteShortString(desc.Data() + TFieldDesc::kQualifiedName, kQualifiedNameLength,
                       tableName_ + "." + desc.Name());
      StoreValue<uint16_t>(desc.Data() + TFieldDesc::kSourceField, desc.FieldNumber());
      WriteShortString(desc.Data() + TFieldDesc::kDatabaseName, kQualifiedNameLength, database);
    } else if (!sourceTable_) {
      StoreValue<uint16_t>(desc.Data() + TFieldDesc::kSourceField, desc.FieldNumber());
    }
    desc.SetPosition(i);
    fields_.push_back(desc);
  }
  if (shape == nullptr) return;
  TTableShape::TFieldList list;
  list.Generation = generation;
  list.TableName = tableName_;
  list.DatabaseName = database;
  list.ResultSet = resultSet_;
  list.SourceTable = sourceTable_;
  list.FieldCount = fieldCount_;
  list.Fields = fields_;
  list.HasValidity = hasValidity_;
  list.HasDefaults = hasDefaults_;
  list.HasAutoInc = hasAutoInc_;
  list.HasComputed = hasComputed_;
  shape->KeepFieldList(std::move(list));
}

void TDataCursor::SetFieldDescs(const std::vector<TFieldDesc>& descs) {
  const size_t count = std::min<size_t>(descs.size(), kMaxCursorFields);
  fields_.assign(descs.begin(), descs.begin() + static_cast<std::ptrdiff_t>(count));
  NoteFieldFlags();
}

void TDataCursor::SetFieldDescs(std::vector<TFieldDesc>&& descs) {
  if (descs.size() > kMaxCursorFields) descs.resize(kMaxCursorFields);
  fields_ = std::move(descs);
  NoteFieldFlags();
}

void TDataCursor::NoteFieldFlags() {
  hasValidity_ = hasDefaults_ = hasAutoInc_ = hasComputed_ = false;
  for (const TFieldDesc& desc : fields_) {
    if (desc.IsAutoInc()) hasAutoInc_ = true;
    if (desc.Required() || !desc.MinValue().empty() || !desc.MaxValue().empty()) hasValidity_ = true;
    if (!desc.DefaultValue().empty()) hasDefaults_ = true;
    if (desc.Computed()) hasComputed_ = true;
  }
}

// ---- the table's files ------------------------------------------------------------------

TDataFile& TDataCursor::DataFileObject() const {
  return static_cast<TStorageTableFiles&>(table_->Files()).DataFile();
}

TIndexFile& TDataCursor::IndexFileObject() const {
  return static_cast<TStorageTableFiles&>(table_->Files()).IndexFile();
}

TBlobFile& TDataCursor::BlobFileObject() const {
  return static_cast<TStorageTableFiles&>(table_->Files()).BlobFile();
}

}  // namespace ostrel
