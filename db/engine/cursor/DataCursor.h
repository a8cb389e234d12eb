// TDataCursor: the engine's one object through which anybody reads or changes
// a table.
//
// A cursor belongs to one TDataDirectory of one TDataSession. While open it
// shares the directory's TDataTable of its table name with every other cursor
// on that table, and keeps its own position, current index, range, filters,
// field list and record buffer. The table component opens one per dataset,
// the SQL engine one per source table and per result set.
//
// The cursor itself keeps its settings, field list, position, current index,
// range and record buffer. Every other concern's state lives in a
// collaborator the cursor owns, with its own header, and is changed by that
// collaborator and the cursor's operations of that concern only; no
// collaborator reaches another:
//   TCursorPath        CursorPath.h        the B-tree path to the current key
//   TCursorIndex       CursorIndex.h       the current index as a value, which
//                                          the filter optimiser and the index
//                                          scans read (CurrentIndex())
//   TCursorFilterSets  CursorFilterSets.h  the visible, range and live sets and
//                                          the filters
//   TCursorBlobs       CursorBlobs.h       the open blob buffers and handles
//   TCursorTextParams  CursorTextParams.h  the full-text parameters and their
//                                          pages, and the word upkeep
//   TCursorScanRun     CursorScanRun.h     a natural-order scan's run of
//                                          records read in one go
//   TCursorSearchAhead CursorSearchAhead.h the records of the index entries
//                                          ahead of searches that walk the
//                                          index, read in file order
//   TCursorCarriedRows CursorCarriedRows.h a temporary index's records,
//                                          copied in its order at its build
//   TCursorCallbacks   CursorCallbacks.h   the owner's callbacks and hooks
//   TCursorChangeWatch CursorChangeWatch.h the change counters the cursor saw
//                                          and the header watches
//   TCursorLocks       CursorLocks.h       the read lock of a read bracket,
//                                          the record lock of an edit
//   TTableMaintenance  TableMaintenance.h  create, delete, rename, back up,
//                                          empty, sort, restructure: no state,
//                                          works through the public interface
// The operations keep their names here (the groups below); where the work
// moved, they forward. The cursor's own operations live in several source
// files, one per responsibility (the group comments name them):
//   DataCursorOpen.cpp        creation, settings, open, close, clone, refresh,
//                             BeginRead, the field list
//   DataCursorIndexes.cpp     index selection, index descriptors, adding and
//                             deleting indexes, the counted B-tree key
//                             operations, the deleted-records index rebuild
//   DataCursorTextParams.cpp  the full-text parameters and word upkeep
//                             (forwarded to TCursorTextParams)
//   DataCursorTableInfo.cpp   table facts, the password callback, SQL flags
//   DataCursorNavigation.cpp  keys, searches, ranges, ordinals
//   DataCursorRecords.cpp     record reads, moves, the read locks
//   DataCursorFields.cpp      field values, descriptors, bookmarks
//   DataCursorTableCreate.cpp maintenance checks and forwarders, field lists
//   DataCursorBlobs.cpp       blob values through the cursor
//   DataCursorChange.cpp      record change and record locks
//   DataCursorFilters.cpp     filters and the record sets
//
// Remote sessions: a cursor of a remote session does its work through the
// server (TRemoteCursor, RemoteCursor.h): creation, open and close, the
// moves, reads, searches, ranges, index changes and bookmarks send one
// request each, and the position accessors answer from the cursor state
// the server last sent. The table object then holds only the header images
// and counters the server sent. The remote side reaches the cursor through
// its public interface only; what a reply says of the cursor comes back as
// one TServerCursorState, which the cursor installs itself
// (InstallServerState). Operations that have no remote form yet raise
// OSTREL_REMOTEINVREQUEST (RequireLocalCursor) instead of reaching for
// files the client does not have.
//
// Errors: engine failures raise EOstrelEngineError through ReportEngineError
// with the table and database names (RaiseIfError); ordinary outcomes (BOF,
// EOF, no current record, not found) are return statuses.
//
// Concurrency: a cursor is used by one thread at a time; the shared table and
// its files carry their own locks.
#pragma once

#include <algorithm>
#include <array>
#include <bitset>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "db/base/EngineErrors.h"
#include "db/engine/cursor/CursorBlobs.h"
#include "db/engine/cursor/CursorCallbacks.h"
#include "db/engine/cursor/CursorCarriedRows.h"
#include "db/engine/cursor/CursorFilterSets.h"
#include "db/engine/cursor/CursorLocks.h"
#include "db/engine/cursor/CursorPath.h"
#include "db/engine/cursor/CursorScanRun.h"
#include "db/engine/cursor/CursorSearchAhead.h"
#include "db/engine/cursor/CursorTextParams.h"
#include "db/engine/sets/CursorFlags.h"
#include "db/engine/sets/RecordsBitmap.h"
#include "db/engine/tables/CursorChangeWatch.h"
#include "db/engine/tables/CursorIndex.h"
#include "db/engine/tables/TableDefinition.h"
#include "db/storage/DataHeader.h"
#include "db/storage/ExternalSort.h"
#include "db/storage/IndexHeader.h"
#include "db/storage/LanguageStringList.h"
#include "db/storage/StorageHost.h"
#include "db/storage/TextUtils.h"

namespace ostrel {

class TDataDirectory;
class TDataSession;
class TDataTable;
class TDataFile;
class TIndexFile;
class TBlobFile;
class TBlobBuffer;
class TBlobBlock;
class TPage;
class TPathPins;  // CursorPagePin.h
class TRecord;
class TFilter;
class TExpToken;
class TFullTextWords;
class TRemoteCursor;
struct TServerCursorState;
struct TServerOpenRequest;
struct TRestructureOptions;
struct TRestructureResult;
struct TIndexSpot;           // CursorPosition.h
enum class TSeek : uint8_t;  // CursorPosition.h

// Index number of natural (record-number) order.
inline constexpr uint8_t kNaturalOrder = 255;
// Most fields of a cursor's field list.
inline constexpr uint16_t kMaxCursorFields = 1024;
// Longest filter text a cursor accepts (deeper nesting than the parser's
// limit is refused as well).
inline constexpr size_t kMaxFilterTextLength = 65536;

class TDataCursor;

// Asked by a callback filter about one record: true when it passes.
using TFilterCallback = bool (*)(void* userData, TDataCursor& cursor, const uint8_t* record,
                                 uint32_t recordNumber);

// How a filter is added (TDataCursor::AddFilter).
struct TFilterOptions {
  // A trailing "*" in a string constant is an ordinary character instead of
  // the mark of a prefix comparison.
  bool NoPartialCompare = false;
  // String comparisons of the filter ignore case.
  bool CaseInsensitive = false;
  // A key range holding more than half of the table is built from its
  // complement; on a SQL source-table cursor (not a result set) conditions
  // matching more than 90 percent of the records are left to record-by-record
  // evaluation.
  bool WeighRanges = false;
  // Count the keys each indexed condition matches (the 90 percent rule and
  // the order of AND operands need it).
  bool EstimateCounts = false;
  // The filter stays behind every filter without this flag, and its
  // record-by-record pass visits only the records the earlier active filters
  // let through (callback filters of the dataset).
  bool AfterOthers = false;
  // The filter takes a tree handed over and frees it.
  bool OwnsTree = false;
};

class TDataCursor : public IStorageCursor {
 public:
  // Asked when an encrypted table's password is not in the session: true
  // when the user supplied one (added to the session), so that the check is
  // repeated; false gives up.
  using TPasswordCallback = TCursorCallbacks::TPasswordCallback;
  // Progress and status reports of long operations; `kind` is a
  // TProgressKind (TProgressKind::IndexBuild: the percent of an index build,
  // 0..100).
  using TProgressHook = TCursorCallbacks::TProgressHook;

  // ===== Creation, settings, open, close, clone, refresh (DataCursorOpen.cpp)

  // A new closed cursor registered with the directory: no table, settings
  // clear, empty full-text parameters, three bitmaps from the process pool.
  // In a remote session the server makes its cursor first, unless
  // `remoteCursorGiven` (the handle comes with a later reply).
  explicit TDataCursor(TDataDirectory& directory, bool remoteCursorGiven = false);
  // Closes (as CloseCursor(true), failures swallowed), returns the bitmaps
  // to the pool and unregisters from the directory.
  ~TDataCursor() override;
  TDataCursor(const TDataCursor&) = delete;
  TDataCursor& operator=(const TDataCursor&) = delete;

  // Settings: changeable only while closed (OSTREL_TABLEOPEN otherwise).
  // The table name is stored without its folder and ".DAT" extension, at
  // most 255 characters.
  void SetTableName(std::string_view name);
  void SetExclusive(bool value);
  void SetCloneOfExclusive(bool value);
  void SetReadOnly(bool value);
  void SetInMemory(bool value);
  void SetTemporary(bool value);
  void SetSourceTable(bool value);
  // Any time.
  void SetResultSet(bool value) { resultSet_ = value; }

  const std::string& TableName() const { return tableName_; }
  bool Exclusive() const { return exclusive_; }
  bool CloneOfExclusive() const { return cloneOfExclusive_; }
  bool ReadOnly() const { return readOnly_; }
  bool InMemory() const { return inMemory_; }
  bool Temporary() const { return temporary_; }
  bool SourceTable() const { return sourceTable_; }
  bool ResultSet() const { return resultSet_; }
  // The table's files carry the read-only attribute (set at open).
  bool FilesReadOnlyAttribute() const { return filesReadOnlyAttribute_; }
  bool IsOpen() const { return open_; }
  // While set, a cursor building a restructured table numbers fields by
  // their field number (the restructuring sets it).
  bool Restructuring() const { return restructuring_; }
  void SetRestructuring(bool value) { restructuring_ = value; }

  TDataDirectory& Directory() const { return directory_; }
  TDataSession& DataSession() const;
  // The open table; OSTREL_NOTINITIALIZED-free: only valid while open.
  TDataTable& SharedTable() const { return *table_; }
  bool HasTable() const { return table_ != nullptr; }

  // Opens the table (no effect when open): the table object, the first-open
  // header check, the password check (the callback is asked at most three
  // times, then OSTREL_NOTSUFFTABLERIGHTS), ids, collation map, field list,
  // position state, the deleted-records rebuild when the index file was
  // created anew, the first index (natural order for a source table, else
  // the primary index) and the position before the first record. Any failure
  // after the table object was opened closes the cursor again and re-raises.
  void OpenCursor(bool reopenByReply = false);
  // Closes (no effect when closed): blobs and filters dropped, buffers given
  // back, the full-text parameters written when changed, the table object
  // released (with `release` passed as its discard flag), field list freed,
  // the password callback and hooks cleared.
  void CloseCursor(bool release = true);
  // A new open cursor on the same table, index, range, filters and record.
  // The caller owns it. On failure nothing is left behind.
  std::unique_ptr<TDataCursor> CloneCursor();
  // Re-reads the table state and returns to the current record.
  void RefreshCursor();
  // RefreshCursor followed by SetToBegin, without reading the record the
  // cursor stood on again: a statement run anew with other values in its
  // filter starts from the beginning whatever it stood on.
  void RefreshCursorToBegin();
  // RefreshCursor left before the first record as SetToBeginOfWalk leaves
  // it, without a seek: for a walk whose every read positions the cursor
  // first (a join's tables, each sought or set to its beginning when the
  // walk reaches it), where the way back to the old position, or a seek of
  // the first entry, would be undone at once.
  void RefreshCursorForWalk();
  // Switches automatic auto-increment numbering off or on (only for tables
  // with an auto-increment field).
  void SuppressAutoInc(bool value);
  bool AutoIncSuppressed() const { return suppressAutoInc_; }
  // Start of every local read: the read lock under strict change detection,
  // else the change-counter comparison with resynchronisation on a change.
  // Pair with UnlockTableForRead.
  void BeginRead();
  // Whether the table's change counters differ from those the cursor saw
  // (never for an exclusive non-clone cursor or read-only-attribute files).
  bool TableChanged() const;
  // Remembers the table's data, index and blob change counters.
  void SaveChangeCounters();

  // The field list: the table's descriptors copied (flags computed,
  // qualified names filled in for a cursor that is not a result set).
  void LoadFieldDescs();
  // Replaces the field list by copies of `descs` (clone, SQL results).
  void SetFieldDescs(const std::vector<TFieldDesc>& descs);
  // The same, taking the vector over (a list built for this cursor alone).
  void SetFieldDescs(std::vector<TFieldDesc>&& descs);
  // Remote: the field list that follows in the reply, checked, installed
  // with SetFieldDescs (RemoteFieldDescs.cpp).
  void ReadFieldDescs();
  const std::vector<TFieldDesc>& FieldDescs() const { return fields_; }
  uint16_t CursorFieldCount() const { return static_cast<uint16_t>(fields_.size()); }
  // Bytes of one record buffer of this cursor: the table's record, plus the
  // room behind it that computed fields of the list take (SQL results).
  // Every buffer handed to a read must be this large.
  uint16_t RecordSize() const { return recordSize_; }
  bool HasValidityChecks() const { return hasValidity_; }
  bool HasDefaults() const { return hasDefaults_; }
  bool HasAutoIncField() const { return hasAutoInc_; }
  bool HasComputedFields() const { return hasComputed_; }

  // Small accessors.
  bool IsRemote() const override;
  int64_t GetServerVersion() const override;
  uint16_t GetProgressStep() const;
  std::string GetDatabaseName() const;
  // Current index 255, or 0 on a table without a primary index. Inline and
  // read straight from the index header's flag: a key search asks it a
  // score of times, and the way through the table and its files cost more
  // than the answer. The flag itself is read each time (a primary index
  // dropped, a header read anew or a crash repair changes it).
  bool IsNaturalOrder() const {
    if (index_.Number != 0) return index_.Number == kNaturalOrder;
    return noPrimaryFlag_ != nullptr ? *noPrimaryFlag_ != 0 : TableHasNoPrimaryIndex();
  }
  // The table's answer where no header byte is at hand (IsNaturalOrder).
  bool TableHasNoPrimaryIndex() const;
  // The cursor's ids when open, else the data header's.
  uint16_t GetLanguageId();
  uint16_t GetSortId();
  const uint8_t* CollationMap() const { return charMap_.data(); }
  // The table's live record count (index header).
  uint32_t GetTableRecordCount() const;
  // Nothing for 0; else raises the code with the text as the message-text
  // context item and the table and database names. Every raise of a remote
  // cursor names its server and user as well: a status the server answered,
  // or one of the session it forgot, must say where it came from (the
  // program's offer to log in again names that server).
  void RaiseIfError(TEngineErrorCode code, std::string_view text = {}) const;
  // Raises the code with the given items, the cursor's database, table and
  // (remote) server and user filling those left empty.
  [[noreturn]] void RaiseError(TEngineErrorCode code, const TErrorContext& context = {}) const;
  // The same with the name as the field context item.
  [[noreturn]] void RaiseFieldError(TEngineErrorCode code, std::string_view fieldName) const;
  // The same with the current (or given) index name as the index item.
  [[noreturn]] void RaiseIndexError(TEngineErrorCode code, std::string_view indexName) const;

  // Hooks of long operations; cleared by close.
  void SetProgressHook(TProgressHook hook) { callbacks_.SetProgressHook(std::move(hook)); }
  void CallProgressHook(TProgressKind kind, int32_t value);
  void CallProgressHook(uint8_t kind, int32_t value);

  // ===== Table information (DataCursorTableInfo.cpp) ==========================

  // Record slots of the data file, deleted ones included.
  uint32_t GetRecordSlotCount();
  // Blocks of the blob file, free ones included (0 without a blob file).
  uint32_t GetBlobBlockCount() const override;
  // From the open table, else from the closed table's data header.
  std::string GetTableDescription();
  bool IsEncrypted();
  // The stored password in plain text; empty for a table that is not encrypted.
  std::string GetTablePassword();
  // Stored until the next close.
  void SetPasswordCallback(void* userData, TPasswordCallback callback);
  // The callback's answer; false when none is stored.
  bool CallPasswordCallback();
  // The data header of the closed table's ".DAT" file, unscrambled where
  // the header says so. OSTREL_HEADERCORRUPT for a short or foreign header.
  // An encrypted table's password must be known (or given through the
  // password callback), else OSTREL_NOTSUFFTABLERIGHTS.
  TDataHeader GetDataHeader();
  // The closed table's data header without that check, its texts as stored.
  // A server blanks an encrypted table's password and description for a
  // session that does not know the password.
  TDataHeader PeekDataHeader();

  // ===== Full-text parameters (DataCursorTextParams.cpp) ======================

  // Loads the parameters once per cursor (later calls do nothing); a table
  // without parameter pages gets the defaults. Damaged pages:
  // OSTREL_INDEXCORRUPT, the previous index restored.
  void LoadTextIndexParams();
  const TLanguageStringList& GetStopWords();
  TCharSet GetSpaceChars();
  TCharSet GetIncludeChars();
  // Replaces the parameters (null list: no stop words) and marks them
  // changed; written by close.
  void SetTextIndexParams(const TLanguageStringList* stopWords, const TCharSet& spaceChars,
                          const TCharSet& includeChars);
  // Writes the parameter pages when changed.
  void WriteTextIndexParams();
  // The crash repair's steps (TCursorTextParams::ReloadPages, PageCount,
  // WriteNewChain): the parameters read again from the pages stored now
  // (returns those pages), how many pages they take, and their new chain
  // put in the cache without a lock, a flush or the read-only check.
  std::vector<uint32_t> ReloadTextIndexParamsForRepair();
  uint32_t TextIndexParamPageCount() const;
  void WriteTextIndexParamsForRepair();
  bool TextParamsLoaded() const { return textParams_.Loaded(); }
  bool TextParamsChanged() const { return textParams_.Changed(); }

  // ===== Indexes (DataCursorIndexes.cpp) ======================================

  // Makes index n current (255 natural order), dropping the range, and
  // re-positions. Nothing when n is already current.
  void SetIndexNo(uint8_t n);
  // Makes n current without lock, range change or re-positioning.
  void SelectIndexNo(uint8_t n);
  // The named index ("" = primary); OSTREL_INVALIDINDEXNAME when unknown.
  void SetIndexName(std::string_view name);
  // The current index as a value (key fields, descending flags, collation,
  // compression): what key building outside the cursor reads.
  const TCursorIndex& CurrentIndex() const { return index_; }
  uint8_t CurrentIndexNo() const { return index_.Number; }
  const std::string& CurrentIndexName() const { return index_.Name(); }
  // Current-index information (loaded by LoadIndexInfo).
  uint16_t IndexKeySize() const { return index_.KeySize; }
  uint8_t IndexKeyFieldCount() const { return index_.KeyFieldCount; }
  bool IndexDescending() const { return index_.Descending; }
  bool IndexCaseInsensitive() const { return index_.CaseInsensitive; }
  bool IndexUnique() const { return index_.Unique; }
  uint8_t IndexCompression() const { return index_.Compression; }
  bool KeyFieldDescending(int i) const { return index_.KeyFieldDescending[i]; }
  const std::vector<TFieldDesc>& KeyFieldDescs() const { return index_.KeyFields(); }
  bool IndexTemporary() const { return index_.Temporary; }
  void LoadIndexInfo();

  uint8_t GetSecondaryIndexCount();
  // Primary ("") or secondary index of that name, case-insensitive.
  bool IndexExists(std::string_view name);
  // The key size of an index definition by the key-size rule (0 when a
  // key field does not exist); not counting the non-unique suffix.
  uint32_t ComputeKeyFieldsSize(const TIndexDesc& desc);
  // Called by AddSecondaryIndex for a record whose key the new unique index
  // already holds (restructuring routes such records aside); without a
  // handler the build fails with OSTREL_KEYVIOL.
  using TKeyViolationHandler = TCursorCallbacks::TKeyViolationHandler;
  void SetKeyViolationHandler(TKeyViolationHandler handler) {
    callbacks_.SetKeyViolationHandler(std::move(handler));
  }
  // Adds a secondary index and builds its keys with progress reports.
  // Exclusive, writable cursor needed unless the index is temporary. A
  // failure removes the descriptor and every key already built.
  void AddSecondaryIndex(const TIndexDesc& desc, uint8_t serverOption = 0);
  // Frees the named index's pages and removes it (primary: the table goes
  // to no-primary-index mode).
  void DeleteIndex(std::string_view name, bool removeDescriptor);
  // The same by number, leaving the cursor's index and position alone.
  void DeleteIndexNo(uint8_t n, bool removeDescriptor);
  void SetIndexDesc(uint8_t n, const TIndexDesc& desc);
  void UpdateIndexDesc(uint8_t n, const TIndexDesc& desc);

  // Counted B-tree keys of the current index (the caller holds the write
  // lock or the table exclusively). Delete and replace need the old key to
  // exist (OSTREL_INDEXCORRUPT); a descent past 64 levels is corrupt.
  bool KeyExists(const uint8_t* key);
  bool IsKeyViolation(const uint8_t* key);
  [[noreturn]] void RaiseKeyViolation() const;
  void InsertKey(const uint8_t* key, uint32_t recordNumber);
  void ReplaceKey(const uint8_t* oldKey, const uint8_t* newKey, uint32_t recordNumber);
  void DeleteKey(const uint8_t* key);
  // Rebuilds slot 31 (and the live record count) from the data file.
  void RebuildDeletedIndex();
  // The same after a sort rewrote the table as rows 1..rows, all live, with
  // auto-increment numbers 1..rows: the keys follow from the numbers, so
  // no record is read (where a bottom-up build is possible).
  void RebuildDeletedIndexOfSortedRows(uint32_t rows);
  // Frees a subtree's pages onto the current index's free chain.
  void FreeIndexPages(uint32_t pageNumber, uint32_t depth = 1);

  // Forwarders to the table's files, for the current index and this
  // cursor's path. REQUIRES of each: open. Changing ones (Set..., Allocate,
  // Free..., Inc/DecRecordCount): the caller holds the write lock or the
  // table exclusively.
  TDataFile& DataFileObject() const;
  TIndexFile& IndexFileObject() const;
  TBlobFile& BlobFileObject() const;
  void SetRootPage(uint32_t page);
  void SetParamPage(uint32_t page);
  // A new pinned page of the current index (release it with ReleasePage).
  void AllocatePage(TPage*& page);
  // The pinned page onto the current index's free chain.
  void FreePage(TPage* page);
  // The current index's root page, pinned (release it with ReleasePage).
  // False when the index is empty (changed false) or the cursor had to
  // resynchronise (changed true).
  bool GetRootPage(TPage*& page, bool& changed);
  // The full-text parameter chain's first page, pinned; false when there is
  // none (or the cursor had to resynchronise).
  bool GetParamPage(TPage*& page);
  // Page n pinned; false when the cursor had to resynchronise (ask again).
  bool GetPage(uint32_t pageNumber, TPage*& page);
  // GetPage only for a page the cursor's index has cached (no read, no
  // error); false otherwise.
  bool GetCachedPage(uint32_t pageNumber, TPage*& page);
  // Every pinned page must come back here, also on failure (TPagePin).
  void ReleasePage(TPage* page);
  // A page object of the index file, owned by the caller until
  // FreePageObject.
  TPage* NewPageObject();
  void FreePageObject(TPage*& page);
  // The live record count of the index header.
  void IncRecordCount();
  void DecRecordCount();
  // A record object of the data file, owned by the caller until
  // FreeRecordObject.
  TRecord* NewRecordObject();
  void FreeRecordObject(TRecord*& record);
  // Pins record n of the data file (release it with ReleaseRecord); the
  // hint says which way a scan moves, for read-ahead. False when the cursor
  // had to resynchronise; ask again.
  bool GetRecord(uint32_t recordNumber, TRecord*& record, TReadHint hint = TReadHint::None);
  // The same with the hint as its number (0 none, 1 forward, 2 backward).
  bool GetRecord(uint32_t recordNumber, TRecord*& record, uint8_t directionHint);
  void ReleaseRecord(TRecord* record);
  uint32_t GetFreeRecordNumber();

  // The B-tree path to the current key (read-only; the cursor's index code
  // and the index pages' tree changes keep it).
  const TCursorPath& Path() const { return path_; }

  // ===== Navigation, keys and ranges (DataCursorNavigation.cpp) =============

  // Keys are those of the current index (IndexKeySize() bytes; natural order has
  // none). REQUIRES of every operation here: open. The moves and searches
  // run in a read bracket of their own unless the caller's is open; none
  // takes the write lock.

  // Compares the first `length` bytes of two keys in the current index's
  // order (collation, descending fields, the full-text and deleted-records
  // layouts): negative, 0 or positive. A null first key sorts last.
  int CompareKeys(const void* key1, const void* key2, uint32_t length) override;
  TKeyOrder CurrentKeyOrder() const override;
  // The current index's key of a record image (cursor numbering) into
  // `key`, which holds at least IndexKeySize() bytes; zeros in natural order and
  // on the full-text index. OSTREL_INDEXCORRUPT when the key fields do not
  // fit the key size.
  void BuildKey(const uint8_t* record, uint8_t* key);
  // The deleted-records index's 5-byte key of a record image.
  void BuildDeletedKey(const uint8_t* record, uint8_t* key);
  // 4 in natural order (the record number), else the index's key size.
  uint16_t GetCurrentKeyLength() const;
  // Whether searches (GotoKey) count the ordinal of the key they reach as
  // they descend. Off, it is counted when asked for (GetRecNo), by a second
  // descent: a caller that asks after every search (a dataset, which keeps
  // the number of each record it reads) turns it on.
  void SetCountOrdinalOnSearch(bool count) { countOrdinalOnSearch_ = count; }
  // Stands on the key (inside the range, visible to the filters): true when
  // found exactly. Otherwise, with `nearest`, on the next key (or the last,
  // at EOF) and false; without, nothing moves. `keepCrack` keeps a BOF/EOF
  // crack the cursor stood at. Does not read the record (FetchCurrentRecord).
  bool GotoKey(const uint8_t* key, bool nearest, bool keepCrack);
  // A search by a key (`keyGiven`) or by a record's key fields, on the first
  // `fieldCount` key fields (0: all) and `partialLength` bytes of the next
  // string field; the record reached is read into the record buffer and
  // copied to `recordOut` (RecordSize() bytes) when given. Returns whether
  // a matching key was found; false at once in natural order.
  bool FindKey(bool keyGiven, const uint8_t* keyOrRecord, uint8_t* recordOut, uint16_t fieldCount,
               bool nearest, uint8_t partialLength);
  // An index entry that one of a batch of key searches found.
  struct TKeyMatch {
    uint32_t Search;  // the search's number (its key's place in the batch)
    uint32_t Record;
  };
  // Many key searches in one walk along the current index, as a join asks
  // for the inner rows of many outer rows: `count` keys of IndexKeySize()
  // bytes, `stride` bytes apart, each searching the entries whose first
  // `fieldCount` key fields equal its own (FindKey's non-unique search).
  // The keys are put in index order and the walk goes down the tree for
  // the first, then along the leaves, going down again only for a key past
  // the leaf at hand. Every visible entry each key finds is appended to
  // `out`, the searches in index order and each search's entries in index
  // order. Under one read bracket. Leaves the cursor on a crack. False, with
  // `out` empty, when the walk cannot answer (remote, natural order, a
  // range, computed fields, a read that found another user's change) or
  // finds more than `limit` entries: the caller then searches key by key.
  bool FindKeysInBatch(const uint8_t* keys, size_t stride, uint32_t count, uint16_t fieldCount, size_t limit,
                       TPooledVector<TKeyMatch>& out);
  // The images of `count` records `numbers` (RecordSize() bytes each, in the
  // order given) into `images`, read in file order, nearby slots in one read. A
  // number naming no stored slot raises OSTREL_READERR, as a damaged index
  // entry does. False when a change came between the reads (the caller
  // reads the records its own way).
  bool ReadRecordImages(const uint32_t* numbers, size_t count, uint8_t* images);
  // Whether each image (RecordSize() bytes apart, in the order of
  // `matches`) holds the key fields its search asked for (FindKeysInBatch's
  // keys, stride and field count). The walk read the entries and the
  // records apart, without the row-by-row read's check of a record against
  // its entry: false when one differs, and the caller then searches key by
  // key, where that check (under the read lock) tells another user's change
  // from a damaged entry.
  bool ImagesFitSearches(const uint8_t* keys, size_t stride, uint16_t fieldCount,
                         const TPooledVector<TKeyMatch>& matches, const uint8_t* images);
  // Limits the cursor to the keys between the two ends (inclusive; a null
  // end leaves that side open; the field counts as FindKey's), rebuilds the
  // filter sets when navigating by bitmap and re-positions. Nothing in
  // natural order.
  void SetRange(bool keyGiven, const uint8_t* lower, uint16_t lowerFieldCount, const uint8_t* upper,
                uint16_t upperFieldCount);
  // Drops the range, as SetRange does otherwise.
  void ResetRange();
  // The BOF (EOF) crack before the first (after the last) visible record.
  void SetToBegin();
  // Before the first record for a walk by GetNextKeys or
  // GetNextIndexRecords, whose first read finds the first entry itself:
  // nothing is sought or read here (SetToBegin seeks the first entry and
  // reads its record, which the walk would then read again).
  void SetToBeginOfWalk();
  void SetToEnd();
  // SetToEnd ahead of AppendRecord of the record being inserted (the
  // dataset's post). A remote cursor sends the move with the append instead
  // of on its own; any other request, or a look at its position, sends it
  // first. Locally the same as SetToEnd.
  void SetToEndForAppend();
  // Stands on the n-th visible record (1-based within the range); true when
  // it exists. Past either end the cursor is left at that crack.
  bool SetToRecNo(int32_t n);
  // Natural order only: stands on that record slot (clamped to the slots),
  // or the nearest visible record after it. Does not read the record.
  void SetToRecordNumber(int32_t recordNumber);
  // GetRecNo, GetCurrentRecordNumber, Bof and Eof asked from outside every
  // read bracket first catch up with a change another cursor of this
  // process made to the table (CatchUpWithTable), so that they never answer
  // for a record that is gone; inside an operation they answer as is.
  int32_t GetRecNo();
  // (1-based number of the current record among the visible ones; 0 at a
  // crack or without a record.)
  // Visible records: the filtered count while navigating by bitmap, else
  // the range's size, else the table's live count (read afresh).
  int32_t GetRecordCount() const;
  // The record the cursor stands on; 0 when closed, at a crack or on none.
  uint32_t GetCurrentRecordNumber();
  // The range's first and last ordinals from its keys (the whole table
  // without a range); 0, 0 for an empty range. Re-entry does nothing.
  void ComputeRangeBounds();
  // After the table changed under the cursor: the range bounds and, while
  // navigating by bitmap or in natural order, every set rebuilt.
  void RecomputeRangeAndFilters();
  // After this cursor wrote (deleted) record n: the range bounds and the
  // record's bits in the sets brought up to date, without rebuilding.
  void RecomputeAfterRecordChange(uint32_t recordNumber, const uint8_t* record);
  void RecomputeAfterRecordDelete(uint32_t recordNumber);
  // Stands again on the current record (by its key re-read, or its number
  // in natural order), or the nearest visible one, and reads it.
  void Reposition();
  // Reads the current record into the cursor's record buffer (zeros when
  // the cursor stands on none) and evaluates its computed fields; the hint
  // says which way the cursor just moved.
  // In natural order a record image that says deleted, for a slot the
  // visible set holds, is refused (OSTREL_INDEXCORRUPT, RefuseDeletedImage)
  // unless `keyOnly`: the caller wants only the key of the record it stood
  // on, which may have been deleted meanwhile.
  // The record's image is taken from the buffer, unread, where the buffer
  // holds it from a fetch that nothing since can have made stale
  // (FetchedImageHolds); the checks are made all the same.
  void FetchCurrentRecord(TReadHint hint, bool keyOnly = false);
  // The same with the hint as its number (0 none, 1 forward, 2 backward).
  void FetchCurrentRecord(uint8_t hint);
  // Fills the key from byte `from` (0-based) to the key size with what sorts
  // lowest (or highest) in the current index's order, field by field (a
  // field that starts at or after `from` from its NULL byte): the padding of
  // partial search keys and range ends, and the missing end of a range.
  void PadKeyInOrder(uint8_t* key, uint32_t from, bool lowest);
  // Byte-value fills from `from` on: NULL bytes and values 0 (or 1 and 0xFF),
  // strings of a table with a locale the lowest (highest) character of the
  // collation map; without a locale, and on slot 31, plain 0x00 (0xFF).
  void FillLowestFrom(uint8_t* key, uint32_t from);
  void FillHighestFrom(uint8_t* key, uint32_t from);
  // The column procedure of computed fields: copies the value of the node's
  // field (cursor list) from the record into the node. Re-entry returns true
  // at once.
  bool BindColumnValue(const uint8_t* record, TExpToken* node);
  // Compiled expression of a computed field of the cursor's list (1-based
  // position; null removes it). The cursor does not own it; the SQL engine
  // sets it with the result set's field list.
  void SetComputedExpression(uint16_t position, const TExpToken* expression);
  // Evaluates every computed field that has an expression into the record.
  void EvaluateComputedFields(uint8_t* record);

  // ===== Record reading and positioning (DataCursorRecords.cpp) =============

  // Every read runs in a read bracket of its own unless the caller's is
  // open, and returns OSTREL_NONE or a status: OSTREL_BOF or OSTREL_EOF at
  // a crack, OSTREL_NOCURRREC for an empty position. A buffer is always
  // RecordSize() bytes (the cursor's field list); null reads nothing out.
  // REQUIRES: open.

  // The current record into `buffer` (zeros at a crack). With `lock` the
  // record is taken for an edit, by the session's lock protocol: pessimistic
  // locks it (OSTREL_RECLOCKFAILED when another holds it); optimistic takes
  // the read lock only. Either way the buffer, when given, must hold the
  // record as the caller read it: a stored record that differs (changed or
  // deleted by another user) raises OSTREL_KEYORRECDELETED and releases the
  // lock taken. An exclusive cursor (not a clone of one) locks nothing.
  uint16_t GetCurRecord(uint8_t* buffer, bool lock);
  // One step forward (backward) and the read of the record reached; from a
  // crack the first (last) record. At the end the cursor stays at the EOF
  // (BOF) crack and the buffer is cleared.
  uint16_t GetNextRecord(uint8_t* buffer);
  uint16_t GetPriorRecord(uint8_t* buffer);
  // GetNextRecord over the entries of one key: the step goes on only while
  // the first `fieldCount` fields of the key stay those of the key the
  // cursor stands on, so the records of a key search are read and the first
  // record past them is not (in index order a search's matches end at a key
  // whose record nobody asked for). OSTREL_EOF at the end of the key's
  // entries too; the cursor then stands on the next key, its record unread.
  // In natural order, from a crack and remotely, GetNextRecord.
  uint16_t GetNextRecordOfKey(uint8_t* buffer, uint16_t fieldCount);
  // Whether the entry after the cursor's in its index leaf holds another
  // value in the first `fieldCount` key fields: then no later entry holds
  // the cursor's, and a key search's last match ends there without the step
  // of GetNextRecordOfKey. False when the leaf at hand cannot tell (the
  // cursor on the leaf's last entry, at a crack, in natural order, remote)
  // and when the key goes on. The cursor does not move.
  bool KeyEndsAtCurrent(uint16_t fieldCount);
  // Whether key searches and steps in index order read their records
  // through the cursor's run of consecutive records (as a natural-order
  // scan does) when the record lies a few slots from the one read before,
  // instead of through the record cache one record per miss. For a join
  // that searches this cursor once per outer row: inner rows that lie in
  // record order come from one read per run, without a cache slot each.
  // A record further away is read alone past the cache the first time the
  // cursor names it, and through the cache from then on, so rows named
  // again (a small table joined from many rows) stay cached.
  // Searches that walk the index entry by entry (outer rows in the inner
  // index's order) read the records of the next entries ahead, in file
  // order (TCursorSearchAhead); turning the reads off frees that window.
  void SetSearchReadsInRuns(bool on) {
    searchRuns_ = on;
    if (!on) searchAhead_.Clear();
  }
  // GetNextRecord's step along the current index without reading the
  // record: the key reached (IndexKeySize() bytes) is copied to `key`. For
  // a reader whose columns all lie in the key, it spares a record fetch per
  // row, which in index order lands in random places of the data file.
  // OSTREL_EOF at the end. Local cursors only; natural order has no key
  // and raises OSTREL_INVALIDKEY.
  uint16_t GetNextKey(uint8_t* key);
  // GetNextKey for up to `count` keys at once, into consecutive buffers of
  // IndexKeySize() bytes; `count` receives the number read, and the cursor
  // stands on the last. The keys after the first are taken along the leaf
  // chain under one read bracket, without finding the cursor's leaf again
  // for each. OSTREL_EOF only when no key was read.
  uint16_t GetNextKeys(uint32_t& count, uint8_t* keys);
  // GetNextKeys with the records: up to `count` entries along the current
  // index, their keys into `keys` (IndexKeySize() bytes each) and their
  // records into `buffers` (GetRecordSize() bytes each), in one read
  // bracket. For a walk along an index (a TOP over its order) it spares
  // finding the cursor's leaf and bracketing a read for every row. A read
  // that finds another user's change ends the batch at the entries read
  // before it, the cursor back on the last of them, as row-by-row reads
  // would have seen them. The cursor stands on the last entry handed out.
  // OSTREL_EOF only when nothing was read. Local cursors only.
  uint16_t GetNextIndexRecords(uint32_t& count, uint8_t* keys, uint8_t* buffers);
  // Up to `count` records forward into consecutive buffers of RecordSize()
  // bytes each; `count` receives the number read. A status other than
  // OSTREL_NONE (EOF first of all) ends the block with the buffer it hit
  // cleared. Under strict change detection the read lock may be put off
  // until a cache miss (DeferStrictRead).
  uint16_t ReadRecordBlock(int32_t& count, uint8_t* buffers);
  // The current record's values copied into a fresh record as a new record
  // would get them: each blob value into a new open blob of `buffer`, the
  // auto-increment number kept only while numbering is suppressed.
  // OSTREL_NOCURRREC for an empty position.
  uint16_t CloneCurRecord(uint8_t* buffer);
  // Zeros RecordSize() bytes; nothing for null.
  void ClearRecordBuffer(uint8_t* buffer) const;
  // Position moves without a read bracket or a record read (the caller
  // holds the bracket and fetches): no current record, both cracks set.
  void ResetPosition();
  // The first (last) visible record; ResetPosition when there is none.
  void MoveToFirst();
  void MoveToLast();
  // n visible records forward (backward); stopping short leaves the cursor
  // at the EOF (BOF) crack.
  void MoveBy(int32_t n);
  // Natural order: from the current record number to the nearest visible
  // record (the next one first).
  void SettleOnRecordNumber();
  // How many records from the current one on (itself included, at most
  // `maximum`) follow each other in the current order with consecutive
  // numbers: what a group read may take at once. 0 without a current record.
  uint32_t CountConsecutiveRecords(uint32_t maximum, bool forward) override;
  // The records after (forward) or before the current one that the cursor
  // reads next: the entries of the current leaf inside the range, or the
  // next visible records of a filter in natural order; only visible ones.
  // (DataCursorReadAhead.cpp)
  void CollectRecordsAhead(uint32_t maximum, bool forward, std::vector<uint32_t>& out) override;
  // Inside GetNextIndexRecords: the batch's records after the one missed.
  bool CollectWantedRecords(uint32_t maximum, std::vector<uint32_t>& out) override;
  // Of such a run of n records (index order), the part worth one group read
  // while filters hide records: up to its last visible record, or 1 when
  // visible records are sparse in it.
  uint32_t TrimRunToVisible(uint32_t n, bool forward);
  // The table read lock, with change detection: true when another user's
  // change made the cursor resynchronise (the sets rebuilt, the cursor back
  // on its bookmark). Nothing for an exclusive cursor (not a clone of one)
  // or read-only-attribute files. Release it with UnlockTableForRead (a
  // read bracket does); nested takes are released by the outermost.
  // A table-level lock refused because a writer that died left its change
  // unfinished (TDataTable::DeadWriteFound) is taken again after this cursor
  // repaired the table, when it is the table's only cursor (as an open
  // repairs), and counts as a change; otherwise the refusal stands.
  bool LockTableForRead() override;
  // Releases the read lock this cursor holds; nothing when it holds none.
  void UnlockTableForRead();
  // The same for the lock a query holds across its whole evaluation.
  bool LockTableForQuery();
  void UnlockTableForQuery();
  // Takes a table-level lock through `lock`, repairing after a dead writer
  // as LockTableForRead says; `bookmark` receives the position first when
  // a repair runs (which leaves the cursor's path elsewhere); `repaired`
  // tells whether one ran.
  bool LockRepairingDeadWrite(bool (TDataTable::*lock)(), std::vector<uint8_t>& bookmark, bool& repaired,
                              bool atStart);
  // LockTableForRead at the start of an operation (TCursorLocks::
  // AtOperationStart): a dead writer's change found there is repaired.
  bool LockTableForReadAtStart();
  // Whether this cursor holds the table read lock of an open read bracket
  // (nested brackets leave its release to the outermost).
  bool HoldsReadLock() const { return locks_.ReadLockHeld(); }
  // A scope that gives back, when it ends, any read lock taken inside it
  // (the read brackets of CursorReadScope.h, and the few explicit pairs)
  // counts itself here. Debug builds check, where the lock is taken, that
  // one is open: a lock taken outside every bracket outlives the engine call
  // that took it and blocks every other process's writers.
  void EnterReadBracket() { locks_.EnterReadBracket(); }
  void LeaveReadBracket() { locks_.LeaveReadBracket(); }
  bool InReadBracket() const { return locks_.InReadBracket(); }
  // The page reached from leaf `from` along its next (forward) or previous
  // link must be a non-empty leaf other than `from` that links back to it,
  // and its nearest key may not sort before (forward) or after `edgeKey`,
  // the key `from` ends (begins) with (null: not compared): else the chain
  // is damaged (a loop, or a page of another index or level) and
  // OSTREL_INDEXCORRUPT is raised, the page released first. Two leaves
  // linked to each other both ways pass every link test; the key order is
  // what ends their cycle.
  void CheckLinkedLeaf(uint32_t from, const uint8_t* edgeKey, TPage*& linked, bool forward);
  // A page a read of the index meets for the first time since it was read
  // from the file (TPage::Verified false), held against what the files say
  // of it: an interior page's keys in the index's order, a root's key count
  // (the sum of its entries' counts) equal to the table's record count in a
  // field index. Sound: the page is marked and true. Not: under the read
  // lock, another user's change since the cursor last looked answers false
  // (the caller starts again); otherwise OSTREL_INDEXCORRUPT is raised, the
  // page released first. Once per page read, never per key: the reads call
  // it only for a page not yet marked.
  bool VerifyIndexPage(TPage*& page, bool root);
  // Strict change detection without a lock per read: when the stored change
  // counters (seen through header watches) are those of the last locked look
  // and the cursor's own counters are current, a read bracket may put the
  // read lock off until its first cache miss. True when it did; end the
  // bracket with EndDeferredRead. Nothing changed by another process can be
  // missed: its header write moves a watched counter.
  // Inline up to the session's setting: every row of a walk asks, and most
  // sessions read without strict detection.
  bool DeferStrictRead() {
    if (!sessionSettings_.StrictChangeDetection || !changes_.HasWatch() || !open_ || table_ == nullptr)
      return false;
    if ((exclusive_ && !cloneOfExclusive_) || filesReadOnlyAttribute_) return false;
    return DeferStrictReadWhenCurrent();
  }
  // DeferStrictRead past its member tests: the header watches' looks.
  bool DeferStrictReadWhenCurrent();
  // Whether the header watches show that nothing moved since this cursor's
  // last locked look (its counters current, no writer's unfinished-write
  // byte set): a refresh would find nothing, and needs no lock to say so.
  bool UnmovedSinceLastLook() const;
  void EndDeferredRead() { locks_.SetReadDeferred(false); }
  bool ReadDeferred() const { return locks_.ReadDeferred(); }
  bool DefersReadLock() const override { return locks_.ReadDeferred() && !locks_.ReadLockHeld(); }

  // ===== Field values, descriptors, bookmarks (DataCursorFields.cpp) ========

  // Field values work on a record buffer in memory only: no lock, no read.
  // A value buffer holds at least the field's data size (at most
  // kValueBufferSize bytes; a blob field's value is its 4-byte reference).
  // `n` is the field's position in the cursor's list, or its field number
  // while Restructuring(); an unknown field raises OSTREL_OUTOFRANGE.
  // The value of field n: true when it is not NULL (an auto-increment field
  // never is). A null `value` asks only about NULL.
  bool GetFieldValue(uint16_t n, const uint8_t* record, bool& isNull, uint8_t* value);
  // Stores the value (null `value`: NULL) with the field's rules: a string
  // is cut to its size, loses trailing blanks and takes the field's case;
  // an empty string is NULL; a boolean is stored as 0 or 1; a blob reference
  // counts as a value unless it is 0 or (for an open blob) `blobEmpty`.
  // A computed field is written only with `force`; every other write
  // evaluates the computed fields again.
  void SetFieldValue(uint16_t n, uint8_t* record, bool blobEmpty, bool force, const uint8_t* value);
  // The same in the table's numbering (field position in the table, field
  // number while Restructuring()); computed fields cannot be set.
  bool GetTableFieldValue(uint16_t n, const uint8_t* record, bool& isNull, uint8_t* value);
  void SetTableFieldValue(uint16_t n, uint8_t* record, bool blobEmpty, const uint8_t* value);
  // The same by descriptor.
  void ReadFieldValue(const TFieldDesc& desc, const uint8_t* record, bool& isNull, uint8_t* value) const;
  void WriteFieldValue(const TFieldDesc& desc, uint8_t* record, bool blobEmpty, bool force,
                       const uint8_t* value);
  // Descriptors of the cursor's list: by position (or by number while
  // Restructuring()), by position, by field number, by name (ASCII case
  // ignored). OSTREL_OUTOFRANGE when there is none.
  TFieldDesc GetFieldDesc(uint16_t n);
  // GetFieldDesc without the copy, for work done per row: the descriptor in
  // the cursor's list, valid until the list changes (open, close,
  // restructure).
  const TFieldDesc& FieldDescOf(uint16_t n) const;
  TFieldDesc GetFieldDescAt(uint16_t position);
  TFieldDesc FindFieldDescByNumber(uint16_t number);
  TFieldDesc FindFieldDescByName(std::string_view name);
  // The table's descriptor of field number n; false when there is none.
  bool GetTableFieldDescByNumber(uint16_t number, TFieldDesc& desc);
  bool GetTableFieldDescAt(uint16_t position, TFieldDesc& desc);
  bool GetTableFieldDescByName(std::string_view name, TFieldDesc& desc);
  uint16_t GetTableFieldNo(std::string_view name);
  // The table's field count, record size and blob field count (the data
  // header's); the cursor's own counts while closed (0 blob fields).
  uint16_t GetFieldCount();
  uint16_t GetRecordSize();
  uint16_t GetBlobFieldCount();
  // Index slot n's descriptor and key field numbers; empty for natural
  // order, a slot past the last or a closed cursor. A dropped index keeps
  // its descriptor in the file (slot 0 without a primary index, a secondary
  // slot past the index count): ask IndexInUse before taking a slot's
  // descriptor for a live index.
  TIndexDesc GetIndexDesc(uint8_t n);
  // The stored bytes of GetIndexDesc(n) (kIndexDescSize), read in place;
  // nullptr where GetIndexDesc gives an empty descriptor.
  const uint8_t* IndexDescBytes(uint8_t n);
  // Whether slot n holds an index the table keeps up to date: the primary
  // index unless the table has none, a secondary slot up to the index
  // count, the deleted-records slot, the full-text slot when defined.
  // False while closed and for natural order.
  bool IndexInUse(uint8_t n);
  std::array<uint16_t, kMaxKeyFields> GetKeyFieldNumbers(uint8_t n);
  // Index header values (table maintenance). REQUIRES: open; the caller
  // holds the write lock or the table exclusively.
  void SetIndexCount(uint8_t count);
  void SetNoPrimaryIndex(bool value);
  // False while closed.
  bool NoPrimaryIndex();
  // Drops the table's cached records, pages and blocks (TDataTable's form);
  // nothing while closed.
  void DiscardBuffers(bool trim, bool reread);
  // The cursor's copy of the current record (RecordSize() bytes).
  const uint8_t* GetCurrentImage() const { return recordBuffer_.data(); }
  // Bookmarks: 4-byte record number in natural order, else the key (zeros
  // without a current key).
  void GetBookmark(std::vector<uint8_t>& bookmark);
  // Back to the bookmarked record, or the nearest visible one, and reads it;
  // `restore` keeps a crack the cursor stood at. `lockHeld`: the caller
  // holds the read lock (no bracket of its own). False when closed or not
  // found exactly. With `restore` (the resynchronisation after a change)
  // a cursor whose record is gone, or has moved elsewhere in the order,
  // stands in the gap it left: it names the neighbour found, and the next
  // and prior reads return the records after and before the gap, each once.
  bool SetToBookmark(const std::vector<uint8_t>& bookmark, bool restore, bool lockHeld);
  // Order of two bookmarks of the current order: negative, 0 or positive.
  int CompareBookmarks(const uint8_t* a, const uint8_t* b);
  // Stands on the record `other` (a cursor on the same table) stands on;
  // OSTREL_RECNOTFOUND when it is not visible here or `other` has none.
  uint16_t SetToCursor(TDataCursor& other);

  // ===== Blob access (blob file forwarders here, buffers in their own file) =

  // Frees every open blob buffer (`all`), or those a remote reply marked;
  // returns OSTREL_NONE.
  uint16_t FreeAllBlobs(bool all, bool noRequest);
  // The blob file's blocks (IStorageCursor, StorageHost.h says what each
  // promises). REQUIRES: open, a table with a blob file.
  bool GetBlobBlock(uint32_t blockNumber, bool readAhead, TBlobBlock*& block, uint32_t blocksWanted) override;
  TBlobFile* LocalBlobFile() override;
  TBlobBlock* NewBlobBlock() override;
  void ReleaseBlobBlock(TBlobBlock* block) override;
  uint32_t GetBlobBlockSize() const override;
  uint32_t GetBlobBlockDataSize() const override;
  uint32_t BlobBlocksNeeded(uint32_t bytes) const override;
  bool FreeBlobBlocks(uint32_t& firstBlock, uint32_t stamp, bool fixOwners) override;
  bool FreeBlobChainTail(uint32_t block, uint32_t blocks, uint32_t stamp, bool fixOwners) override;
  const std::vector<TBlobBuffer*>& OpenBlobs() const { return blobs_.Buffers(); }

  // Blob values through the cursor (DataCursorBlobs.cpp). Each returns 0 or
  // a status: OSTREL_NOTABLOB for a field that is not a blob field,
  // OSTREL_INVALIDBLOBHANDLE when the field's reference is not the handle of
  // one of this cursor's open buffers. `field` is in the cursor's numbering,
  // or the table's with `tableNumbering`. While a blob is open the record
  // buffer's reference holds its handle (a negative number); freeing the
  // last open puts the first block number back.
  // Opens the field's value into a buffer (or counts one more open of the
  // buffer already open); OSTREL_OPENBLOBLIMIT for the 129th buffer,
  // OSTREL_INVALIDBLOBOFFSET for a negative reference that is no handle;
  // a value another user rewrote raises OSTREL_KEYORRECDELETED.
  uint16_t OpenBlob(uint16_t field, uint8_t* record, bool noRequest, uint32_t& size, bool withRecord,
                    bool tableNumbering, uint8_t mode);
  // One open less; at none the buffer is freed.
  uint16_t FreeBlob(uint16_t field, uint8_t* record, bool withRecord, bool tableNumbering);
  // The whole value of the field in `dest` (grown with a quarter to spare
  // when too small, never shrunk)
  // and its length in `size`: what OpenBlob in read mode, GetBlob of all of
  // it and FreeBlob give, with their statuses, but a local value that is
  // not open on this cursor goes from the blob file's blocks straight into
  // `dest` under one read bracket and takes no buffer (nor one of the open
  // buffers' places). A value open on this cursor comes from its buffer
  // (it may hold changes not yet written).
  uint16_t ReadBlobValue(uint16_t field, uint8_t* record, bool tableNumbering, std::vector<uint8_t>& dest,
                         uint32_t& size);
  // The same into a string of exactly the value's length (a memo's text
  // without a second copy).
  uint16_t ReadBlobValue(uint16_t field, uint8_t* record, bool tableNumbering, std::string& dest,
                         uint32_t& size);
  // The same into what `reserve` hands out for the value's length (called
  // once, also for an empty value).
  using TBlobReserve = uint8_t* (*)(void* context, uint32_t size);
  uint16_t ReadBlobValue(uint16_t field, uint8_t* record, bool tableNumbering, TBlobReserve reserve,
                         void* context, uint32_t& size);
  // Up to `length` bytes from `offset`; OSTREL_ENDOFBLOB (with the bytes that
  // were there) when the value ends first.
  uint16_t GetBlob(uint16_t field, const uint8_t* record, bool tableNumbering, uint32_t& count,
                   uint32_t length, uint8_t* dest, uint32_t offset);
  // Writes `length` bytes at `offset`, growing the value with zero bytes.
  uint16_t PutBlob(uint16_t field, uint8_t* record, bool tableNumbering, uint32_t offset, uint32_t length,
                   const uint8_t* source);
  // Sets the value's size (shorter cuts it, longer pads with zero bytes).
  uint16_t TruncateBlob(uint16_t field, uint8_t* record, bool tableNumbering, uint32_t length);
  uint16_t GetBlobSize(uint16_t field, const uint8_t* record, bool tableNumbering, uint32_t& size);
  // The helpers of the record operations; non-zero statuses are raised.
  void FreeRecordBlobs(uint8_t* record);
  void EmptyAllBlobs(uint8_t* record);
  void StampBlobVersions(uint8_t* record, bool tableNumbering);
  // Writes every changed buffer back; true when any was written.
  // OSTREL_MEMOCORRUPT when changed buffers belong to different records.
  bool WriteBlobBuffers();
  void StoreBlobHandles(uint8_t* record, bool tableNumbering);
  bool IsOpenBlob(const TBlobBuffer* buffer) const;
  // The buffer behind a handle; null when the value is no handle of this cursor.
  TBlobBuffer* FindOpenBlob(int32_t handle) const;

  // ===== Record change and locks ============================================

  // The table write lock, with change detection: another user's change
  // makes the cursor resynchronise and return to its bookmark. Nothing for
  // an exclusive cursor or read-only-attribute files. REQUIRES: open. The
  // table holds it once: UnlockTableForWrite releases it, however often it
  // was taken. Inside the table's transaction the lock waits for the commit
  // (TDataTable::WritesWaitForCommit); only the change detection of this
  // process's other cursors runs.
  void LockTableForWrite();
  // After a writer of another process died mid-change (the table-level
  // lock refused with OSTREL_FILECORRUPT, TDataTable::DeadWriteFound):
  // when this is the only cursor on the table and holds no table lock, it
  // cuts the files back and rebuilds every index as an open would; false
  // when it may not (the caller's refusal stands) or another process
  // repaired meanwhile.
  bool RepairDeadWrite();
  void UnlockTableForWrite();
  // Writes the buffered changes of the table through this cursor. A cursor
  // that shares the table writes at once; an exclusive one (unless Force)
  // only marks the named headers changed and trims the caches it touched,
  // leaving the writing to its close. Either way the cursor's change
  // counters are taken afresh. REQUIRES: open; the caller holds the write
  // lock or the table exclusively.
  void FlushBuffers(TFlushFlags flags);
  // Whether the table takes part in the session's open transaction.
  bool InTransaction() const;

  // Record change (DataCursorChange.cpp). Every write holds the table write
  // lock from before its checks until its buffers are flushed; a refused
  // record (validity, key violation, lock) leaves the files unchanged.
  // Zeros, then the default value of every field with a default text
  // (CURRENT_DATE, CURRENT_TIME, CURRENT_TIMESTAMP taken from the clock).
  void InitRecord(uint8_t* buffer);
  // Required, minimum, maximum of each field in table order; the first
  // failure raises OSTREL_REQDERR, OSTREL_MINVALERR or OSTREL_MAXVALERR
  // naming the field.
  void ValidateRecord(const uint8_t* buffer);
  // Inserts a new record; the buffer receives its auto-increment number.
  void AppendRecord(uint8_t* buffer, bool reposition);
  // A run of appends to a table only the running statement sees (a result
  // or temporary table, exclusive and local, with no primary or secondary
  // index, so that every append takes a new slot at the end, outside a
  // transaction). Inside the run an append only fills its record slot: the
  // record-state keys are kept in a list and built bottom-up when the run
  // ends (or dropped by a sort, which builds them again), and the headers
  // are marked and the caches trimmed once then. Nothing may read the table
  // inside the run. Begin returns false, and nothing changes, where the
  // table does not qualify; End is then a no-op. An append asked to
  // reposition ends the run first.
  bool BeginBulkAppends();
  void EndBulkAppends();
  bool InBulkAppends() const { return bulkAppends_; }
  // The pending record-state keys name slots a sort just renumbered.
  void DropPendingStateKeys() { pendingStateKeys_.clear(); }
  // The cursor rewrote its own table (emptied or sorted it): its natural-
  // order scan starts afresh on the new records.
  void ForgetScanRun() { scanRun_.Forget(); }
  // The cursor just wrote records 1 .. `count` of its emptied table from
  // these images (a sort of rows held in memory): its natural-order scan
  // starts on them instead of reading them back. Nothing when the images
  // are not of the cursor's record size.
  void AdoptWrittenRecords(uint32_t count, TPooledBuffer images, size_t recordSize);
  // Rewrites the current record. Pessimistic protocol: the cursor must hold
  // the record's lock (taken here when free, else OSTREL_RECLOCKFAILED);
  // optimistic: OSTREL_KEYORRECDELETED when the record changed since it was
  // read, and every later modify until CancelRecord. Modify and delete
  // both refuse (OSTREL_KEYORRECDELETED, nothing written) a buffer read from
  // another record than the one the cursor stands on now.
  void ModifyRecord(uint8_t* buffer, bool unlock, bool reposition);
  // Deletes the current record; `callerCopy` is the record as the caller read it.
  void DeleteRecord(const uint8_t* callerCopy, bool reposition);
  // Ends an edit: releases the record this cursor locked, clears the
  // optimistic conflict.
  void CancelRecord();
  // Locks record n (0: the current one) for this cursor.
  void LockRecord(uint32_t n);
  // Releases record n (0: the record this cursor holds).
  void UnlockRecord(uint32_t n, bool noRequest = false);
  uint32_t LockedRecordNumber() const { return locks_.LockedRecord(); }
  bool OptimisticConflict() const { return locks_.OptimisticConflict(); }
  // Asks the OS to put the table's written files on disk. REQUIRES: open.
  void FlushOSBuffers();
  // The last auto-increment number handed out (data header). REQUIRES: open.
  int32_t GetLastAutoIncValue() const;
  // The clock of CURRENT_DATE/TIME/TIMESTAMP defaults (local days since
  // 30 December 1899); empty: the system clock.
  void SetDefaultsClock(std::function<double()> clock) { callbacks_.SetDefaultsClock(std::move(clock)); }

  // ===== Full-text upkeep and search (TCursorTextParams, CursorTextParams.cpp)

  // Words of the text with their counts (the full-text parameters loaded first).
  void SplitWords(const char* text, uint32_t length, bool star, TLanguageStringList& words);
  void AddFieldWords(uint16_t field, const char* text, uint32_t recordNumber, int32_t autoInc,
                     uint32_t length);
  void RemoveFieldWords(uint16_t field, const char* text, int32_t autoInc, uint32_t length);
  // Deletes the keys of words that left and inserts those that came; true
  // when any key changed.
  bool UpdateFieldWords(uint16_t field, const char* newText, uint32_t recordNumber, int32_t oldAutoInc,
                        int32_t newAutoInc, uint32_t oldLength, const char* oldText, uint32_t newLength);
  void AddRecordWords(const uint8_t* image);
  void AddStoredRecordWords(const uint8_t* image);
  bool ChangeRecordWords(const uint8_t* newBuffer, const uint8_t* oldImage);
  void RemoveRecordWords(const uint8_t* image);
  bool IsTextIndexField(uint16_t tableFieldNumber);
  // A word splitter with the table's full-text parameters (loaded first) in
  // the table's collation.
  std::unique_ptr<TFullTextWords> TextWords();
  bool TextSearch(uint16_t field, std::string_view search, std::string_view value);
  int32_t TextOccurs(uint16_t field, std::string_view search, std::string_view value);

  // ===== Filters (DataCursorFilters.cpp; TFilter in Filter.h, the optimiser
  // in FilterOptimizer.h, index scans in IndexScan.h) ======================
  // The cursor visits the records of its visible set: the range set (records
  // whose key lies inside the active range) AND the live set (records not
  // deleted) AND the bitmap of every active filter. The sets are kept while
  // the cursor navigates by bitmap (a filter is active, or natural order).

  // Adds an inactive filter and returns it (the cursor owns it). An
  // expression filter comes from `text` (parsed, checked, normalised under
  // the options) or from a ready checked `tree` used as it is; a callback
  // filter has neither. OSTREL_INTERNALLIMIT for a 65th filter;
  // OSTREL_INVALIDFILTER for a parse or check error, an empty or over-long
  // text, a non-boolean expression, or no text, tree or callback. A failure
  // leaves the list unchanged (a tree handed over with OwnsTree is freed).
  TFilter* AddFilter(std::string_view text, const TFilterOptions& options, TFilterCallback callback = nullptr,
                     void* userData = nullptr, TExpToken* tree = nullptr);
  // Frees the filter (null: every filter) and recombines the sets.
  // OSTREL_NOSUCHFILTER for a filter the cursor does not hold, raised after
  // the other filters' state was recomputed.
  void DropFilter(TFilter* filter);
  // Makes the filter (null: every filter) active and builds its bitmap, or
  // inactive; the cursor re-positions. OSTREL_NOSUCHFILTER as above.
  void ActivateFilter(TFilter* filter);
  void DeactivateFilter(TFilter* filter);
  // Gives an active filter a new tree (the SQL engine, per outer row of a
  // join); nothing for a null tree; OSTREL_NOSUCHFILTER for a filter not held
  // or not active.
  void ReplaceFilterExpression(TExpToken* tree, TFilter* filter);
  // Gives a clone copies of this cursor's filters, active as here.
  void CopyFiltersTo(TDataCursor& clone);
  // Navigate-by-bitmap := some filter is active, or natural order; when it
  // ends up off the three sets shrink to size 0.
  void UpdateBitmapMode();
  // Builds one active filter's bitmap (with fresh range and live sets).
  void BuildFilterBitmap(TFilter* filter);
  // The refresh of RefreshCursorToBegin and RefreshCursorForWalk: the table's
  // state read again where a writer moved it, the sets and filters built for
  // the new run; the position is the caller's to set.
  void RefreshSetsForNewRun();
  // Builds the range and live sets and every active filter's bitmap.
  void RebuildFilterBitmaps();
  // Every active filter's bitmap built anew and combined, over the range and
  // live sets as they stand: for a cursor whose table nothing moved since
  // they were built, whose filters read new values. False, with the sets to
  // be rebuilt by the caller, when they do not fit the table's slots or a
  // read found the table changed.
  bool RebuildFilterBitmapsOnly();
  // Visible set := range set AND live set AND every active filter; sets the
  // filtered count.
  void CombineFilters();
  // Keep the sets, the visible set and the filtered count current after
  // this cursor wrote (or deleted) record n, one bit per set (no recombining).
  void RefreshRecordBits(uint32_t recordNumber, const uint8_t* image);
  void ClearRecordBits(uint32_t recordNumber);
  // Mode of EvaluateRecords: AND tests only the members of the bitmap; any
  // other parent operator sets every bit and tests every live record.
  // Record-by-record pass over a filter or part of its tree (or a callback).
  // With `checked` (AND mode) the members are records that passed the
  // conditions `checked` read from key ranges so far (TFilter::RangeChecks):
  // each record read must fit them, or the index is corrupt (raised once
  // the read lock shows no other user's change came between; a change found
  // so is a restart).
  void EvaluateRecords(TRecordsBitmap& bitmap, const TExpToken* tree, bool& restart, TFilterCallback callback,
                       void* userData, uint8_t mode, const TFilter* checked = nullptr);
  // One record against one filter: its bit is cleared when it fails.
  void TestRecord(const uint8_t* image, uint32_t recordNumber, TFilterCallback callback, void* userData,
                  const TExpToken* tree, TRecordsBitmap& bitmap);
  // The column procedure of filter evaluation: the value of the node's
  // field (table numbering) from the record image; blobs are read whole.
  bool ColumnValue(const uint8_t* image, TExpToken* node);
  // The column binder of the filter check: looks the name up among the
  // table's fields; false when there is none.
  bool BindFilterColumn(TExpToken* node);
  const std::vector<TFilter*>& Filters() const { return sets_.Filters(); }
  TRecordsBitmap& VisibleSet() { return sets_.Visible(); }
  TRecordsBitmap& RangeSet() { return sets_.Range(); }
  TRecordsBitmap& LiveSet() { return sets_.Live(); }
  // A filter's build kept a key range its records are held against.
  void NoteFilterRangeCheck() { sets_.NoteRangeChecked(true); }
  // Records read and evaluated by filters since the cursor was created (the
  // index paths read none).
  uint64_t FilterRecordReads() const { return sets_.RecordReads(); }

  // ===== Table creation and maintenance (TTableMaintenance, TableMaintenance.h;
  // the checks and field lists in DataCursorTableCreate.cpp) ================
  // Each names the table by the cursor's table name, in-memory and temporary
  // flags and raises with the table and database names.

  // OSTREL_NEEDEXCLACCESS unless the exclusive flag is set, OSTREL_OSEACCES
  // for a read-only cursor, OSTREL_TABLEOPEN for an open one.
  void RequireExclusive() const;
  void RequireWritable() const;
  void RequireClosed() const;
  // Validates and normalises the definition (TableCreateChecks.h) in the
  // table's context; raises the first definition error.
  void CheckTableDefs(TTableDefinition& definition) const;
  // Creates the table from the definition (checked first, nothing written
  // before) and leaves the cursor closed. An existing table is refused with
  // OSTREL_TABLEEXISTS unless the definition says overwrite, and is then
  // replaced whole (a stale blob file included). A creation that fails
  // part-way removes what it created.
  void CreateTable(const TTableDefinition& definition);
  // The same under a fresh temporary name of the directory, which becomes
  // the cursor's table name; the files are made new and a name another
  // process holds is passed over (TTableMaintenance). With `open` the
  // cursor is left open on the new table (as OpenCursor leaves it), on the
  // files just made where it can.
  void CreateTempTable(const TTableDefinition& definition, bool open = false);
  // The closed table's files deleted, renamed, or turned into the backup
  // files (".DBK", ".IBK", ".BBK", replacing older backups). The password of
  // an encrypted table is checked first (OSTREL_NOTSUFFTABLERIGHTS); a table
  // some cursor of the process has open gives OSTREL_OSEACCES.
  void DeleteTable();
  void RenameTable(std::string_view newName);
  void RenameToBackup();
  // Open table: writes the buffered changes and copies the index file to
  // ".IBK"; copies it back (unless skipped) and deletes it when asked.
  void BackupIndexFile();
  void RestoreIndexFile(bool skipRestore, bool deleteBackup);
  // Removes every record of the open table (exclusive, writable cursor).
  void EmptyTable();
  // EmptyTable for a table about to be filled again at once by its only
  // user, a statement's copied result: a temporary table this cursor holds
  // exclusively keeps its files' length, so that rows as many as before
  // overwrite the old ones without a truncation and a regrowth of each
  // file (any other table is emptied as EmptyTable does). Until
  // SettleEmptiedTable the files are longer than their headers say: the
  // caller settles before anything else may open the table, also when the
  // filling fails.
  void EmptyResultTable();
  void SettleEmptiedTable();
  // Table creation (TTableMaintenance) only: the freshly created table
  // object becomes the cursor's, with the definition's collation and
  // full-text parameters, and the cursor closes again, writing them.
  // REQUIRES: closed. A failure closes as well and re-raises.
  void CloseCreatedTable(TDataTable* table, const TTableDefinition& definition);
  // The same, but the cursor stays open on the table as OpenCursor leaves
  // it, on the files just made (removed when they close, for a temporary
  // cursor). REQUIRES: closed. A failure closes the cursor and re-raises.
  void OpenCreatedTable(TDataTable* table, const TTableDefinition& definition);
  // The new table's collation and full-text parameters, from the definition
  // (the defaults where it names none), held as changed.
  void TakeCreatedTextParams(const TTableDefinition& definition);
  // The index file lost its parameter pages (an emptied table): the
  // full-text parameters are written again at close.
  void MarkTextParamsChanged();
  // Physically sorts a table without any index (exclusive cursor); false,
  // with nothing done, for a table that has an index.
  bool SortRecords(TSortRequest request, TSortResult& result);
  // Header values of the open table (exclusive, writable cursor).
  void UpdateTableInfo(std::string_view password, std::string_view description, int32_t lastAutoInc,
                       uint16_t userMajor, uint16_t userMinor);
  uint16_t GetUserMajorVersion();
  uint16_t GetUserMinorVersion();
  // Open table: key field numbers of every index, then the field numbers,
  // become field positions (after a restructure).
  void RenumberFields();
  // A field list of the cursor's own (SQL result sets, remote cursors):
  // the descriptors are checked as a table's are (computed fields allowed,
  // stored offsets kept; the first error raised), then installed, and each
  // computed field gets room behind the record.
  void SetCheckedFieldDescs(const std::vector<TFieldDesc>& descs);
  // Computed fields' offsets laid out again behind the table's record; each
  // field's qualified name ("table.field", at most 100 characters), source
  // field number and database name filled in.
  void QualifyFieldNames();
  // After QualifyFieldNames, the origin of the field at `position` (1-based)
  // as a statement's result names it: the qualified name (empty for a
  // computed value) and the source field number (0 for none); a field
  // without a source field names no database either. Nothing for a
  // position outside the list.
  void SetFieldOrigin(uint16_t position, std::string_view qualifiedName, uint16_t sourceField);

  // ===== Restructuring (TTableMaintenance, TableMaintenanceRestructure.cpp) ==

  // Gives the closed table named by the cursor a new definition, keeping its
  // records (TableRestructure.h says how). Exclusive, writable, closed
  // cursor; the definition is checked before anything changes. Leaves the
  // cursor closed.
  TRestructureResult RestructureTable(const TTableDefinition& definition, const TRestructureOptions& options);
  // Removes a stored record during an index rebuild as a delete would,
  // without checks and locks: its keys leave the indexes not being rebuilt
  // (`rebuilt`), the record-state index marks it deleted, its blobs are
  // emptied and its slot freed. `failingIndex` never holds it.
  void DiscardRecord(TRecord* record, uint8_t failingIndex, const std::array<bool, kIndexSlotCount>& rebuilt);

  // ===== Position state (shared by navigation, records and filters) =========

  bool Bof();
  bool Eof();
  // kUnknownOrdinal after a search that did not count it; KnownOrdinal
  // counts it then.
  int32_t Ordinal() const { return ordinal_; }
  int32_t KnownOrdinal();
  bool RangeActive() const { return rangeActive_; }
  int32_t RangeFirst() const { return rangeFirst_; }
  int32_t RangeLast() const { return rangeLast_; }
  bool NavigateByBitmap() const { return navigateByBitmap_; }
  // Puts back the mode an index scan found before it switched index for a
  // moment (TIndexSelection). REQUIRES: the sets are those of that mode.
  void RestoreNavigateByBitmap(bool value) { navigateByBitmap_ = value; }
  // The ends of the active range as keys of the current index (padded after
  // their compared fields); empty without a range.
  const std::vector<uint8_t>& RangeLowerKey() const { return lowerKey_; }
  const std::vector<uint8_t>& RangeUpperKey() const { return upperKey_; }
  int32_t FilteredCount() const { return filteredCount_; }

  // ===== Remote sessions (RemoteCursor.h) ===================================

  // The remote side of this cursor; null in a local session.
  TRemoteCursor* Remote() const { return remote_.get(); }
  // Records a next or prior read asks the server for at once (at least 1;
  // nothing in a local session). The dataset sets its buffer count here.
  void SetReadAhead(int32_t count);
  // OSTREL_REMOTEINVREQUEST naming `what` in a remote session: the
  // operations that read or write the table's files directly.
  void RequireLocalCursor(std::string_view what) const;

  // IStorageCursor.
  IStorageSession& Session() override;
  IStorageTable& Table() override;
  uint8_t CurrentIndexSlot() const override { return index_.Number; }
  uint32_t ReadReplyItem(void* buffer, uint32_t capacity) override;
  uint32_t ReadSavedReplyItem(void* buffer, uint32_t capacity) override;
  void AddRequestItem(const void* bytes, uint32_t length) override;

 private:
  // The path as the index pages' tree changes walk it (IStorageCursor);
  // reachable through that interface only.
  uint32_t GetPathKeyNo() const override { return path_.CurrentKey(); }
  void SetPathKeyNo(uint32_t position) override { path_.SetCurrentKey(position); }
  uint32_t GetPathPageNo() const override { return path_.ParentPage(); }
  void PopPathLevel() override { path_.Pop(); }
  uint32_t GetPathDepth() const override { return path_.Level(); }
  void SetPathDepth(uint32_t depth) override { path_.SetLevel(depth); }
  // One level deeper; past kMaxBTreeLevels OSTREL_INDEXCORRUPT.
  void PushPathLevel();
  // The field list's flags (validity, defaults, auto-increment, computed)
  // said again after the list was replaced.
  void NoteFieldFlags();

  void CheckClosed() const;
  // OSTREL_KEYORRECDELETED when the record image names a record other than r.
  void RefuseBufferOfAnotherRecord(const uint8_t* buffer, uint32_t r) const;
  // Whether the buffer, read from slot r, was read from the record the slot
  // holds now (stored: its image), not from one deleted before it;
  // `readNumber`: the auto-increment number of the cursor's copy of the
  // record before the change took its lock, when known.
  bool SameRecordAs(const uint8_t* buffer, uint32_t r, const uint8_t* stored,
                    std::optional<int32_t> readNumber) const;
  // A record image read for the current position says deleted: raises
  // OSTREL_INDEXCORRUPT naming the order's index (the buffer cleared).
  [[noreturn]] void RefuseDeletedImage();
  // Whether `image`, read through the entry the cursor stands on, is the
  // record the entry's key was made from: the trailing record number of a
  // non-unique key, else the whole key (its numbers compared in place, or
  // built again). The cursor's key is the one it read with its entry, so a
  // false answer may also be another user's change that came between.
  bool EntryNamesRecord(const uint8_t* image);
  // The same for an entry's key at hand (IndexKeySize() bytes), as a batch
  // read along the index holds it.
  bool EntryNamesRecord(const uint8_t* key, const uint8_t* image);
  // After EntryNamesRecord said no: confirms it against the index and the
  // record as they stand, under the table read lock (taken here when not
  // held; a lock that resynchronised the cursor reads its new record and
  // looks again). The index no longer holding the cursor's entry is a
  // change that moved or removed the record, no damage: the record read
  // stays, as for any vanished record. A fresh record that fits the entry
  // replaces the copy. Otherwise OSTREL_INDEXCORRUPT naming the order's
  // index (the buffer cleared). Returns whether a record is loaded.
  bool ConfirmEntryNamesRecord(TReadHint hint);
  // For a visible record n: the name of an index whose key range an active
  // filter's bitmap was read from (TFilter::RangeChecks) and whose key of
  // `image` lies outside it; null when the record fits every range, is not
  // visible, or no filter read one. Called for every record a walk hands
  // out: inline, it costs a flag's test where no filter keeps a check, and
  // the usual check (one active filter whose one check is of a number) is
  // made in place too. Defined in Filter.h, which reads the filter's
  // checks: a file calling it includes that.
  // `visible`: the caller found n in the visible set itself (a step along
  // it), so its bit is not looked up again.
  inline const std::string* FilterRangeMisfit(uint32_t n, const uint8_t* image, bool visible = false);
  // Every other case of FilterRangeMisfit's with a check kept.
  const std::string* CheckedFilterRangeMisfit(uint32_t n, const uint8_t* image, bool visible);
  // The same against one filter's checks, whatever the record's bits.
  const std::string* RangeMisfitOf(const TFilter& filter, const uint8_t* image);
  // After FilterRangeMisfit named an index for the current record: looks
  // again under the table read lock (taken here when not held). A lock that
  // found another user's change has built the filters again and put the
  // cursor back: its record is read and looked at again. A record that
  // fits now is loaded; one that still does not was passed by an entry
  // that names it with another key: OSTREL_INDEXCORRUPT naming that index
  // (the buffer cleared). Returns whether a record is loaded.
  bool ConfirmFilterRanges(TReadHint hint);
  // The record of the current position into the record buffer, as it is
  // (FetchCurrentRecord's read, without its checks); false when there is
  // none (or the reads kept resynchronising).
  bool LoadCurrentRecord(TReadHint hint);
  // Takes `table`, opened by the directory for this cursor, and finishes
  // the open (the server's open for a remote cursor); `first` runs before
  // that, on the open cursor. A failure closes the cursor and re-raises.
  void AttachOpenedTable(TDataTable* table, bool reopenByReply, const std::function<void()>& first);
  void OpenLocal();
  // What a remote cursor's reply says of this cursor (TServerCursorState),
  // installed in this order: an open's setup from the table's headers (ids,
  // collation map, field list, position state cleared), the index made
  // current (range dropped, natural order navigating by the bitmap), the
  // range flag, the position (a key of another length than the current
  // index's is refused with OSTREL_UNCOMPRESS before it), the record copy,
  // the record locked for an edit.
  void InstallServerState(const TServerCursorState& state);
  // What an open request tells the server of this cursor's settings.
  TServerOpenRequest ServerOpenRequest(bool byReply) const;
  // This cursor's filters copied to a remote clone, whose server copied them
  // already: the copies answer the clone's filter questions (the server
  // knows its filters only as a whole).
  void CopyFilterListTo(TDataCursor& clone) const;
  // The headers' checks at the table's first opening; true when they ran.
  bool CheckFirstOpen();
  // After the first opening's checks: the live record count the index
  // header keeps must be the number of live records the deleted-records
  // index lists (never more than the data file's slots). A table that
  // disagrees is repaired as after a crash when this cursor is alone on it
  // and may write; otherwise it is refused with OSTREL_HEADERCORRUPT,
  // saying how to repair it, rather than shown with rows missing.
  void CheckRecordCount();
  // Whether the stored record count disagrees with the records (above).
  bool RecordCountWrong();
  void CheckPassword();
  // The table's stored password (as `storedPassword` gives it) must be in the
  // session's list, or the password callback must put it there: at most three
  // answers, then OSTREL_NOTSUFFTABLERIGHTS.
  void RequireKnownPassword(const std::function<std::string()>& storedPassword);
  // A closed table's data header read from its file (no password check); a
  // header of another format version is cleared but for its version byte.
  TDataHeader ReadClosedDataHeader();
  void InitPositionState();
  // The table's language, sort, record layout and fields, as its data
  // header (read from the file, or brought by a server's reply) gives them.
  void TakeLayoutFromHeader();
  void ReleaseFieldList();
  // Opens a scratch copy of the data header of the closed table.
  bool ReadClosedHeader(TDataHeader& header);
  // The key-building pass of AddSecondaryIndex over every record slot, into
  // the current index. `again`: a temporary index built anew at a
  // resynchronisation (no progress, key violations left out unreported, no
  // copies of the records).
  void BuildIndexKeys(bool again = false);
  // After another user's change: every temporary index of the table built
  // again from the records (see TDataTable::TemporaryIndexesBehind).
  void CatchUpTemporaryIndexes();
  // Builds the current index, which has no pages yet, from the sorted keys of
  // the live records (of every slot for the record-state index), bottom-up;
  // `live` counts the live records. False, with nothing written, when the
  // keys would take too much memory, the cursor is remote, the table
  // is in a transaction (for a stored index) or two keys are equal where the
  // index cannot hold both (the caller then inserts key by key). Key
  // violations of a unique index are reported (or raised) in slot order
  // before anything is written.
  bool BuildIndexBottomUp(bool reportProgress, uint32_t& live, bool again = false);
  // After a temporary index's bottom-up build: copies its records in its
  // order (TCursorCarriedRows) when a walk along it would read past the
  // record cache. Takes the build's order, records and keys (their memory
  // goes first); `skipped` marks the entries left out.
  void CarryTemporaryIndexRows(std::vector<uint32_t>& order, std::vector<uint32_t>& records,
                               const std::vector<bool>& skipped, std::vector<uint8_t>& keys);
  // Whether the current index can be built bottom-up (see above), memory aside.
  bool CanBuildBottomUp();
  // GetNextKeys's walk; `records` (when given) receives each entry's record number.
  uint16_t NextIndexEntries(uint32_t& count, uint8_t* keys, uint32_t* records);
  // Builds the empty record-state index (the current index) bottom-up from
  // live records, each entry giving one's auto-increment and record number,
  // the auto-increments ascending. False, with nothing written, where it
  // cannot be built so.
  bool BuildLiveStateKeys(std::span<const std::pair<int32_t, uint32_t>> entries);
  // The same for live records 1 .. rows, record i with auto-increment i
  // (rows a sort wrote): the keys are made as they go, with no list.
  bool BuildSequentialLiveStateKeys(uint32_t rows);
  // AppendRecord inside a bulk run (BeginBulkAppends).
  void AppendBulkRecord(uint8_t* buffer);
  // Fills a new record's slot from the caller's buffer: image, auto-increment
  // number, record count, full-text words and blobs. True when blob blocks
  // were written.
  bool FillNewRecord(TRecord& slot, const uint8_t* buffer, int32_t autoInc);
  // Index change with lock, range drop, bitmap decision and re-position.
  void ChangeIndex(uint8_t n);
  void DropRange();
  // OSTREL_NEEDEXCLACCESS without exclusive use, OSTREL_OSEACCES when read-only.
  void CheckWritableExclusive() const;
  // Removes the keys of slot `slot` and its descriptor after a failed build.
  void UndoAddedIndex(uint8_t slot);
  // The descent shared by the key operations: from the root to the leaf
  // holding the key's place, recording the path. False for an empty index.
  // `above`: receives the pages above the leaf, still pinned, for the tree
  // change that follows (released first); null: they are released on the way.
  bool DescendToLeaf(const uint8_t* key, bool forInsert, TPage*& leaf, TPathPins* above = nullptr);
  // InsertKey of a key after the index's last one into a last leaf with
  // room, along the last entries; false (nothing changed) otherwise.
  bool AppendKeyAtEnd(const uint8_t* key, uint32_t recordNumber);
  // Whether the cursor's path (as the seek that found its record left it)
  // still leads from the current index's root to `key`; then `leaf` is
  // that leaf, pinned for the caller, and `above` holds the pages above it,
  // pinned for the tree change.
  bool PathLeadsToKey(const uint8_t* key, TPage*& leaf, TPathPins& above);
  // DeleteKey that removes the key where the cursor's path found it when
  // the path is still sound (no second descent), else as DeleteKey does.
  void DeleteKeyOnPath(const uint8_t* key);
  int FindIndexSlot(std::string_view name, bool trimmed);

  // ---- Walking the current index (DataCursorNavigation.cpp) ----------------
  // Every seek and step pins one page at a time and reports TSeek::Restart
  // when a fetch resynchronised the cursor; the operation then starts over.
  // The first key not below (lastAtMost: the last key not above) `key`.
  // Without `countOrdinal` the interior pages' subtree counts are not added
  // up and the spot's ordinal is kUnknownOrdinal.
  TSeek SeekKey(const uint8_t* key, bool lastAtMost, TIndexSpot& spot, bool countOrdinal = true);
  // SeekKey's lower bound found in the leaf the cursor stands on, without
  // the descent from the root: only when that leaf, as it stands now, holds
  // the cursor's key at its path and keys on both sides of `key`. False
  // when it cannot tell.
  bool SeekInCurrentLeaf(const uint8_t* key, TIndexSpot& spot);
  // Searches in a row (up to 2) whose leaf SeekInCurrentLeaf could not
  // answer, and a count of the searches since that skipped the try.
  uint8_t leafMisses_ = 0;
  uint8_t leafSkips_ = 0;
  bool countOrdinalOnSearch_ = false;
  // The first (last) key of the index.
  TSeek SeekEdge(bool last, TIndexSpot& spot);
  // The key with that 1-based ordinal, by the subtree counts.
  TSeek SeekOrdinal(int32_t ordinal, TIndexSpot& spot);
  // The neighbouring key along the leaf chain; None at the chain's end.
  TSeek StepSpot(TIndexSpot& spot, bool forward);
  // The key the cursor stands on, re-sought by the kept key when the leaf no
  // longer holds it at the kept slot; None when the cursor has no key.
  TSeek CurrentSpot(TIndexSpot& spot);
  // From the spot (included) in the direction, the first key the cursor may
  // visit (inside the range; in the visit bitmap while navigating by it).
  TSeek SettleSpot(TIndexSpot& spot, bool forward);
  // -1 below the range's lower key, 1 above its upper key, 0 inside.
  int RangeSide(const uint8_t* key);
  bool SpotVisited(const TIndexSpot& spot);
  // While navigating by the visit bitmap: moves the spot inside its leaf to
  // the next (prior) key whose record is visited, or to the leaf's last
  // (first) key when none is, without building each passed key; None when
  // the spot already is at that edge, Restart when the leaf must be read
  // again after a change of the table.
  TSeek SkipHiddenInLeaf(TIndexSpot& spot, bool forward);
  // Makes the spot the cursor's position (path, slot, ordinal, record, key).
  void StandOn(const TIndexSpot& spot);
  // Puts back a BOF or EOF crack next to the found key (keep-crack rule).
  void RestoreCrack(bool wasBof, bool wasEof);
  // After a resynchronisation from a record (not a crack): the gap side the
  // bookmark and the position found give (sideBefore when the cursor found
  // its record again).
  void KeepGapOf(const std::vector<uint8_t>& bookmark, bool wasOnRecord, int8_t sideBefore);
  // Ends of a range: key built or copied, padded after its compared fields.
  void PrepareRangeKey(bool keyGiven, const uint8_t* keyOrRecord, uint16_t fieldCount, bool lower,
                       std::vector<uint8_t>& out);
  // Compared length of the first `fieldCount` key fields (+ a partial part).
  uint32_t KeyFieldsLength(uint16_t fieldCount) const;

  // ---- Record-reading internals (DataCursorRecords.cpp) --------------------
  // One step forward or backward (from a crack: the first or last record)
  // and the read of the record reached into `buffer`.
  uint16_t StepAndRead(uint8_t* buffer, bool forward);
  // StepAndRead inside a read bracket of its own (GetNextRecord's and
  // GetPriorRecord's way).
  uint16_t StepAndReadInScope(uint8_t* buffer, bool forward);
  // GetNextRecord's ways for an open cursor outside a gap: on a table only
  // this cursor changes, the step inside the kept run without the bracket;
  // on a table others may change, the same where the bracket would find
  // nothing. Else StepAndReadInScope.
  uint16_t GetNextOwnRecord(uint8_t* buffer);
  uint16_t GetNextSharedRecord(uint8_t* buffer);
  // After a step's fetch: whether a resynchronisation left the cursor in a
  // gap behind the move (the step is to be made again); one ahead of it is
  // closed, the record read being where the cursor stands.
  bool SteppedPastResyncGap(bool forward);
  // CloneCurRecord's copy of a blob field of the current record into a new
  // blob of `buffer` (left open there, as a new record's blobs are).
  void CopyBlobValue(uint16_t field, uint8_t* buffer);
  // CloneCurRecord's copy of the record in the record buffer into `buffer`.
  void CopyCurrentRecordInto(uint8_t* buffer);

  std::unique_ptr<TRemoteCursor> remote_;

  // Computed fields' expressions by position (index 0 unused); not owned.
  std::vector<const TExpToken*> computedExpressions_;
  bool inBindColumn_ = false;

  // Ownership.
  TDataDirectory& directory_;
  // The directory's session's storage settings, read live (the session
  // outlives its directories and their cursors).
  const TStorageSessionSettings& sessionSettings_;
  TDataTable* table_ = nullptr;
  // A local cursor's open table's index header byte that says it has no
  // primary index (in the table's own index file object, which lives as
  // long as the table); null while no table is open and for a remote
  // cursor, which asks the table.
  const uint8_t* noPrimaryFlag_ = nullptr;

  // Settings.
  std::string tableName_;
  bool exclusive_ = false;
  bool cloneOfExclusive_ = false;
  bool readOnly_ = false;
  bool readOnlyRequested_ = false;
  bool inMemory_ = false;
  bool temporary_ = false;
  bool sourceTable_ = false;
  bool resultSet_ = false;
  bool restructuring_ = false;
  bool suppressAutoInc_ = false;
  // A bulk run of appends (BeginBulkAppends) and its record-state keys still
  // to build: auto-increment number, record number.
  bool bulkAppends_ = false;
  std::vector<std::pair<int32_t, uint32_t>> pendingStateKeys_;
  // Whether the bulk run appended a record (see EndBulkAppends).
  bool bulkAppended_ = false;

  // Derived at open.
  bool filesReadOnlyAttribute_ = false;
  std::array<uint8_t, 256> charMap_{};
  uint16_t fieldCount_ = 0;
  uint16_t recordSize_ = 0;

  // Field list.
  std::vector<TFieldDesc> fields_;
  bool hasValidity_ = false;
  bool hasDefaults_ = false;
  bool hasAutoInc_ = false;
  bool hasComputed_ = false;

  bool open_ = false;

  // Current index, with the table's collation.
  TCursorIndex index_;

  // Position state.
  int32_t ordinal_ = 0;
  // The record slot the cursor stands on (0: none). Unsigned as the index
  // entries that hand it over: a damaged entry may name any 32-bit number,
  // and read as signed, one of 2^31 or more turned into no record at all.
  uint32_t currentRecord_ = 0;
  // The position in the records bitmap's signed terms, and back: natural
  // order walks the bitmap, whose records all lie below 2^31.
  int32_t BitmapPosition() const {
    return static_cast<int32_t>(std::min<uint32_t>(currentRecord_, static_cast<uint32_t>(INT32_MAX)));
  }
  static uint32_t RecordFromBitmap(int32_t r) { return r > 0 ? static_cast<uint32_t>(r) : 0; }
  bool bof_ = false;
  bool eof_ = false;
  // The gap a vanished record left (see SetToBookmark): +1 the cursor sits
  // just before the record it names, -1 just after it, 0 on it. Every move
  // clears it; the next or prior read, and reading the current record, use
  // it up.
  int8_t gapSide_ = 0;
  bool rangeActive_ = false;
  std::vector<uint8_t> lowerKey_;
  std::vector<uint8_t> upperKey_;
  int32_t rangeFirst_ = 0;
  int32_t rangeLast_ = 0;
  bool navigateByBitmap_ = false;
  int32_t filteredCount_ = 0;
  std::vector<uint8_t> currentKey_;
  bool inRangeBounds_ = false;  // re-entry guard of ComputeRangeBounds

  // B-tree path to the current key.
  TCursorPath path_;
  // Per index slot: whether the last key inserted went after every other,
  // so the next insert first tries the end of the index (DescendToLeaf).
  std::bitset<256> insertsAtEnd_;
  // Indexes built here with records left out for the key-violation
  // handler: short of the table's records until the handler's owner deals
  // with them, so their root's count is not held against the table's.
  std::bitset<kIndexSlotCount> keysLeftOut_;

  // The cursor's copy of the current record.
  std::vector<uint8_t> recordBuffer_;
  // Which record the buffer holds as a fetch in natural order read it, and
  // the data file's image generation and change counter just after: while
  // both stay, every image this process shows of the file is the one it
  // showed then (a record handed out or released, the cache dropped, the
  // file set up anew, another process's change taken over each move one),
  // so a fetch of the same record would read the same bytes. A lookup
  // fetches its record at its run, at the caller's SetToBegin and at the
  // first read; the last two find it in place. Only what a read would give
  // is kept: the fetch's checks (the deleted image, the filters' ranges)
  // are made at every fetch, against the sets as they stand. Every other
  // write into the buffer forgets it (ForgetFetchedImage).
  struct TFetchedImage {
    uint32_t Record = 0;  // 0: none
    uint64_t Generation = 0;
    int32_t Changes = 0;
  };
  TFetchedImage fetched_;
  void ForgetFetchedImage() { fetched_.Record = 0; }
  // Whether the buffer holds record n as a fetch would read it now.
  bool FetchedImageHolds(uint32_t n) const;

  // The run of records a natural-order scan reads in one go; with
  // searchRuns_ (SetSearchReadsInRuns) index-order reads use it too.
  TCursorScanRun scanRun_;
  bool searchRuns_ = false;
  // With searchRuns_: the records the next index entries name, read ahead
  // once the searches walk the index (ReadSearchAhead), and the entries'
  // numbers gathered for it.
  TCursorSearchAhead searchAhead_;
  std::vector<uint32_t> aheadEntries_;
  // The records of the temporary index this cursor built last, copied in
  // its order at the build, for walks forward along it (ReadWalkAhead).
  TCursorCarriedRows carriedRows_;
  // While GetNextIndexRecords reads a batch's record that missed the cache:
  // the batch's records after it, which that miss reads too
  // (CollectWantedRecords).
  std::span<const uint32_t> wantedAfterMiss_;
  TPooledVector<uint32_t> batchOrder_;  // FindKeysInBatch's searches in index order
  // Copies record `n`, the one the cursor stands on, into the record buffer
  // from a window read ahead for it when the searches have walked the index
  // long enough (TCursorSearchAhead::WindowWanted). False when it did not:
  // the caller reads the record alone, or starts over when `restart` is set.
  // `walk`: for ReadWalkAhead, with a walk's bound.
  bool ReadSearchAhead(uint32_t n, bool& restart, bool walk = false);
  // The same window for a walk forward along an index (GetNextRecord) that
  // names more records than the record cache holds: read one by one, each
  // of its records would be a file read, and caching them would only push
  // out the ones read before. A walk whose records fit is read through the
  // cache, where walking it again finds them. Copies record `n`, the one
  // the cursor stands on, into the record buffer; false when the window
  // does not serve it (then as ReadSearchAhead).
  bool ReadWalkAhead(uint32_t n, bool& restart);
  // The same from the copies of a temporary index's records made at its
  // build (carriedRows_), while they are still the data file's.
  bool ReadCarriedRow(uint32_t n, bool& restart);
  // The current entry's record and those of up to `maximum` - 1 entries
  // after it in index order, along the leaf chain, inside the range and
  // visible. (DataCursorReadAhead.cpp)
  void CollectEntriesAhead(uint32_t maximum, std::vector<uint32_t>& out);
  // Copies record `n` into the record buffer through the scan run
  // (TCursorScanRun::Read says when). False when it did not: the caller
  // reads through the cache, or starts over when `restart` is set (the
  // fill's change check resynchronised the cursor).
  bool ReadFromScanRun(uint32_t n, TReadHint hint, bool& restart);
  // StepAndRead's short way in natural order: one step between records that
  // a valid run holds, no computed fields. False (nothing moved) when the
  // step needs the general way.
  bool StepInScanRun(uint8_t* buffer, bool forward);
  // The table changes only through this cursor: it has the table alone, or
  // nobody may write the files. No read lock or change check applies to it.
  bool ChangesOnlyHere() const { return (exclusive_ && !cloneOfExclusive_) || filesReadOnlyAttribute_; }
  // For a cursor on a table others may change (not ChangesOnlyHere): whether
  // BeginRead would do nothing now (no strict detection, no dead writer's
  // change met, the change counters those the cursor saw).
  bool ReadFindsNoChange() const;

  // The visible, range and live sets and the filters.
  TCursorFilterSets sets_;

  // What the cursor's owner asked to be called with.
  TCursorCallbacks callbacks_;

  // Full-text parameters.
  TCursorTextParams textParams_;

  // The change counters the cursor saw and the header watches.
  TCursorChangeWatch changes_;
  // The debug check made when the read lock is taken (see EnterReadBracket).
  void CheckReadLockBracketed() const;
  // Outside every read bracket, when the table's change counters moved
  // since this cursor last looked: a read bracket, which resynchronises it
  // (the position accessors above).
  void CatchUpWithTable();
  // The current record number as the position state holds it, for the
  // engine's own work (GetCurrentRecordNumber catches up first).
  uint32_t CurrentRecordNumber() const;
  // The watch's look at the stored headers (TStoredHeadersCheck asks it).
  bool StoredHeadersUnchanged() const;
  // The watch's look at the stored unfinished-write byte: clear (false when
  // the watch cannot tell).
  bool StoredWriteByteClear() const;

  // What the cursor holds of the table's read and record locks.
  TCursorLocks locks_;

  // Record change and blobs.
  // The open blob buffers and their handles.
  TCursorBlobs blobs_;
  bool BlobFieldDesc(uint16_t field, bool tableNumbering, TFieldDesc& desc);
  // Index among the open blobs of the buffer whose handle the field holds; -1 when none.
  int OpenBlobIndexOf(const TFieldDesc& desc, const uint8_t* record) const;
  // A remote cursor whose server keeps the open blob values (before 31100):
  // every blob call is then a request.
  bool ServerKeepsBlobs() const;
  void FreeBlobAt(size_t index);
  // The blob field of an open buffer in the record layout asked for.
  uint16_t BlobOffsetFor(size_t index, bool tableNumbering);
  // `buffer` as the server knows it: each open blob's handle replaced by
  // the server's handle of the same value (remote record changes).
  std::vector<uint8_t> ServerRecordImage(const uint8_t* buffer);
  // Cleanup of a record change that failed after the files' buffers changed.
  void DropUnwrittenChanges() noexcept;
  void CheckWritable() const;
  // Raises OSTREL_KEYVIOL when a changed key of an index that refuses
  // duplicates is held already, or the record's new auto-increment number
  // is. `keys` holds slot s's new key at 2 x s x kMaxKeySize; `changes`
  // says for each of `slots` slots whether its key changed and must be
  // checked.
  void CheckUniqueKeys(const uint8_t* keys, const uint8_t* changes, size_t slots, const uint8_t* buffer,
                       const uint8_t* oldImage);
};

}  // namespace ostrel
