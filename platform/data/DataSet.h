// TDataSet: the abstract dataset of the class library's model.
//
// A dataset shows a window of record buffers (BufferCount of them, the most
// any data link asks for) over a cursor that a derived class supplies
// through the protected virtual operations (GetRecord, InternalFirst,
// InternalPost, ...). It keeps the state machine (inactive, browse, edit,
// insert, set key and the temporary states), the active record in the
// window, BOF and EOF, bookmarks, the field objects and their definitions,
// and sends data events to its data sources and their links.
//
// Public operations keep the class library's observable order of events:
//   Open:   BeforeOpen, (cursor opens), AfterOpen, AfterScroll unless empty
//   Close:  BeforeClose, (cursor closes), AfterClose
//   Scroll: BeforeScroll, (move), data event, AfterScroll
//   Edit:   BeforeEdit, InternalEdit (OnEditError may retry/abort), AfterEdit
//   Insert, Append: BeforeInsert, BeforeScroll, OnNewRecord, AfterInsert, AfterScroll
//   Post:   BeforePost, InternalPost (OnPostError), AfterPost
//   Cancel: BeforeCancel, [BeforeScroll], InternalCancel, AfterCancel, [AfterScroll]
//           (scroll events only when an insert is cancelled)
//   Delete: BeforeDelete, BeforeScroll, InternalDelete (OnDeleteError), AfterDelete, AfterScroll
// An error event sets its action to daFail (raise the error), daAbort (raise
// the silent EAbort) or daRetry (run the operation again).
//
// While controls are disabled (DisableControls, nested) no data event reaches
// the data sources; the outermost EnableControls sends one update-state event
// when the state changed and one data-set-change event.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/data/Component.h"
#include "platform/data/DatabaseError.h"
#include "platform/data/DbTypes.h"
#include "platform/data/Field.h"
#include "platform/data/FieldDefs.h"
#include "platform/data/Stream.h"
#include "platform/data/Variant.h"

namespace platform::data {

class TDataSet;
class TDataSource;

using TDataSetNotifyEvent = std::function<void(TDataSet* dataSet)>;
using TDataSetErrorEvent = std::function<void(TDataSet* dataSet, EDatabaseError& error, TDataAction& action)>;
using TFilterRecordEvent = std::function<void(TDataSet* dataSet, bool& accept)>;

class TDataSet : public TComponent {
 public:
  explicit TDataSet(TComponent* owner = nullptr);
  // Detaches the data sources and frees the fields. A concrete dataset calls
  // CloseForDestruction() in its own destructor, while its record-buffer
  // operations still exist.
  ~TDataSet() override;

  // ---- Opening and state ----
  bool Active() const { return state_ != dsInactive && state_ != dsOpening; }
  // While loading, only remembered (Loaded opens); otherwise opens or closes.
  void SetActive(bool value);
  void Open() { SetActive(true); }
  void Close() { SetActive(false); }
  TDataSetState State() const { return state_; }
  bool Modified() const { return modified_; }
  bool Bof() const { return bof_; }
  bool Eof() const { return eof_; }
  // No record in the window and not inserting.
  bool IsEmpty() const;
  // The result of the last FindFirst/FindNext/FindPrior/FindLast.
  bool Found() const { return found_; }
  // Raise "Cannot perform this operation on a closed/open dataset" (prefixed).
  void CheckActive() const;
  void CheckInactive() const;
  // Posts (when modified) or cancels a pending edit or insert, posts a set-key edit.
  void CheckBrowseMode();

  // ---- Navigation ----
  void First();
  void Last();
  void Next();
  void Prior();
  // Moves up to `distance` records; answers how far it moved (negative backwards).
  int MoveBy(int distance);
  // Re-reads the records around the current one.
  void Refresh();
  // Refills the window around the cursor's record; rmExact raises "Record not
  // found" when it is gone, rmCenter centres the window on it.
  void Resync(TResyncMode mode);
  // Puts the cursor on the active record (when it may have moved) / forgets where it is.
  void UpdateCursorPos();
  void CursorPosChanged() { currentRecord_ = -1; }

  // ---- Editing ----
  void Edit();
  void Insert();
  void Append();
  virtual void Post();
  virtual void Cancel();
  void Delete();
  // Asks the data links to write their pending control values into the record.
  void UpdateRecord();
  // Insert or append, set the fields in order (Empty leaves a field alone), post.
  void InsertRecord(const std::vector<TVariant>& values);
  void AppendRecord(const std::vector<TVariant>& values);
  // In edit or insert state (Edit when browsing), sets the fields in order.
  void SetFields(const std::vector<TVariant>& values);
  void ClearFields();
  // Whether records may be changed (GetCanModify decides).
  bool CanModify() { return GetCanModify(); }
  // Copies text between the dataset's and the program's character sets;
  // answers the length. The model copies unchanged.
  virtual int Translate(const char* source, char* dest, bool toOem);

  // ---- Bookmarks ----
  bool BookmarkAvailable() const;
  // The active record's bookmark, or an empty one.
  TBookmark GetBookmark() const;
  TBookmark Bookmark() const { return GetBookmark(); }
  // Goes to the record (scroll events; "Record not found" when gone). Empty does nothing.
  void GotoBookmark(const TBookmark& bookmark);
  void SetBookmark(const TBookmark& bookmark) { GotoBookmark(bookmark); }
  virtual bool BookmarkValid(const TBookmark& bookmark);
  // -1, 0 or 1; empty bookmarks sort first.
  virtual int CompareBookmarks(const TBookmark& a, const TBookmark& b);

  // ---- Fields ----
  TFields& Fields() { return fields_; }
  const TFields& Fields() const { return fields_; }
  int FieldCount() const { return fields_.Count(); }
  TFieldDefs& FieldDefs() { return fieldDefs_; }
  TField* FindField(const std::string& name) const { return fields_.FindField(name); }
  TField* FieldByName(const std::string& name) const { return fields_.FieldByName(name); }
  TField* FieldByNumber(int fieldNo) const { return fields_.FieldByNumber(fieldNo); }
  // The fields named in a ";"-separated list, in order ("Field '%s' not found").
  void GetFieldList(std::vector<TField*>& list, const std::string& fieldNames) const;
  std::vector<std::string> GetFieldNames();
  // One value for one name, an array for several.
  TVariant FieldValues(const std::string& fieldNames) const;
  void SetFieldValues(const std::string& fieldNames, const TVariant& value);
  bool DefaultFields() const { return defaultFields_; }
  // Creates the field objects of the field definitions.
  void CreateFields();
  bool AutoCalcFields() const { return autoCalcFields_; }
  void SetAutoCalcFields(bool value) { autoCalcFields_ = value; }
  int CalcFieldsSize() const { return calcFieldsSize_; }

  // ---- Controls ----
  void DisableControls();
  void EnableControls();
  bool ControlsDisabled() const { return disableCount_ != 0; }

  // ---- Records and searching ----
  // -1 when the dataset cannot tell.
  int RecordCount() { return GetRecordCount(); }
  int RecNo() { return GetRecNo(); }
  void SetRecNoValue(int value) { SetRecNo(value); }
  virtual bool IsSequenced() { return true; }
  virtual bool Locate(const std::string& keyFields, const TVariant& keyValues, TLocateOptions options);
  virtual TVariant Lookup(const std::string& keyFields, const TVariant& keyValues,
                          const std::string& resultFields);
  bool FindFirst();
  bool FindLast();
  bool FindNext();
  bool FindPrior();
  // Reads the active record afresh into `buffer`; false when the dataset cannot.
  virtual bool GetCurrentRecord(TRecordBuffer buffer);

  // ---- Filtering ----
  const std::string& Filter() const { return filterText_; }
  void SetFilter(const std::string& text) { SetFilterText(text); }
  bool Filtered() const { return filtered_; }
  void SetFilteredValue(bool value) { SetFiltered(value); }
  TFilterOptions FilterOptions() const { return filterOptions_; }
  void SetFilterOptionsValue(TFilterOptions options) { SetFilterOptions(options); }
  const TFilterRecordEvent& OnFilterRecord() const { return onFilterRecord_; }
  void SetOnFilterRecordValue(TFilterRecordEvent e) { SetOnFilterRecord(std::move(e)); }

  // ---- Blobs ----
  // A stream on the blob field of the active record (EDatabaseError when unsupported).
  virtual std::unique_ptr<TStream> CreateBlobStream(TField* field, TBlobStreamMode mode);
  // Releases the changed blob of a field when an edit ends (the field's FreeBuffers calls it).
  virtual void CloseBlob(TField*) {}
  // Reads the whole blob of a field of the active record into `data`; answers its size.
  virtual int GetBlobFieldData(int fieldNo, std::vector<uint8_t>& data);
  // The whole value of a blob field of the active record, failing as a read
  // stream on it would (the field's text, SaveToStream and the controls read
  // through it). The default reads through CreateBlobStream.
  virtual std::string GetBlobValue(TField* field);

  // ---- Field data (the bridge between fields and the record buffers) ----
  // Native value of a field in the buffer of the current state; false for NULL.
  virtual bool GetFieldData(TField* field, void* buffer);
  virtual bool GetFieldData(int fieldNo, void* buffer);
  // Stores a native value (null: NULL); the derived dataset validates the field
  // (Field::Validate) and sends deFieldChange.
  virtual void SetFieldData(TField* field, const void* buffer);
  virtual bool GetIsIndexField(TField*) { return false; }

  // ---- Block reads ----
  int BlockReadSize() const { return blockReadSize_; }
  virtual void SetBlockReadSize(int value);

  // ---- Data sources and links ----
  // Sends a data event; field events (deFieldChange, deFocusControl) carry the field.
  virtual void DataEvent(TDataEvent event, TField* field = nullptr, int info = 0);
  // The data source this dataset follows (master source), if any.
  virtual TDataSource* GetDataSource() { return nullptr; }
  TDataSource* DataSource() { return GetDataSource(); }
  // Whether following `source` would lead back to this dataset.
  bool IsLinkedTo(TDataSource* source);
  // The master and detail fields of a master/detail link (for controls and filters).
  virtual void GetDetailLinkFields(std::vector<TField*>& masterFields, std::vector<TField*>& detailFields);
  // Buffer window facts the data links read.
  int BufferCount() const { return bufferCount_; }
  int ActiveRecord() const { return activeRecord_; }
  // Records held in the window (the model's own count, not the dataset's).
  int WindowRecordCount() const { return recordCount_; }
  // Moves the active record within the window (data links set it while drawing rows).
  void SetActiveRecord(int index);
  // Recomputes BufferCount from the links' wishes.
  void UpdateBufferCount();

  // ---- Events ----
  void SetBeforeOpen(TDataSetNotifyEvent e) { beforeOpen_ = std::move(e); }
  void SetAfterOpen(TDataSetNotifyEvent e) { afterOpen_ = std::move(e); }
  void SetBeforeClose(TDataSetNotifyEvent e) { beforeClose_ = std::move(e); }
  void SetAfterClose(TDataSetNotifyEvent e) { afterClose_ = std::move(e); }
  void SetBeforeInsert(TDataSetNotifyEvent e) { beforeInsert_ = std::move(e); }
  void SetAfterInsert(TDataSetNotifyEvent e) { afterInsert_ = std::move(e); }
  void SetBeforeEdit(TDataSetNotifyEvent e) { beforeEdit_ = std::move(e); }
  void SetAfterEdit(TDataSetNotifyEvent e) { afterEdit_ = std::move(e); }
  void SetBeforePost(TDataSetNotifyEvent e) { beforePost_ = std::move(e); }
  void SetAfterPost(TDataSetNotifyEvent e) { afterPost_ = std::move(e); }
  void SetBeforeCancel(TDataSetNotifyEvent e) { beforeCancel_ = std::move(e); }
  void SetAfterCancel(TDataSetNotifyEvent e) { afterCancel_ = std::move(e); }
  void SetBeforeDelete(TDataSetNotifyEvent e) { beforeDelete_ = std::move(e); }
  void SetAfterDelete(TDataSetNotifyEvent e) { afterDelete_ = std::move(e); }
  void SetBeforeScroll(TDataSetNotifyEvent e) { beforeScroll_ = std::move(e); }
  void SetAfterScroll(TDataSetNotifyEvent e) { afterScroll_ = std::move(e); }
  void SetBeforeRefresh(TDataSetNotifyEvent e) { beforeRefresh_ = std::move(e); }
  void SetAfterRefresh(TDataSetNotifyEvent e) { afterRefresh_ = std::move(e); }
  void SetOnCalcFields(TDataSetNotifyEvent e) { onCalcFields_ = std::move(e); }
  void SetOnNewRecord(TDataSetNotifyEvent e) { onNewRecord_ = std::move(e); }
  void SetOnDeleteError(TDataSetErrorEvent e) { onDeleteError_ = std::move(e); }
  void SetOnEditError(TDataSetErrorEvent e) { onEditError_ = std::move(e); }
  void SetOnPostError(TDataSetErrorEvent e) { onPostError_ = std::move(e); }
  // (OnFilterRecord is set through SetOnFilterRecordValue, which derived datasets watch.)

  // ---- Definitions ----
  // Brings the field definitions up to date (opens the cursor briefly when closed).
  virtual void InitFieldDefs();
  // Refreshes index definitions when stale (datasets with indexes override).
  virtual void UpdateIndexDefs() {}

  // ---- State-bound field values (fields use these) ----
  virtual TVariant GetStateFieldValue(TDataSetState state, TField* field);
  virtual void SetStateFieldValue(TDataSetState state, TField* field, const TVariant& value);
  // Fields call these when they join or leave, and when their layout changes.
  void FieldAdded(TField* field);
  void FieldRemoved(TField* field);
  // Runs the dataset's exception handler for an exception caught where it may
  // not propagate (filter callbacks, destructors).
  void HandleException() { InternalHandleException(); }

 protected:
  // Closes without events (marks the dataset as being destroyed).
  void CloseForDestruction();

  // ---- The buffer window ----
  TRecordBuffer ActiveBuffer() const {
    return buffers_.empty() ? nullptr : buffers_[static_cast<size_t>(activeRecord_)];
  }
  // The spare buffer just past the records of the window.
  TRecordBuffer TempBuffer() const {
    return buffers_.empty() ? nullptr : buffers_[static_cast<size_t>(recordCount_)];
  }
  // The buffer whose calculated fields are being computed.
  TRecordBuffer CalcBuffer() const { return calcBuffer_; }
  TRecordBuffer Buffer(int index) const { return buffers_.at(static_cast<size_t>(index)); }
  int CurrentRecord() const { return currentRecord_; }
  // Resizes the window (one spare buffer more is kept); 0 frees every buffer.
  virtual void SetBufferCount(int value);
  virtual int GetNextRecords();
  virtual int GetPriorRecords();
  bool GetNextRecord();
  bool GetPriorRecord();
  void ClearBuffers();
  void ActivateBuffers();
  void MoveBuffer(int curIndex, int newIndex);
  void SetCurrentRecord(int index);

  // ---- State ----
  void SetState(TDataSetState value);
  // Temporary states (filter, calc, old value, ...) send no events.
  TDataSetState SetTempState(TDataSetState value);
  void RestoreState(TDataSetState value);
  void SetModified(bool value) { modified_ = value; }
  void SetFound(bool value) { found_ = value; }
  void SetBof(bool value) { bof_ = value; }
  void SetEof(bool value) { eof_ = value; }
  void CheckCanModify();
  // Runs an internal operation with its error event and retry/abort handling.
  void CheckOperation(const std::function<void()>& operation, const TDataSetErrorEvent& errorEvent);

  // ---- What a concrete dataset supplies ----
  virtual TRecordBuffer AllocRecordBuffer() = 0;
  virtual void FreeRecordBuffer(TRecordBuffer& buffer) = 0;
  virtual void GetBookmarkData(TRecordBuffer buffer, void* data) = 0;
  virtual void SetBookmarkData(TRecordBuffer buffer, const void* data) = 0;
  virtual TBookmarkFlag GetBookmarkFlag(TRecordBuffer buffer) = 0;
  virtual void SetBookmarkFlag(TRecordBuffer buffer, TBookmarkFlag flag) = 0;
  // Reads the current, next or prior record into `buffer`; with doCheck a
  // failure raises, else it answers grError.
  virtual TGetResult GetRecord(TRecordBuffer buffer, TGetMode mode, bool doCheck) = 0;
  virtual int GetRecordSize() { return 0; }
  virtual void InternalAddRecord(const void* buffer, bool append) = 0;
  virtual void InternalClose() = 0;
  virtual void InternalDelete() = 0;
  virtual void InternalFirst() = 0;
  virtual void InternalLast() = 0;
  virtual void InternalGotoBookmark(const void* bookmark) = 0;
  virtual void InternalHandleException() = 0;
  virtual void InternalInitFieldDefs() = 0;
  virtual void InternalInitRecord(TRecordBuffer buffer) = 0;
  virtual void InternalOpen() = 0;
  // The base checks required fields ("Field '%s' must have a value").
  virtual void InternalPost();
  virtual void InternalSetToRecord(TRecordBuffer buffer) = 0;
  virtual bool IsCursorOpen() = 0;
  virtual void InternalEdit() {}
  virtual void InternalCancel() {}
  virtual void InternalInsert() {}
  virtual void InternalRefresh() {}
  virtual bool GetCanModify() { return true; }
  // Told when field or index definitions change outside their own reading.
  virtual void DefChanged() {}
  virtual int GetRecordCount() { return -1; }
  virtual int GetRecNo() { return -1; }
  virtual void SetRecNo(int) {}
  virtual int BookmarkSize() const { return bookmarkSize_; }
  void SetBookmarkSize(int size) { bookmarkSize_ = size; }

  // ---- Opening and closing ----
  // Opens the cursor; with infoQuery only field definitions are read.
  virtual void OpenCursor(bool infoQuery);
  virtual void CloseCursor();
  void BindFields(bool binding);
  void DestroyFields();
  void Loaded() override;

  // ---- Records ----
  virtual void InitRecord(TRecordBuffer buffer);
  virtual void ClearCalcFields(TRecordBuffer) {}
  void GetCalcFields(TRecordBuffer buffer);
  virtual void CalculateFields(TRecordBuffer buffer);
  virtual void FreeFieldBuffers();
  virtual bool FindRecord(bool restart, bool goForward);
  virtual void BlockReadNext();
  // Property setters that derived datasets extend.
  virtual void SetFiltered(bool value) { filtered_ = value; }
  virtual void SetFilterText(const std::string& text) { filterText_ = text; }
  virtual void SetFilterOptions(TFilterOptions options) { filterOptions_ = options; }
  virtual void SetOnFilterRecord(TFilterRecordEvent e) { onFilterRecord_ = std::move(e); }

  // ---- Event dispatch (override to add behaviour around the events) ----
  virtual void DoBeforeOpen();
  virtual void DoAfterOpen();
  virtual void DoBeforeClose();
  virtual void DoAfterClose();
  virtual void DoBeforeInsert();
  virtual void DoAfterInsert();
  virtual void DoBeforeEdit();
  virtual void DoAfterEdit();
  virtual void DoBeforePost();
  virtual void DoAfterPost();
  virtual void DoBeforeCancel();
  virtual void DoAfterCancel();
  virtual void DoBeforeDelete();
  virtual void DoAfterDelete();
  virtual void DoBeforeScroll();
  virtual void DoAfterScroll();
  virtual void DoBeforeRefresh();
  virtual void DoAfterRefresh();
  virtual void DoOnCalcFields();
  virtual void DoOnNewRecord();

 private:
  friend class TDataSource;
  friend class TField;
  friend class TFieldDefs;
  friend class TIndexDefs;

  void DoInternalOpen();
  void OpenCursorComplete();
  void BeginInsertAppend();
  void EndInsertAppend();
  void AddDataSource(TDataSource* source);
  void RemoveDataSource(TDataSource* source);
  void CalcLookupValue(TField* field);

  TDataSetState state_ = dsInactive;
  bool modified_ = false;
  bool bof_ = true;
  bool eof_ = true;
  bool found_ = false;
  bool streamedActive_ = false;
  bool internalOpenComplete_ = false;
  bool defaultFields_ = false;
  bool autoCalcFields_ = true;
  int disableCount_ = 0;
  TDataSetState disableState_ = dsInactive;
  TDataEvent enableEvent_ = deDataSetChange;

  std::vector<TRecordBuffer> buffers_;
  int bufferCount_ = 0;
  int recordCount_ = 0;
  int activeRecord_ = 0;
  int currentRecord_ = -1;
  TRecordBuffer calcBuffer_ = nullptr;
  int calcFieldsSize_ = 0;
  int bookmarkSize_ = 0;
  int blockReadSize_ = 0;

  TFields fields_;
  TFieldDefs fieldDefs_;
  std::vector<TDataSource*> dataSources_;

  std::string filterText_;
  bool filtered_ = false;
  TFilterOptions filterOptions_;
  TFilterRecordEvent onFilterRecord_;

  TDataSetNotifyEvent beforeOpen_, afterOpen_, beforeClose_, afterClose_, beforeInsert_, afterInsert_,
      beforeEdit_, afterEdit_, beforePost_, afterPost_, beforeCancel_, afterCancel_, beforeDelete_,
      afterDelete_, beforeScroll_, afterScroll_, beforeRefresh_, afterRefresh_, onCalcFields_, onNewRecord_;
  TDataSetErrorEvent onDeleteError_, onEditError_, onPostError_;
};

}  // namespace platform::data
