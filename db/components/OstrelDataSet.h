// TOstrelDataSet: one engine cursor behind the dataset model, so that grids,
// edits and the program's own First/Next/Edit/Post code work on the engine's
// tables.
//
// The dataset never opens a cursor itself: a derived component (table, query,
// or a test's subclass) supplies an open cursor through CreateEngineCursor.
// It owns the model's record buffers, whose layout is
//   record image (the cursor's record size)
//   calculated area (presence byte + value per calculated or lookup field)
//   record information (32-bit record number, bookmark flag byte)
//   bookmark (the cursor's bookmark size: 4 bytes in natural order, else the
//             current index's key)
// plus an old-record buffer (the record as read for editing) and six key
// buffers for the table component's searches and ranges.
//
// Engine failures pass on as EOstrelEngineError; reads, edits and block reads
// name the cursor's table. Ordinary outcomes (BOF, EOF) are results.
//
// Used from one thread; the cursor's record and table locks are the only locks.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "db/engine/cursor/DataCursor.h"
#include "platform/data/DataSet.h"

namespace ostrel {

class TOstrelBlobStream;
class TExpToken;
class TFilter;

// Messages of the component layer (raised as the model's database error).
inline constexpr const char* SErrorCreatingTableHandle = "Error creating table handle.";
inline constexpr const char* SNotInEditMode = "Table is not in edit or insert mode.";
inline constexpr const char* SFieldNotInIndex = "Field %s is not in the current index.";
inline constexpr const char* SFieldCannotBeModified = "Field %s cannot be modified.";
inline constexpr const char* SIndexFieldOutOfRange = "Field index out of range.";
inline constexpr const char* SCannotAccessIndexField = "Cannot access index field %s.";

// Most key fields an index has.
inline constexpr int kDataSetKeyFields = 16;

// How often GetBlobFieldData refreshes and reads again when another user
// changed the record under a blob before it gives up.
inline constexpr int kBlobRereadAttempts = 3;

// Block memory used when the requested block (n records) would pass the
// 32-bit range.
inline constexpr int64_t kLargestBlockBytes = 65536;

class TOstrelDataSet : public platform::data::TDataSet {
 public:
  // The six key buffers, in this order.
  enum TKeyIndex : int { kiLookup = 0, kiRangeStart, kiRangeEnd, kiCurRangeStart, kiCurRangeEnd, kiSave };
  struct TKeyBuffer {
    bool Modified = false;
    bool Exclusive = false;
    int32_t FieldCount = 0;
    std::vector<uint8_t> Record;
    bool operator==(const TKeyBuffer&) const = default;
  };

  explicit TOstrelDataSet(platform::data::TComponent* owner = nullptr);
  // Closes (without events) and detaches every live blob stream.
  ~TOstrelDataSet() override;

  // The open cursor, or null while closed.
  TDataCursor* Cursor() const { return cursor_; }

  // ---- Properties ----
  bool AutoDisplayLabels() const { return autoDisplayLabels_; }
  // Runs SetDisplayLabels when the value changes.
  void SetAutoDisplayLabels(bool value);
  bool CopyOnAppend() const { return copyOnAppend_; }
  void SetCopyOnAppend(bool value) { copyOnAppend_ = value; }

  // ---- Buffers of the current state ----
  // By state: browse: the active buffer (none on an empty dataset); edit,
  // insert, new value: the active buffer; set key: the current key buffer's
  // record; calculate fields: the calculation buffer; filter: the filter
  // buffer; old value: the old-record buffer; block read: the current record
  // of the block; anything else: none.
  uint8_t* GetActiveRecordBuffer();
  int RecordBufferSize() const { return bufferSize_; }
  uint16_t EngineRecordSize() const { return recordSize_; }

  // ---- Field data ----
  bool GetFieldData(platform::data::TField* field, void* buffer) override;
  bool GetFieldData(int fieldNo, void* buffer) override;
  void SetFieldData(platform::data::TField* field, const void* buffer) override;
  bool GetIsIndexField(platform::data::TField* field) override;
  // Reads the blob of a field of the active record whole into `data` (grown
  // by a quarter beyond the size when short); answers its size. A record
  // that another user changed is refreshed and read again a few times before
  // OSTREL_KEYORRECDELETED is raised naming the field.
  int GetBlobFieldData(int fieldNo, std::vector<uint8_t>& data) override;
  // The whole value as a string of its length, read from the blob file once
  // (no stream, no buffer kept open), with the same rereads; failures raise
  // in every state as a read stream's do. A field without a number (or no
  // active record) reads empty; a value this edit changed is the changed one.
  std::string GetBlobValue(platform::data::TField* field) override;
  std::unique_ptr<platform::data::TStream> CreateBlobStream(platform::data::TField* field,
                                                            platform::data::TBlobStreamMode mode) override;
  void CloseBlob(platform::data::TField* field) override;

  // ---- Records, bookmarks, block reads ----
  bool GetCurrentRecord(platform::data::TRecordBuffer buffer) override;
  bool IsSequenced() override;
  bool BookmarkValid(const platform::data::TBookmark& bookmark) override;
  // Empty bookmarks: both 0; only the second empty -1; only the first empty 1.
  int CompareBookmarks(const platform::data::TBookmark& a, const platform::data::TBookmark& b) override;
  // n records per block (65536 bytes when n x record size passes the 32-bit
  // range; one record at least). Taken only on a dataset not at its end that
  // uses one record buffer; ending or resizing puts the cursor on the record
  // shown.
  void SetBlockReadSize(int value) override;
  // Records the block memory holds (0 outside a block read).
  int BlockCapacity() const { return blockCapacity_; }
  void Post() override;
  void Cancel() override;
  // Edit for a change computed from the record's stored values (a counter,
  // a text appended to, a free slot): when another user or workstation
  // changed the record since this dataset read it (OSTREL_KEYORRECDELETED),
  // the record is read again (Refresh) and the edit tried once more, so the
  // change is made to what the table holds now. Read the values the change
  // depends on only after this returns: the edit holds the record lock and
  // the buffer is the stored record. When the record is gone, or changed
  // again before the second try, the engine's error is raised.
  void EditFresh();
  // ---- Keeping what the user typed past a lost session ----
  // The changes of the record being edited or inserted, held on this side.
  struct TPendingRecord {
    // dsEdit or dsInsert; dsInactive when there was nothing to keep.
    platform::data::TDataSetState State = platform::data::dsInactive;
    // An edit: the key fields (";"-separated) and their values as read
    // (an array for more than one field), which find the record again.
    std::string KeyFields;
    platform::data::TVariant KeyValues;
    // The values to write, by field name: for an edit each one that differs
    // from the record as read, for an insert each one set.
    std::vector<std::pair<std::string, platform::data::TVariant>> Values;
    // Blob fields this edit changed whose value could not be kept.
    std::vector<std::string> Lost;
  };
  // Takes what the record being edited or inserted holds, needing no engine:
  // what the controls still hold is put into the record first (blob values
  // go nowhere but into the keeping), then the values are read from the
  // record buffers and the blob values this edit wrote (the engine, a
  // server's session when remote, holds them; a lost session takes them
  // along, so they are kept here as they were written). The dataset stays in
  // its state; nothing to keep outside edit and insert.
  TPendingRecord KeepPendingRecord(const std::string& keyFields);
  // Writes a kept record into this open dataset: an edit finds its record by
  // the key and writes the kept values, an insert appends them; each is
  // posted. A record no longer found raises the model's error naming the
  // key; the engine's errors pass on (the dataset is left in browse state).
  void StorePendingRecord(const TPendingRecord& kept);

  // The old value may not be set ("Field %s cannot be modified.").
  void SetStateFieldValue(platform::data::TDataSetState state, platform::data::TField* field,
                          const platform::data::TVariant& value) override;

  // Writes the table's buffered changes (exclusive use, no transaction) and
  // flushes the operating system's buffers. Raises when the dataset is closed.
  void FlushCursorBuffers();

  // ---- Field definitions ----
  // Adds the definition of one engine field: the engine type mapped to a
  // data type, a name made unique with "_1", "_2", ... A type without a data
  // type adds nothing.
  void AddFieldDef(const TFieldDesc& desc);

  // ---- Index and key buffers (the table component) ----
  void ReadIndexInfo();
  // Selects the named index, rebuilding the buffers for its bookmark size.
  void SelectIndex(const std::string& indexName);
  // The dataset field of key field i ("Field index out of range." outside
  // the index's key fields).
  platform::data::TField* IndexField(int i);
  void AssignIndexField(int i, const platform::data::TVariant& value);
  TKeyBuffer& KeyBuffer(TKeyIndex i) { return keyBuffers_[static_cast<size_t>(i)]; }
  TKeyBuffer* CurrentKeyBuffer() const { return currentKeyBuffer_; }
  void BeginKeyEdit(TKeyIndex i, bool clear);
  void EndKeyEdit(bool commit);
  TKeyBuffer& ClearKeyBuffer(TKeyBuffer& buffer);
  // Sets the cursor's range from the range-start and range-end buffers;
  // false when they did not change since the last call.
  bool ApplyKeyRange();
  // False when no range was applied.
  bool CancelKeyRange();
  void SetMasterRange(const std::vector<platform::data::TField*>& masterFields);
  bool IndexMatchesFields(const std::vector<platform::data::TField*>& fields, bool caseInsensitive);
  int IndexFieldCount() const { return indexFieldCount_; }

  // ---- Filters, Locate and Lookup (OstrelDataSetFilters.cpp) ----
  // The first record whose fields (";"-separated names) equal the values (one
  // value, or an array with one element per field), through a key search on
  // the current index or a second cursor on a matching index, otherwise
  // through a lookup filter; the answers agree whichever path serves.
  // Partial key: the last text value (a trailing "*" dropped) matches the
  // beginning of the field. Case-insensitive: text compares without case.
  bool Locate(const std::string& keyFields, const platform::data::TVariant& keyValues,
              platform::data::TLocateOptions options) override;
  // The result fields' values of the first record whose key fields equal the
  // values; Null when none. Keeps the current record and fires no scroll event.
  platform::data::TVariant Lookup(const std::string& keyFields, const platform::data::TVariant& keyValues,
                                  const std::string& resultFields) override;
  bool FindByValues(const std::string& keyFields, const platform::data::TVariant& keyValues,
                    platform::data::TLocateOptions options, bool synchronise);
  // An inactive filter on the cursor: for each field an "=" compare of its
  // column with its value (cut to the field's size), joined by AND.
  TFilter* MakeLookupFilter(const std::vector<platform::data::TField*>& fields,
                            const platform::data::TVariant& values, platform::data::TLocateOptions options);
  // The callback filter's test: OnFilterRecord on the engine's record image
  // (fields read it; writing one raises "Table is not in edit or insert
  // mode."). An exception rejects the record; only the first of a pass
  // reaches the exception handler.
  static bool FilterRecordCallback(void* dataSet, TDataCursor& cursor, const uint8_t* record,
                                   uint32_t recordNumber);
  uint16_t KeySize() const { return keySize_; }
  bool CaseInsensitiveIndex() const { return caseInsensitiveIndex_; }

 protected:
  // ---- New virtual operations ----
  // The open cursor the dataset works on, or null ("Error creating table
  // handle."). The dataset owns it unless it is a SQL result set.
  virtual TDataCursor* CreateEngineCursor() { return nullptr; }
  // Closes and frees the cursor unless it is a SQL result set.
  virtual void DestroyEngineCursor();
  virtual void FreeLookupCursor() {}
  virtual TDataCursor* GetLookupCursor(const std::string& /*keyFields*/, bool /*caseInsensitive*/) {
    return nullptr;
  }
  virtual void UpdateCursorIndex() {}
  virtual void SetDisplayLabels();
  virtual void SetFieldOrigins();

  // ---- The model's operations ----
  platform::data::TRecordBuffer AllocRecordBuffer() override;
  void FreeRecordBuffer(platform::data::TRecordBuffer& buffer) override;
  void GetBookmarkData(platform::data::TRecordBuffer buffer, void* data) override;
  void SetBookmarkData(platform::data::TRecordBuffer buffer, const void* data) override;
  platform::data::TBookmarkFlag GetBookmarkFlag(platform::data::TRecordBuffer buffer) override;
  void SetBookmarkFlag(platform::data::TRecordBuffer buffer, platform::data::TBookmarkFlag flag) override;
  platform::data::TGetResult GetRecord(platform::data::TRecordBuffer buffer, platform::data::TGetMode mode,
                                       bool doCheck) override;
  int GetRecordSize() override { return recordSize_; }
  void InternalAddRecord(const void* buffer, bool append) override;
  void InternalClose() override;
  void InternalDelete() override;
  void InternalFirst() override;
  void InternalLast() override;
  void InternalGotoBookmark(const void* bookmark) override;
  void InternalHandleException() override;
  void InternalInitFieldDefs() override;
  void InternalInitRecord(platform::data::TRecordBuffer buffer) override;
  void InternalOpen() override;
  void InternalPost() override;
  void InternalSetToRecord(platform::data::TRecordBuffer buffer) override;
  bool IsCursorOpen() override { return cursor_ != nullptr; }
  void InternalEdit() override;
  void InternalCancel() override;
  void InternalRefresh() override;
  bool GetCanModify() override { return canModify_; }
  int GetRecordCount() override;
  int GetRecNo() override;
  void SetRecNo(int value) override;
  int BookmarkSize() const override { return bookmarkSize_; }
  void OpenCursor(bool infoQuery) override;
  void CloseCursor() override;
  void InitRecord(platform::data::TRecordBuffer buffer) override;
  void ClearCalcFields(platform::data::TRecordBuffer buffer) override;
  int GetNextRecords() override;
  int GetPriorRecords() override;
  void BlockReadNext() override;
  void DoBeforeClose() override;
  void DoBeforeInsert() override;
  void DoOnNewRecord() override;

  // Filter properties: on an open dataset the cursor's filters follow them
  // (an invalid Filter raises and the old one stays in force).
  void SetFiltered(bool value) override;
  void SetFilterText(const std::string& text) override;
  void SetFilterOptions(platform::data::TFilterOptions options) override;
  void SetOnFilterRecord(platform::data::TFilterRecordEvent e) override;
  // FindFirst/Next/Prior/Last: the next record the filters pass, also while
  // Filtered is off.
  bool FindRecord(bool restart, bool goForward) override;

  // The record buffer a filter test reads (set by the filter code).
  void SetFilterBuffer(uint8_t* buffer) { filterBuffer_ = buffer; }

 private:
  friend class TOstrelBlobStream;

  // Record information behind the calculated area.
  static constexpr int kRecInfoSize = 5;
  int32_t RecInfoRecNo(const uint8_t* buffer) const;
  void SetRecInfoRecNo(uint8_t* buffer, int32_t recNo) const;

  void ComputeBufferLayout();
  void AllocateEditBuffers();
  void FreeEditBuffers();
  // Bookmark size of the cursor's current order.
  uint16_t CursorBookmarkSize() const;
  // Raises `code` through the cursor with `message` as its text.
  [[noreturn]] void RaiseThroughCursor(uint16_t code, const std::string& message) const;
  // Block reads: put the cursor on the block's current record before the
  // dataset leaves the block-read state.
  void SyncCursorToBlock();
  void FreeBlock();
  // Frees the blobs of the active buffer that hold changes not yet posted.
  void FreeChangedBlobs();
  void RegisterStream(TOstrelBlobStream* stream) { streams_.insert(stream); }
  void UnregisterStream(TOstrelBlobStream* stream) { streams_.erase(stream); }
  void DetachStreams();
  // Detaches the streams bound to a record buffer inside [begin, begin + size)
  // before that memory is freed or reused.
  void DetachStreamsOn(const uint8_t* begin, size_t size);
  bool FieldChangeBlocked() const;
  // The whole value of the blob field into what `reserve` hands out (see
  // GetBlobFieldData); answers its size, 0 after a failure `report` keeps quiet.
  uint32_t ReadWholeBlob(int fieldNo, TDataCursor::TBlobReserve reserve, void* context, bool report);
  // GetBlobValue from the engine.
  std::string ReadBlobValue(platform::data::TField& field);
  // Filters.
  TFilter* MakeExpressionFilter(const std::string& text, platform::data::TFilterOptions options);
  TFilter* MakeCallbackFilter();
  void EnableFilters();
  void DisableFilters();
  void ReplaceFilter(TFilter*& slot, TFilter* filter);
  void ChangeFilterText(const std::string& text, platform::data::TFilterOptions options);
  void MakeFiltersOnOpen();
  void SetConstantValue(TExpToken& compare, TExpToken& constant, platform::data::TField& field, bool partial,
                        const platform::data::TVariant& value);

  // Blob values written in the record being edited or inserted, by field
  // number, as the user's streams wrote them (a field changed only in part
  // from a value not known here is absent); emptied when the edit ends.
  std::map<int, std::string> writtenBlobs_;
  // While KeepPendingRecord runs: blob writes go to writtenBlobs_ only, and
  // blob reads of changed fields are answered from it.
  bool keeping_ = false;
  TDataCursor* cursor_ = nullptr;
  std::unique_ptr<TDataCursor> ownedCursor_;
  uint8_t* filterBuffer_ = nullptr;
  // The filter buffer is the engine's record image: fields may not be written.
  bool filterBufferReadOnly_ = false;
  // An OnFilterRecord failure was shown during the current filter pass.
  bool filterErrorShown_ = false;
  TFilter* expressionFilter_ = nullptr;
  TFilter* callbackFilter_ = nullptr;
  std::array<uint16_t, kDataSetKeyFields> keyFieldNumbers_{};
  bool caseInsensitiveIndex_ = false;
  bool canModify_ = false;
  uint16_t keySize_ = 0;
  std::vector<uint8_t> oldRecord_;
  std::array<TKeyBuffer, 6> keyBuffers_;
  TKeyBuffer* currentKeyBuffer_ = nullptr;
  int indexFieldCount_ = 0;
  uint16_t recordSize_ = 0;
  int bookmarkSize_ = 0;
  int recInfoOffset_ = 0;
  int bookmarkOffset_ = 0;
  int bufferSize_ = 0;
  // Block reads.
  int blockCapacity_ = 0;
  int blockIndex_ = 0;
  int blockCount_ = 0;
  int64_t blockTotal_ = 0;
  std::vector<uint8_t> block_;
  bool autoDisplayLabels_ = false;
  bool copyOnAppend_ = false;
  int32_t readAhead_ = 1;
  // The record that was current when an insert began (CopyOnAppend copies it).
  std::vector<uint8_t> insertOrigin_;
  std::vector<uint8_t> bookmarkScratch_;
  std::set<TOstrelBlobStream*> streams_;
};

}  // namespace ostrel
