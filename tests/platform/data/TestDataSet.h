// A small dataset over a vector of record images, for driving the dataset
// model in tests. Each record image holds every column's native form behind a
// presence byte; blob columns hold a 4-byte blob number into a side table.
// Failures can be injected into edit, post and delete, and every event of the
// dataset can be written to a log.
#pragma once

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "platform/data/DataSet.h"
#include "platform/data/DbConsts.h"
#include "platform/data/DbUtils.h"
#include "platform/data/Fields.h"

namespace platform::data::testing {

// A record buffer is the record image (each column as one presence byte then its native bytes),
// then the calculated-field area, then a 4-byte record id and a 1-byte bookmark flag. Rows keep
// only the image. pos_ indexes rows_, with -1 before the first row and rows_.size() after the
// last.
class TTestDataSet : public TDataSet {
 public:
  struct Column {
    std::string name;
    TFieldType type;
    int size;
    bool required;
  };
  // id comes from nextId_ and is not reused, so it serves as the bookmark even after rows shift.
  struct Row {
    int id;
    std::vector<uint8_t> image;
  };

  // Bookmarks are the 4-byte record id held in each buffer's info area.
  explicit TTestDataSet(TComponent* owner = nullptr) : TDataSet(owner) { SetBookmarkSize(4); }
  // Closes here, while this class's overrides and members still exist, since a base destructor
  // cannot reach them.
  ~TTestDataSet() override { CloseForDestruction(); }

  // Columns must be added before Open, because offsets and the record size are computed only
  // there.
  void AddColumn(const std::string& name, TFieldType type, int size = 0, bool required = false) {
    columns_.push_back({name, type, size, required});
  }

  // Failures to inject: the next n calls of the operation raise EDatabaseError("injected").
  int failEdit = 0, failPost = 0, failDelete = 0;
  bool readOnly = false;
  std::vector<std::string> log;

  // Writes every dataset event's name to `log`.
  void LogEvents() {
    // Each handler captures the literal's pointer, which stays valid for the program's lifetime.
    auto note = [this](const char* n) { return [this, n](TDataSet*) { log.push_back(n); }; };
    SetBeforeOpen(note("BeforeOpen"));
    SetAfterOpen(note("AfterOpen"));
    SetBeforeClose(note("BeforeClose"));
    SetAfterClose(note("AfterClose"));
    SetBeforeInsert(note("BeforeInsert"));
    SetAfterInsert(note("AfterInsert"));
    SetBeforeEdit(note("BeforeEdit"));
    SetAfterEdit(note("AfterEdit"));
    SetBeforePost(note("BeforePost"));
    SetAfterPost(note("AfterPost"));
    SetBeforeCancel(note("BeforeCancel"));
    SetAfterCancel(note("AfterCancel"));
    SetBeforeDelete(note("BeforeDelete"));
    SetAfterDelete(note("AfterDelete"));
    SetBeforeScroll(note("BeforeScroll"));
    SetAfterScroll(note("AfterScroll"));
    SetBeforeRefresh(note("BeforeRefresh"));
    SetAfterRefresh(note("AfterRefresh"));
    SetOnNewRecord(note("OnNewRecord"));
  }

  const std::vector<Row>& Rows() const { return rows_; }
  // The native bytes of a column in a stored row (without the presence byte).
  std::vector<uint8_t> StoredBytes(int row, const std::string& column) const {
    int c = ColumnIndex(column);
    const uint8_t* p = rows_[static_cast<size_t>(row)].image.data() + offsets_[static_cast<size_t>(c)] + 1;
    return std::vector<uint8_t>(p, p + ColumnSize(c));
  }
  // A presence byte of 0 means null.
  bool StoredNull(int row, const std::string& column) const {
    return rows_[static_cast<size_t>(row)]
               .image[static_cast<size_t>(offsets_[static_cast<size_t>(ColumnIndex(column))])] == 0;
  }
  // Reads the 4-byte blob number and looks it up. std::map::operator[] inserts an empty entry for
  // an unknown number, which is why this is not const.
  const std::string& BlobText(int row, const std::string& column) {
    int32_t id;
    std::memcpy(&id, StoredBytes(row, column).data(), 4);
    return blobs_[id];
  }

  bool GetCanModify() override { return !readOnly; }
  // Counts only rows the filter accepts, running the filter once per row.
  int GetRecordCount() override {
    int n = 0;
    for (size_t i = 0; i < rows_.size(); ++i) n += Accepts(static_cast<int>(i)) ? 1 : 0;
    return n;
  }
  // RecNo is 1-based among accepted rows; it is -1 without an active buffer or when the buffer's
  // id is no longer stored.
  int GetRecNo() override {
    TRecordBuffer b = ActiveRecBuf();
    if (b == nullptr) return -1;
    int id = IdIn(b), n = 0;
    for (size_t i = 0; i < rows_.size(); ++i) {
      if (!Accepts(static_cast<int>(i))) continue;
      ++n;
      if (rows_[i].id == id) return n;
    }
    return -1;
  }
  bool BookmarkValid(const TBookmark& b) override { return b.size() == 4 && IndexOfId(IdOf(b.data())) >= 0; }
  // Orders by each id's present index in rows_, not by id value. An empty bookmark defers to the
  // base comparison.
  int CompareBookmarks(const TBookmark& a, const TBookmark& b) override {
    if (a.empty() || b.empty()) return TDataSet::CompareBookmarks(a, b);
    int x = IndexOfId(IdOf(a.data())), y = IndexOfId(IdOf(b.data()));
    return x < y ? -1 : (x > y ? 1 : 0);
  }

  // Data fields (FieldNo > 0) map to column FieldNo-1. Others live past the record image at their
  // Offset and use their DataSize. A null value returns false without copying, and a null buffer
  // only tests presence.
  bool GetFieldData(TField* field, void* buffer) override {
    TRecordBuffer b = ActiveRecBuf();
    if (b == nullptr) return false;
    const uint8_t* p;
    int size = field->DataSize();
    if (field->FieldNo() > 0) {
      int c = field->FieldNo() - 1;
      p = b + offsets_[static_cast<size_t>(c)];
      size = ColumnSize(c);
    } else {
      p = b + recordSize_ + field->Offset();
    }
    if (p[0] == 0) return false;
    if (buffer != nullptr) std::memcpy(buffer, p + 1, static_cast<size_t>(size));
    return true;
  }

  // Only the editing-like states may write. Read-only data fields are refused except in set-key
  // and filter states, and data fields validate the new value unless calculating.
  void SetFieldData(TField* field, const void* buffer) override {
    TDataSetState s = State();
    if (s != dsEdit && s != dsInsert && s != dsSetKey && s != dsCalcFields && s != dsFilter &&
        s != dsNewValue) {
      DatabaseError(SNotEditing, this);
    }
    if (field->FieldNo() > 0 && field->ReadOnly() && s != dsSetKey && s != dsFilter) {
      DatabaseErrorFmt(SFieldReadOnly, {field->DisplayName()}, this);
    }
    if (field->FieldNo() > 0 && s != dsCalcFields) field->Validate(buffer);
    TRecordBuffer b = ActiveRecBuf();
    uint8_t* p;
    int size = field->DataSize();
    if (field->FieldNo() > 0) {
      int c = field->FieldNo() - 1;
      p = b + offsets_[static_cast<size_t>(c)];
      size = ColumnSize(c);
    } else {
      p = b + recordSize_ + field->Offset();
    }
    p[0] = buffer != nullptr ? 1 : 0;
    // Zeroing first means a null leaves all-zero native bytes behind its 0 presence byte.
    std::memset(p + 1, 0, static_cast<size_t>(size));
    if (buffer != nullptr) std::memcpy(p + 1, buffer, static_cast<size_t>(size));
    // Field-change events are not raised while calculating, filtering or setting a new value.
    if (s != dsCalcFields && s != dsFilter && s != dsNewValue) DataEvent(deFieldChange, field);
  }

  // Blob streams: writes land in a fresh blob when the stream goes.
  class BlobStream : public TMemoryStream {
   public:
    // Starts from the current blob bytes. Write mode truncates and counts as modified even if
    // nothing is written, so closing it stores an empty value as null.
    BlobStream(TTestDataSet* ds, TBlobField* field, TBlobStreamMode mode, std::string bytes)
        : TMemoryStream(std::move(bytes)), ds_(ds), field_(field), mode_(mode) {
      if (mode == bmWrite) SetSize(0);
      modified_ = mode == bmWrite;
    }
    // A read stream swallows writes, reporting 0 bytes written.
    int64_t Write(const void* buffer, int64_t count) override {
      if (mode_ == bmRead) return 0;
      modified_ = true;
      return TMemoryStream::Write(buffer, count);
    }
    // Only a modified stream stores anything. It always takes a new blob number, leaving the old
    // entry in the map, and writes into whichever record buffer is active when the stream is
    // destroyed.
    ~BlobStream() override {
      if (!modified_) return;
      int32_t id = ds_->nextBlob_++;
      ds_->blobs_[id] = Bytes();
      TRecordBuffer b = ds_->ActiveRecBuf();
      uint8_t* p = b + ds_->offsets_[static_cast<size_t>(field_->FieldNo() - 1)];
      p[0] = Size() > 0 ? 1 : 0;
      std::memcpy(p + 1, &id, 4);
      field_->SetModified(true);
      ds_->DataEvent(deFieldChange, field_);
    }

   private:
    TTestDataSet* ds_;
    TBlobField* field_;
    TBlobStreamMode mode_;
    bool modified_;
  };

  // Non-blob fields are refused, and writing needs edit or insert state. Current bytes are loaded
  // only when the presence byte is set.
  std::unique_ptr<TStream> CreateBlobStream(TField* field, TBlobStreamMode mode) override {
    auto* blob = dynamic_cast<TBlobField*>(field);
    if (blob == nullptr) DatabaseErrorFmt(SNotBlobField, {field->DisplayName()}, this);
    if (mode != bmRead && State() != dsEdit && State() != dsInsert) DatabaseError(SNotEditing, this);
    std::string bytes;
    TRecordBuffer b = ActiveRecBuf();
    if (b != nullptr) {
      const uint8_t* p = b + offsets_[static_cast<size_t>(field->FieldNo() - 1)];
      int32_t id;
      std::memcpy(&id, p + 1, 4);
      if (p[0] != 0) bytes = blobs_[id];
    }
    return std::make_unique<BlobStream>(this, blob, mode, std::move(bytes));
  }

  // Exposed for tests of the buffer window.
  using TDataSet::ActiveBuffer;
  using TDataSet::CurrentRecord;

 protected:
  // Record information after the calculated area: a 4-byte record id, then the bookmark flag.
  uint8_t* InfoAt(TRecordBuffer b) const { return b + recordSize_ + CalcFieldsSize(); }
  // Each buffer's id is what bookmarks, RecNo and positioning search for in rows_.
  int32_t IdIn(TRecordBuffer b) const { return IdOf(InfoAt(b)); }
  void SetIdIn(TRecordBuffer b, int32_t id) const { std::memcpy(InfoAt(b), &id, 4); }
  static int32_t IdOf(const void* p) {
    int32_t id;
    std::memcpy(&id, p, 4);
    return id;
  }
  // Example: one smallint column and no calculated fields give 3 + 0 + 5 = 8 bytes.
  int BufferSize() const { return recordSize_ + CalcFieldsSize() + 5; }

  // The trailing () zero-fills the buffer, so a new buffer reads every column as null.
  TRecordBuffer AllocRecordBuffer() override { return new uint8_t[static_cast<size_t>(BufferSize())](); }
  void FreeRecordBuffer(TRecordBuffer& buffer) override {
    delete[] buffer;
    buffer = nullptr;
  }
  void GetBookmarkData(TRecordBuffer buffer, void* data) override { std::memcpy(data, InfoAt(buffer), 4); }
  void SetBookmarkData(TRecordBuffer buffer, const void* data) override {
    std::memcpy(InfoAt(buffer), data, 4);
  }
  TBookmarkFlag GetBookmarkFlag(TRecordBuffer buffer) override {
    return static_cast<TBookmarkFlag>(InfoAt(buffer)[4]);
  }
  void SetBookmarkFlag(TRecordBuffer buffer, TBookmarkFlag flag) override { InfoAt(buffer)[4] = flag; }

  // gmCurrent fails when pos_ is outside rows_ or filtered out. gmNext and gmPrior skip rejected
  // rows and park pos_ at n or -1 on running off an end. A found row is copied with its id,
  // flagged current, and then has its calculated fields computed.
  TGetResult GetRecord(TRecordBuffer buffer, TGetMode mode, bool) override {
    int n = static_cast<int>(rows_.size());
    switch (mode) {
      case gmCurrent:
        if (pos_ < 0 || pos_ >= n || !Accepts(pos_)) return grError;
        break;
      case gmNext:
        do {
          ++pos_;
        } while (pos_ < n && !Accepts(pos_));
        if (pos_ >= n) {
          pos_ = n;
          return grEOF;
        }
        break;
      case gmPrior:
        do {
          --pos_;
        } while (pos_ >= 0 && !Accepts(pos_));
        if (pos_ < 0) {
          pos_ = -1;
          return grBOF;
        }
        break;
    }
    std::memcpy(buffer, rows_[static_cast<size_t>(pos_)].image.data(), static_cast<size_t>(recordSize_));
    SetIdIn(buffer, rows_[static_cast<size_t>(pos_)].id);
    InfoAt(buffer)[4] = bfCurrent;
    GetCalcFields(buffer);
    return grOK;
  }

  int GetRecordSize() override { return recordSize_; }
  // Appending, or adding while past the end, puts the row last. Otherwise it goes in at pos_
  // (raised to 0 from -1), ahead of the current row. pos_ then points at the new row.
  void InternalAddRecord(const void* buffer, bool append) override {
    Row r{nextId_++, std::vector<uint8_t>(static_cast<const uint8_t*>(buffer),
                                          static_cast<const uint8_t*>(buffer) + recordSize_)};
    if (append || pos_ >= static_cast<int>(rows_.size())) {
      rows_.push_back(std::move(r));
      pos_ = static_cast<int>(rows_.size()) - 1;
    } else {
      if (pos_ < 0) pos_ = 0;
      rows_.insert(rows_.begin() + pos_, std::move(r));
    }
  }
  void InternalClose() override {
    BindFields(false);
    if (DefaultFields()) DestroyFields();
    open_ = false;
    pos_ = -1;
  }
  // An injected failure raises before the row is erased, so rows stay intact.
  void InternalDelete() override {
    if (failDelete > 0) {
      --failDelete;
      DatabaseError("injected delete failure");
    }
    rows_.erase(rows_.begin() + pos_);
  }
  // Parking the cursor outside the rows lets the next gmNext or gmPrior find the first or last
  // accepted row.
  void InternalFirst() override { pos_ = -1; }
  void InternalLast() override { pos_ = static_cast<int>(rows_.size()); }
  void InternalGotoBookmark(const void* bookmark) override {
    int i = IndexOfId(IdOf(bookmark));
    // A bookmark whose id is no longer stored raises record-not-found.
    if (i < 0) DatabaseError(SRecordNotFound, this);
    pos_ = i;
  }
  void InternalHandleException() override { log.push_back("HandleException"); }
  // Field defs follow columns_ in order, which is what lets FieldNo-1 index columns_ and offsets_.
  void InternalInitFieldDefs() override {
    FieldDefs().BeginUpdate();
    FieldDefs().Clear();
    for (const Column& c : columns_) FieldDefs().Add(c.name, c.type, c.size, c.required);
    FieldDefs().EndUpdate();
  }
  void InternalInitRecord(TRecordBuffer buffer) override {
    std::memset(buffer, 0, static_cast<size_t>(recordSize_));
  }
  // Offsets step by 1 + ColumnSize. For smallint, boolean, float and size-3 string columns they
  // are 0, 3, 6 and 15, with a record size of 20.
  void InternalOpen() override {
    FieldDefs().SetUpdated(false);
    FieldDefs().Update();
    if (DefaultFields()) CreateFields();
    BindFields(true);
    offsets_.clear();
    recordSize_ = 0;
    for (size_t c = 0; c < columns_.size(); ++c) {
      offsets_.push_back(recordSize_);
      recordSize_ += 1 + ColumnSize(static_cast<int>(c));
    }
    oldBuffer_.assign(static_cast<size_t>(BufferSize()), 0);
    filterBuffer_.assign(static_cast<size_t>(BufferSize()), 0);
    open_ = true;
    pos_ = -1;
  }
  // Keeping the pre-edit image lets dsOldValue reads see the values before the edit.
  void InternalEdit() override {
    if (failEdit > 0) {
      --failEdit;
      DatabaseError("injected edit failure");
    }
    std::memcpy(oldBuffer_.data(), ActiveBuffer(), static_cast<size_t>(recordSize_));
  }
  // The injected failure is raised before any row changes. Edit overwrites the row at pos_; insert
  // computes the new row's place from the buffer's bookmark flag.
  void InternalPost() override {
    TDataSet::InternalPost();
    if (failPost > 0) {
      --failPost;
      DatabaseError("injected post failure");
    }
    if (State() == dsEdit) {
      std::memcpy(rows_[static_cast<size_t>(pos_)].image.data(), ActiveBuffer(),
                  static_cast<size_t>(recordSize_));
    } else {
      // A new record goes before the record that was active when it was
      // inserted, at the end when appended.
      TRecordBuffer b = ActiveBuffer();
      TBookmarkFlag flag = GetBookmarkFlag(b);
      // bfBOF inserts first and bfEOF appends. Otherwise the row goes at the index of the id held
      // in the buffer, or at the end when that id is gone (-1).
      pos_ = flag == bfBOF ? 0 : (flag == bfEOF ? static_cast<int>(rows_.size()) : IndexOfId(IdIn(b)));
      if (pos_ < 0) pos_ = static_cast<int>(rows_.size());
      InternalAddRecord(b, flag == bfEOF);
    }
  }
  void InternalSetToRecord(TRecordBuffer buffer) override { pos_ = IndexOfId(IdIn(buffer)); }
  bool IsCursorOpen() override { return open_; }
  void ClearCalcFields(TRecordBuffer buffer) override {
    std::memset(buffer + recordSize_, 0, static_cast<size_t>(CalcFieldsSize()));
  }

 private:
  // Names compare without case; a missing name gives -1.
  int ColumnIndex(const std::string& name) const {
    for (size_t i = 0; i < columns_.size(); ++i)
      if (SameText(columns_[i].name, name)) return static_cast<int>(i);
    return -1;
  }
  // Strings add a terminator byte. Every type not listed, blobs included, takes 4 bytes for a blob
  // number.
  int ColumnSize(int c) const {
    const Column& col = columns_[static_cast<size_t>(c)];
    switch (col.type) {
      case ftString:
      case ftFixedChar:
        return col.size + 1;
      case ftSmallint:
      case ftWord:
      case ftBoolean:
        return 2;
      case ftInteger:
      case ftAutoInc:
      case ftDate:
      case ftTime:
        return 4;
      case ftFloat:
      case ftCurrency:
      case ftDateTime:
      case ftLargeint:
        return 8;
      case ftBCD:
        return 34;
      case ftBytes:
      case ftVarBytes:
        return col.size;
      default:
        return 4;  // blob number
    }
  }
  int IndexOfId(int id) const {
    for (size_t i = 0; i < rows_.size(); ++i)
      if (rows_[i].id == id) return static_cast<int>(i);
    return -1;
  }
  // With no active filter every row passes. Otherwise the row is copied into filterBuffer_ and the
  // handler runs in filter state, so its field reads come from that copy. An exception goes to
  // HandleException, and the state is restored either way.
  bool Accepts(int index) {
    if (!Filtered() || !OnFilterRecord()) return true;
    std::memcpy(filterBuffer_.data(), rows_[static_cast<size_t>(index)].image.data(),
                static_cast<size_t>(recordSize_));
    TDataSetState saved = SetTempState(dsFilter);
    bool accept = true;
    try {
      OnFilterRecord()(this, accept);
    } catch (...) {
      HandleException();
    }
    RestoreState(saved);
    return accept;
  }
  // The state picks which buffer field access uses. An empty dataset in browse state, and states
  // not listed, have none.
  TRecordBuffer ActiveRecBuf() {
    switch (State()) {
      case dsBrowse:
        return IsEmpty() ? nullptr : ActiveBuffer();
      case dsEdit:
      case dsInsert:
      case dsNewValue:
        return ActiveBuffer();
      case dsCalcFields:
        return CalcBuffer();
      case dsFilter:
        return filterBuffer_.data();
      case dsOldValue:
        return oldBuffer_.data();
      default:
        return nullptr;
    }
  }

  std::vector<Column> columns_;
  std::vector<Row> rows_;
  // Each entry is the column's presence-byte offset within the record image.
  std::vector<int> offsets_;
  std::vector<uint8_t> oldBuffer_, filterBuffer_;
  std::map<int32_t, std::string> blobs_;
  // Blob numbers start at 1 and only grow.
  int32_t nextBlob_ = 1;
  int recordSize_ = 0;
  int pos_ = -1;
  int nextId_ = 1;
  bool open_ = false;
};

}  // namespace platform::data::testing
