/*
 * Implements the engine-backed dataset. It turns the cursor's field descriptors into field
 * definitions, lays out record buffers, reads and moves through records, edits and posts them, and
 * serves blob values, key ranges and block reads. Each record buffer holds the cursor's record
 * bytes, then the calculated fields, then a record-info area (a 4-byte record number and a
 * bookmark-flag byte), then the bookmark. Engine failures are caught into a TCaught: an error a
 * server sent is raised again with its whole context, and any other is raised from its code
 * through the cursor. Blob streams bound to a buffer are detached before that buffer is freed or
 * the dataset closes.
 */
#include "db/components/OstrelDataSet.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <exception>
#include <optional>
#include <string_view>

#include "db/components/ComponentExceptions.h"
#include "db/components/OstrelBlobStream.h"
#include "db/storage/FieldSizes.h"
#include "platform/data/DbConsts.h"
#include "platform/data/DbUtils.h"
#include "platform/data/Fields.h"

namespace ostrel {

using namespace platform::data;

namespace {

// The engine's own server version: a local cursor behaves as the newest server.
constexpr int64_t kOwnServerVersion = 33000;
// From this server version on, a cancel frees only the blobs the record still has open
// (FreeChangedBlobs); older servers get FreeAllBlobs.
constexpr int64_t kChangedBlobsOnlyVersion = 31100;

struct TCaught {
  uint16_t Code = OSTREL_NONE;
  std::string Message;
  // An engine error's whole context (the server and user of a remote one),
  // kept for raising it again: a new report from the code alone says the
  // server's address as ''.
  std::optional<TEngineErrorInfo> Info;
};

// After an edit refused because the record changed: reads it again so the
// controls show what is stored. The refusal is what the caller reports; a
// failing re-read leaves the buffers as they were.
void ShowStoredRecord(TOstrelDataSet& dataSet) noexcept {
  // Only a browsing dataset is re-read; in any other state the buffers stay as they are.
  if (dataSet.State() != platform::data::dsBrowse) return;
  try {
    dataSet.Refresh();
  } catch (...) {
  }
}

// This must be called from inside a catch handler: the bare throw rethrows the exception being
// handled, and with none active the program terminates.
TCaught CaughtNow() {
  TCaught c;
  try {
    throw;
  } catch (const EOstrelEngineError& e) {
    c.Code = e.ErrorCode;
    c.Message = e.what();
    c.Info = e.Info();
  } catch (const std::exception& e) {
    c.Code = OSTREL_OSUNKNOWN;
    c.Message = e.what();
  } catch (...) {
    c.Code = OSTREL_OSUNKNOWN;
    c.Message = "unknown exception";
  }
  // An engine error carrying code zero would read as success in the callers' switches, so it
  // becomes OSTREL_OSUNKNOWN.
  if (c.Code == OSTREL_NONE) c.Code = OSTREL_OSUNKNOWN;
  return c;
}

// Raises a caught error of a server again with all it said (the server's
// address among it), naming the cursor's database, table and `field` where
// it named none; answers when `c` holds none. Local errors are reported
// anew from their code, as before.
void RaiseCaughtEngineError(const TCaught& c, const TDataCursor& cursor, std::string_view field = {}) {
  // It returns without raising when there is no engine context, when that context belongs to a
  // different code, or when the error names no server (a local error).
  if (!c.Info || c.Info->Code != c.Code || c.Info->Context[ctxServer].empty()) return;
  // The context is copied so that filling in the missing names leaves `c` unchanged.
  TEngineErrorInfo info = *c.Info;
  if (info.Context[ctxDatabase].empty()) info.Context[ctxDatabase] = cursor.GetDatabaseName();
  if (info.Context[ctxTable].empty()) info.Context[ctxTable] = cursor.TableName();
  if (info.Context[ctxField].empty()) info.Context[ctxField] = std::string(field);
  throw EOstrelEngineError(info);
}

// Maps the engine type and subtype to a field type; types not listed give ftUnknown, which
// AddFieldDef skips.
TFieldType DataTypeOf(const TFieldDesc& desc) {
  switch (desc.Type()) {
    case fldString:
      return desc.SubType() == fsubFixed ? ftFixedChar : ftString;
    case fldDate:
      return ftDate;
    case fldBlob:
      switch (desc.SubType()) {
        case fsubMemo:
          return ftMemo;
        case fsubFmtMemo:
          return ftFmtMemo;
        case fsubGraphic:
          return ftGraphic;
        case fsubTypedBinary:
          return ftTypedBinary;
        default:
          return ftBlob;
      }
    case fldBoolean:
      return ftBoolean;
    case fldSmallInt:
      return ftSmallint;
    case fldInteger:
      return desc.SubType() == fsubAutoInc ? ftAutoInc : ftInteger;
    case fldFloat:
      return desc.SubType() == fsubMoney ? ftCurrency : ftFloat;
    case fldBcd:
      return ftBCD;
    case fldBytes:
      return ftBytes;
    case fldTime:
      return ftTime;
    case fldTimeStamp:
      return ftDateTime;
    case fldWord:
      return ftWord;
    case fldVarBytes:
      return ftVarBytes;
    case fldLargeInt:
      return ftLargeint;
    default:
      return ftUnknown;
  }
}

// Key entry (dsSetKey) counts as editing, so DoBeforeClose also cancels a key entry.
bool IsEditingState(TDataSetState s) {
  return s == dsEdit || s == dsInsert || s == dsSetKey;
}

}  // namespace

TOstrelDataSet::TOstrelDataSet(TComponent* owner) : TDataSet(owner) {
  // This is the cursor's normal read-ahead; TReadAheadScope returns to it after each multi-record
  // fetch.
  readAhead_ = 1;
}

TOstrelDataSet::~TOstrelDataSet() {
  // The dataset is closed before the streams are detached, so streams still bound when the
  // destructor starts lose their dataset either way.
  CloseForDestruction();
  DetachStreams();
}

// ---------------------------------------------------------------- properties

void TOstrelDataSet::SetAutoDisplayLabels(bool value) {
  if (autoDisplayLabels_ == value) return;
  autoDisplayLabels_ = value;
  SetDisplayLabels();
}

// ---------------------------------------------------------------- layout

int32_t TOstrelDataSet::RecInfoRecNo(const uint8_t* buffer) const {
  int32_t n;
  // memcpy reads the 4-byte record number at any alignment within the byte buffer.
  std::memcpy(&n, buffer + recInfoOffset_, 4);
  return n;
}

void TOstrelDataSet::SetRecInfoRecNo(uint8_t* buffer, int32_t recNo) const {
  std::memcpy(buffer + recInfoOffset_, &recNo, 4);
}

uint16_t TOstrelDataSet::CursorBookmarkSize() const {
  // Natural-order bookmarks are 4 bytes; index-ordered ones are as long as the current index's
  // key.
  return cursor_->IsNaturalOrder() ? 4 : cursor_->IndexKeySize();
}

void TOstrelDataSet::ComputeBufferLayout() {
  // Example: recordSize_ 100, CalcFieldsSize 20 and bookmarkSize_ 4 give recInfoOffset_ 120,
  // bookmarkOffset_ 120 + kRecInfoSize, and bufferSize_ 4 more than that.
  recInfoOffset_ = recordSize_ + CalcFieldsSize();
  bookmarkOffset_ = recInfoOffset_ + kRecInfoSize;
  bufferSize_ = bookmarkOffset_ + bookmarkSize_;
}

TRecordBuffer TOstrelDataSet::AllocRecordBuffer() {
  // The trailing () zero-fills the new buffer.
  return new uint8_t[static_cast<size_t>(bufferSize_)]();
}

void TOstrelDataSet::FreeRecordBuffer(TRecordBuffer& buffer) {
  // Streams whose record_ lies inside this buffer are released before the delete, so none is left
  // pointing into freed memory.
  DetachStreamsOn(buffer, static_cast<size_t>(bufferSize_));
  delete[] buffer;
  buffer = nullptr;
}

void TOstrelDataSet::AllocateEditBuffers() {
  // The old-record copy is a whole buffer, while key buffers hold only the cursor's record bytes.
  oldRecord_.assign(static_cast<size_t>(bufferSize_), 0);
  for (TKeyBuffer& k : keyBuffers_) {
    k = TKeyBuffer{};
    k.Record.assign(recordSize_, 0);
  }
  // The lookup key buffer is the current one until BeginKeyEdit picks another.
  currentKeyBuffer_ = &keyBuffers_[kiLookup];
}

void TOstrelDataSet::FreeEditBuffers() {
  oldRecord_ = {};
  for (TKeyBuffer& k : keyBuffers_) k = TKeyBuffer{};
  currentKeyBuffer_ = nullptr;
}

void TOstrelDataSet::GetBookmarkData(TRecordBuffer buffer, void* data) {
  std::memcpy(data, buffer + bookmarkOffset_, static_cast<size_t>(bookmarkSize_));
}

void TOstrelDataSet::SetBookmarkData(TRecordBuffer buffer, const void* data) {
  std::memcpy(buffer + bookmarkOffset_, data, static_cast<size_t>(bookmarkSize_));
}

TBookmarkFlag TOstrelDataSet::GetBookmarkFlag(TRecordBuffer buffer) {
  // The flag byte follows the 4-byte record number in the record-info area.
  return static_cast<TBookmarkFlag>(buffer[recInfoOffset_ + 4]);
}

void TOstrelDataSet::SetBookmarkFlag(TRecordBuffer buffer, TBookmarkFlag flag) {
  buffer[recInfoOffset_ + 4] = static_cast<uint8_t>(flag);
}

void TOstrelDataSet::ClearCalcFields(TRecordBuffer buffer) {
  // Only the calculated-field area between the record bytes and the record-info area is zeroed.
  if (CalcFieldsSize() > 0) std::memset(buffer + recordSize_, 0, static_cast<size_t>(CalcFieldsSize()));
}

uint8_t* TOstrelDataSet::GetActiveRecordBuffer() {
  // Returns the buffer that field reads and writes use in the present state; null means there is
  // no record, and callers then report no data or refuse the write.
  switch (State()) {
    case dsBrowse:
      return IsEmpty() ? nullptr : ActiveBuffer();
    case dsEdit:
    case dsInsert:
    case dsNewValue:
      return ActiveBuffer();
    case dsSetKey:
      return currentKeyBuffer_ == nullptr ? nullptr : currentKeyBuffer_->Record.data();
    case dsCalcFields:
      return CalcBuffer();
    case dsFilter:
      return filterBuffer_;
    case dsOldValue:
      return oldRecord_.empty() ? nullptr : oldRecord_.data();
    case dsBlockRead:
      if (block_.empty() || blockCount_ <= 0) return nullptr;
      // Block records are packed at recordSize_ each, with no calculated, info or bookmark areas;
      // blockIndex_ picks one of them.
      return block_.data() + static_cast<size_t>(recordSize_) * static_cast<size_t>(blockIndex_);
    default:
      return nullptr;
  }
}

// ---------------------------------------------------------------- open and close

void TOstrelDataSet::OpenCursor(bool infoQuery) {
  TDataCursor* cursor = CreateEngineCursor();
  // DatabaseError raises, so a null cursor is never stored.
  if (cursor == nullptr) DatabaseError(SErrorCreatingTableHandle, this);
  cursor_ = cursor;
  // Only a cursor that is not a result set goes into ownedCursor_; DestroyEngineCursor closes only
  // that one.
  if (!cursor->ResultSet()) ownedCursor_.reset(cursor);
  // Every record read here keeps its number (GetRecord): a search counts it
  // on its way down rather than with a second descent.
  cursor->SetCountOrdinalOnSearch(true);
  TDataSet::OpenCursor(infoQuery);
}

void TOstrelDataSet::CloseCursor() {
  // The block goes first, so streams bound to block records detach while the cursor still exists.
  FreeBlock();
  TDataSet::CloseCursor();
  try {
    if (cursor_ != nullptr) DestroyEngineCursor();
  } catch (...) {
    // The engine cursor is gone even when its close failed.
    cursor_ = nullptr;
    throw;
  }
  cursor_ = nullptr;
}

void TOstrelDataSet::DestroyEngineCursor() {
  if (ownedCursor_ != nullptr) {
    // The cursor is moved out before closing, so ownedCursor_ is empty even when CloseCursor
    // throws, and the unique_ptr still deletes it.
    std::unique_ptr<TDataCursor> cursor = std::move(ownedCursor_);
    cursor->CloseCursor();
  }
}

void TOstrelDataSet::InternalOpen() {
  // The buffer is sized by the larger of the cursor's two record sizes.
  recordSize_ = std::max<uint16_t>(cursor_->GetRecordSize(), cursor_->RecordSize());
  bookmarkSize_ = CursorBookmarkSize();
  canModify_ = !cursor_->ReadOnly();
  // Clearing the updated mark forces Update to read the field definitions afresh for this cursor.
  FieldDefs().SetUpdated(false);
  FieldDefs().Update();
  ReadIndexInfo();
  if (DefaultFields()) CreateFields();
  BindFields(true);
  SetDisplayLabels();
  SetFieldOrigins();
  // The layout and the edit buffers depend on recordSize_ and bookmarkSize_, set above.
  ComputeBufferLayout();
  AllocateEditBuffers();
  cursor_->SetReadAhead(readAhead_);
  cursor_->SetToBegin();
  UpdateCursorIndex();
  MakeFiltersOnOpen();
}

void TOstrelDataSet::InternalClose() {
  // Streams are detached before the buffers they are bound to go away.
  DetachStreams();
  writtenBlobs_.clear();
  filterBuffer_ = nullptr;
  // The cursor frees its filters when it closes.
  expressionFilter_ = nullptr;
  callbackFilter_ = nullptr;
  FreeEditBuffers();
  // Fields are unbound before default fields are destroyed.
  BindFields(false);
  if (DefaultFields()) DestroyFields();
  indexFieldCount_ = 0;
  keySize_ = 0;
  caseInsensitiveIndex_ = false;
  canModify_ = false;
}

void TOstrelDataSet::DoBeforeClose() {
  if (IsEditingState(State())) {
    try {
      Cancel();
    } catch (const EOstrelEngineError& e) {
      // A session the server forgot holds nothing to cancel, and its cursor
      // cannot show the record again; the close must go on all the same, as
      // closing is how the program gets to a new session.
      if (e.ErrorCode != OSTREL_REMOTESESSIONEXPIRED) throw;
    }
  }
  TDataSet::DoBeforeClose();
}

void TOstrelDataSet::DetachStreams() {
  std::set<TOstrelBlobStream*> live;
  // The set is swapped out first, so streams_ is already empty while each stream detaches.
  live.swap(streams_);
  for (TOstrelBlobStream* s : live) s->Detach();
}

void TOstrelDataSet::DetachStreamsOn(const uint8_t* begin, size_t size) {
  if (begin == nullptr || streams_.empty()) return;
  std::vector<TOstrelBlobStream*> bound;
  const auto first = reinterpret_cast<uintptr_t>(begin);
  for (TOstrelBlobStream* s : streams_) {
    const auto at = reinterpret_cast<uintptr_t>(s->record_);
    // Example: a buffer at address 1000 of size 200 holds streams whose record_ is 1000 to 1199;
    // one at 1200 is outside. The subtraction avoids overflowing first + size.
    if (s->record_ != nullptr && at >= first && at - first < size) bound.push_back(s);
  }
  // Matches are collected first because erasing from the set inside the range loop would
  // invalidate the loop's iterator.
  for (TOstrelBlobStream* s : bound) {
    streams_.erase(s);
    s->ReleaseAndDetach();
  }
}

void TOstrelDataSet::InternalInitFieldDefs() {
  FieldDefs().BeginUpdate();
  try {
    FieldDefs().Clear();
    const std::vector<TFieldDesc>& descs = cursor_->FieldDescs();
    for (const TFieldDesc& desc : descs) {
      // Descriptors marked hidden get no field definition.
      if (desc.Data()[TFieldDesc::kHidden] != 0) continue;
      AddFieldDef(desc);
    }
  } catch (...) {
    // EndUpdate runs on failure as well, so the definitions are not left in an update.
    FieldDefs().EndUpdate();
    throw;
  }
  FieldDefs().EndUpdate();
}

void TOstrelDataSet::AddFieldDef(const TFieldDesc& desc) {
  const TFieldType type = DataTypeOf(desc);
  // Engine types with no matching field type get no definition.
  if (type == ftUnknown) return;
  const std::string base = desc.Name();
  std::string name = base;
  // Repeated names get a suffix: a second "ID" becomes "ID_1", a third "ID_2".
  for (int64_t n = 1; FieldDefs().IndexOf(name) >= 0; ++n) name = Format("%s_%d", {base, n});
  int size = 0;
  int precision = 0;
  switch (type) {
    case ftString:
    case ftFixedChar:
    case ftBytes:
    case ftVarBytes:
      size = desc.Size();
      break;
    case ftBCD:
      // For BCD the definition's size is the descriptor's decimal count, and its precision is
      // always 32.
      size = desc.Decimals();
      precision = 32;
      break;
    default:
      break;
  }
  TFieldDef& def = FieldDefs().AddFieldDef();
  def.Name = name;
  def.DataType = type;
  def.Size = size;
  def.Precision = precision;
  def.Required = desc.Required();
  def.FieldNo = desc.FieldNumber();
  def.InternalCalcField = false;
}

void TOstrelDataSet::SetDisplayLabels() {
  if (cursor_ == nullptr || !autoDisplayLabels_) return;
  for (int i = 0; i < FieldCount(); ++i) {
    TField* f = Fields()[i];
    if (f->FieldKind() != fkData && f->FieldKind() != fkInternalCalc && f->FieldKind() != fkAggregate) continue;
    // Field numbers are 1-based indexes into FieldDescs; numbers outside the cursor's field count
    // are skipped.
    if (f->FieldNo() <= 0 || f->FieldNo() > cursor_->CursorFieldCount()) continue;
    const std::string description = cursor_->FieldDescs()[static_cast<size_t>(f->FieldNo() - 1)].Description();
    if (!description.empty()) f->SetDisplayLabel(description);
  }
}

void TOstrelDataSet::SetFieldOrigins() {
  if (cursor_ == nullptr) return;
  for (int i = 0; i < FieldCount(); ++i) {
    TField* f = Fields()[i];
    if (f->FieldKind() != fkData && f->FieldKind() != fkInternalCalc && f->FieldKind() != fkAggregate) continue;
    if (f->FieldNo() <= 0 || f->FieldNo() > cursor_->CursorFieldCount()) continue;
    const TFieldDesc& desc = cursor_->FieldDescs()[static_cast<size_t>(f->FieldNo() - 1)];
    // The descriptor's qualified name (read as a short string of at most 100 bytes) is preferred;
    // without one the origin is "table.field".
    std::string origin = ReadShortString(desc.Data() + TFieldDesc::kQualifiedName, 100);
    if (origin.empty()) origin = cursor_->TableName() + "." + desc.Name();
    f->SetOrigin(origin);
  }
}

// ---------------------------------------------------------------- reading records

[[noreturn]] void TOstrelDataSet::RaiseThroughCursor(uint16_t code, const std::string& message) const {
  // The first call throws for any non-zero code; the second covers a zero code, and terminate is
  // reached only if neither throws.
  cursor_->RaiseIfError(code, message);
  // RaiseIfError raises for every non-zero code; a zero code is a failure
  // that lost its number.
  cursor_->RaiseIfError(OSTREL_OSUNKNOWN, message);
  std::terminate();
}

TGetResult TOstrelDataSet::GetRecord(TRecordBuffer buffer, TGetMode mode, bool doCheck) {
  if (cursor_ == nullptr) return grError;
  // A read may run a filter pass of its own.
  filterErrorShown_ = false;
  TCaught caught;
  try {
    switch (mode) {
      case gmCurrent:
        caught.Code = cursor_->GetCurRecord(buffer, false);
        break;
      case gmNext:
        caught.Code = cursor_->GetNextRecord(buffer);
        break;
      case gmPrior:
        caught.Code = cursor_->GetPriorRecord(buffer);
        break;
    }
  } catch (...) {
    caught = CaughtNow();
  }
  switch (caught.Code) {
    case OSTREL_NONE:
      // A successful read stores the record number, marks the buffer bfCurrent, computes
      // calculated fields and copies the cursor's bookmark.
      SetRecInfoRecNo(buffer, cursor_->GetRecNo());
      SetBookmarkFlag(buffer, bfCurrent);
      GetCalcFields(buffer);
      cursor_->GetBookmark(bookmarkScratch_);
      // The bookmark area is zeroed and then filled: with bookmarkSize_ 4, a 3-byte cursor
      // bookmark leaves the last byte 0, and a longer one is cut to 4.
      std::memset(buffer + bookmarkOffset_, 0, static_cast<size_t>(bookmarkSize_));
      std::memcpy(buffer + bookmarkOffset_, bookmarkScratch_.data(),
                  std::min<size_t>(bookmarkScratch_.size(), static_cast<size_t>(bookmarkSize_)));
      return grOK;
    case OSTREL_BOF:
      return grBOF;
    case OSTREL_EOF:
      return grEOF;
    default:
      // With doCheck false any failure is only reported as grError.
      if (doCheck) {
        // A server's error is raised with its context first; anything else falls through to
        // RaiseThroughCursor.
        RaiseCaughtEngineError(caught, *cursor_);
        RaiseThroughCursor(caught.Code, caught.Message);
      }
      return grError;
  }
}

namespace {

// A remote cursor reads as many records per request as the model has
// buffers to fill, and goes back to the dataset's own count afterwards.
class TReadAheadScope {
 public:
  TReadAheadScope(TDataCursor& cursor, int32_t during, int32_t after) : cursor_(cursor), after_(after) {
    cursor_.SetReadAhead(during);
  }
  ~TReadAheadScope() { cursor_.SetReadAhead(after_); }
  TReadAheadScope(const TReadAheadScope&) = delete;
  TReadAheadScope& operator=(const TReadAheadScope&) = delete;

 private:
  TDataCursor& cursor_;
  int32_t after_;
};

}  // namespace

int TOstrelDataSet::GetNextRecords() {
  if (cursor_ == nullptr) return 0;
  // The scope puts read-ahead back to readAhead_ even when the fetch throws.
  const TReadAheadScope scope(*cursor_, BufferCount(), readAhead_);
  return TDataSet::GetNextRecords();
}

int TOstrelDataSet::GetPriorRecords() {
  if (cursor_ == nullptr) return 0;
  const TReadAheadScope scope(*cursor_, BufferCount(), readAhead_);
  return TDataSet::GetPriorRecords();
}

bool TOstrelDataSet::GetCurrentRecord(TRecordBuffer buffer) {
  // There is no current record to read when the dataset is empty or the active buffer is not a
  // fetched record, for example an inserted one.
  if (cursor_ == nullptr || IsEmpty() || GetBookmarkFlag(ActiveBuffer()) != bfCurrent) return false;
  UpdateCursorPos();
  return cursor_->GetCurRecord(buffer, false) == OSTREL_NONE;
}

void TOstrelDataSet::InternalFirst() {
  cursor_->SetToBegin();
}

void TOstrelDataSet::InternalLast() {
  // While inserting, the move to the end is the position of the append that
  // posts the new record: a remote cursor sends it with the append.
  if (State() == dsInsert) {
    cursor_->SetToEndForAppend();
  } else {
    cursor_->SetToEnd();
  }
}

void TOstrelDataSet::InternalGotoBookmark(const void* bookmark) {
  const auto* bytes = static_cast<const uint8_t*>(bookmark);
  // Exactly bookmarkSize_ bytes are taken from the pointer.
  cursor_->SetToBookmark(std::vector<uint8_t>(bytes, bytes + bookmarkSize_), false, false);
}

void TOstrelDataSet::InternalSetToRecord(TRecordBuffer buffer) {
  InternalGotoBookmark(buffer + bookmarkOffset_);
}

void TOstrelDataSet::InternalRefresh() {
  cursor_->RefreshCursor();
}

int TOstrelDataSet::GetRecordCount() {
  CheckActive();
  return cursor_ == nullptr ? 0 : cursor_->GetRecordCount();
}

int TOstrelDataSet::GetRecNo() {
  CheckActive();
  const uint8_t* buffer = State() == dsCalcFields ? CalcBuffer() : ActiveBuffer();
  // An empty browsing dataset has no record number, so 0 is answered.
  if (buffer == nullptr || (State() == dsBrowse && IsEmpty())) return 0;
  return RecInfoRecNo(buffer);
}

void TOstrelDataSet::SetRecNo(int value) {
  CheckBrowseMode();
  // Moving to the current number does nothing, so no scroll events fire.
  if (value == RecNo()) return;
  DoBeforeScroll();
  cursor_->SetToRecNo(value);
  CursorPosChanged();
  // Resync centres the new record among the buffers.
  Resync(TResyncMode{rmCenter});
  DoAfterScroll();
}

bool TOstrelDataSet::IsSequenced() {
  // Datasets navigating by bitmap, and result sets drawn from a source table, report no sequence
  // numbers.
  if (cursor_ == nullptr || cursor_->NavigateByBitmap()) return false;
  return !(cursor_->ResultSet() && cursor_->SourceTable());
}

// ---------------------------------------------------------------- bookmarks

bool TOstrelDataSet::BookmarkValid(const TBookmark& bookmark) {
  if (cursor_ == nullptr || bookmark.empty()) return false;
  // SetToBookmark moves the cursor, so the dataset's position is marked out of step first.
  CursorPosChanged();
  return cursor_->SetToBookmark(bookmark, false, false);
}

int TOstrelDataSet::CompareBookmarks(const TBookmark& a, const TBookmark& b) {
  // Empty bookmarks order after every non-empty one, and two empty ones are equal.
  if (a.empty() && b.empty()) return 0;
  if (b.empty()) return -1;
  if (a.empty()) return 1;
  if (cursor_ == nullptr) return 0;
  // Bookmarks shorter than bookmarkSize_ cannot go to the cursor; they are compared byte by byte
  // instead.
  if (a.size() < static_cast<size_t>(bookmarkSize_) || b.size() < static_cast<size_t>(bookmarkSize_)) {
    return a == b ? 0 : (a < b ? -1 : 1);
  }
  const int r = cursor_->CompareBookmarks(a.data(), b.data());
  // The cursor's answer 2 is taken as equal, like 0.
  if (r == 2 || r == 0) return 0;
  return r < 0 ? -1 : 1;
}

// ---------------------------------------------------------------- editing

void TOstrelDataSet::InitRecord(TRecordBuffer buffer) {
  TDataSet::InitRecord(buffer);
  // A new record has number -1 and the inserted flag until it is posted and read again.
  SetRecInfoRecNo(buffer, -1);
  SetBookmarkFlag(buffer, bfInserted);
}

void TOstrelDataSet::InternalInitRecord(TRecordBuffer buffer) {
  // The kept blob values belong to one edit or insert, so each new one starts empty.
  writtenBlobs_.clear();
  cursor_->InitRecord(buffer);
}

void TOstrelDataSet::InternalEdit() {
  writtenBlobs_.clear();
  uint8_t* buffer = ActiveBuffer();
  TCaught caught;
  try {
    // The record is read again with the second argument true, unlike in browsing reads; any
    // failure stops the edit.
    caught.Code = cursor_->GetCurRecord(buffer, true);
  } catch (...) {
    caught = CaughtNow();
  }
  if (caught.Code != OSTREL_NONE) {
    // Refused because the record changed since it was read: every control
    // bound to it shows the stored record from now on, so the refusal is
    // told once and the next attempt edits what the table holds.
    if (caught.Code == OSTREL_KEYORRECDELETED) ShowStoredRecord(*this);
    RaiseCaughtEngineError(caught, *cursor_);
    RaiseThroughCursor(caught.Code, caught.Message);
  }
  // The record's bytes before the edit are kept in oldRecord_ for old-value reads.
  std::memcpy(oldRecord_.data(), buffer, recordSize_);
}


void TOstrelDataSet::FreeChangedBlobs() {
  uint8_t* buffer = ActiveBuffer();
  if (buffer == nullptr) return;
  const std::vector<TFieldDesc>& descs = cursor_->FieldDescs();
  // Field numbers are 1-based, so descriptor n - 1 belongs to field n.
  for (uint16_t n = 1; n <= descs.size(); ++n) {
    const TFieldDesc& desc = descs[n - 1u];
    if (desc.Type() != fldBlob) continue;
    // An unsaved value is an open buffer whose handle the record holds; each
    // open counts, so free until the record holds its stored reference again.
    for (size_t guard = 0; guard <= kMaxOpenBlobs; ++guard) {
      int32_t reference;
      // The 4-byte blob reference sits one byte into the field's slot in the record.
      std::memcpy(&reference, buffer + desc.Offset() + 1, 4);
      if (cursor_->FindOpenBlob(reference) == nullptr) break;
      cursor_->RaiseIfError(cursor_->FreeBlob(n, buffer, false, false));
    }
  }
}

void TOstrelDataSet::InternalCancel() {
  writtenBlobs_.clear();
  // Only an edit has a cursor-side record to cancel; an insert has nothing there yet.
  if (State() == dsEdit) cursor_->CancelRecord();
  // A local cursor counts as the newest server.
  const int64_t version = cursor_->IsRemote() ? cursor_->GetServerVersion() : kOwnServerVersion;
  if (version >= kChangedBlobsOnlyVersion) {
    FreeChangedBlobs();
  } else {
    cursor_->FreeAllBlobs(true, false);
  }
}

void TOstrelDataSet::InternalPost() {
  TDataSet::InternalPost();
  // State is still dsEdit or dsInsert here; the final true arguments pass on to the cursor as
  // given.
  if (State() == dsEdit) {
    cursor_->ModifyRecord(ActiveBuffer(), true, true);
  } else {
    cursor_->AppendRecord(ActiveBuffer(), true);
  }
  // After a successful post the kept blob values are dropped; a throwing post leaves them.
  writtenBlobs_.clear();
}

void TOstrelDataSet::InternalAddRecord(const void* buffer, bool /*append*/) {
  // The append flag is ignored: every added record goes through AppendRecord.
  cursor_->AppendRecord(static_cast<uint8_t*>(const_cast<void*>(buffer)), true);
}

void TOstrelDataSet::InternalDelete() {
  cursor_->DeleteRecord(ActiveBuffer(), true);
}

void TOstrelDataSet::InternalHandleException() {
  HandleComponentException(std::current_exception());
}

void TOstrelDataSet::DoBeforeInsert() {
  // Remember the record the insert starts from: the buffers move before
  // OnNewRecord runs, and CopyOnAppend copies that record.
  insertOrigin_ = GetBookmark();
  TDataSet::DoBeforeInsert();
}

void TOstrelDataSet::DoOnNewRecord() {
  uint8_t* buffer = GetActiveRecordBuffer();
  // A copy is made only with CopyOnAppend set, an active buffer and a remembered origin; otherwise
  // the old-record copy is zeroed.
  if (copyOnAppend_ && buffer != nullptr && !insertOrigin_.empty()) {
    CursorPosChanged();
    // The cursor goes back to the origin record, which is why the position is marked out of step
    // first.
    cursor_->SetToBookmark(insertOrigin_, false, false);
    const uint16_t status = cursor_->CloneCurRecord(buffer);
    if (status != OSTREL_NONE) cursor_->RaiseIfError(status);
    // The copy also becomes the old values, so old-value reads during this insert see the copied
    // record.
    std::memcpy(oldRecord_.data(), buffer, recordSize_);
    // The copy's blobs are open buffers of this record: marked modified, the
    // end of the insert (post or cancel) releases them.
    for (int i = 0; i < FieldCount(); ++i) {
      auto* blob = dynamic_cast<TBlobField*>(Fields()[i]);
      if (blob == nullptr || blob->FieldNo() <= 0) continue;
      int32_t reference;
      const TFieldDesc& desc = cursor_->FieldDescs()[static_cast<size_t>(blob->FieldNo() - 1)];
      std::memcpy(&reference, buffer + desc.Offset() + 1, 4);
      if (cursor_->FindOpenBlob(reference) != nullptr) blob->SetModified(true);
    }
  } else if (!oldRecord_.empty()) {
    std::memset(oldRecord_.data(), 0, oldRecord_.size());
  }
  // The origin is cleared either way, so a later insert does not reuse it.
  insertOrigin_.clear();
  TDataSet::DoOnNewRecord();
}

void TOstrelDataSet::EditFresh() {
  // The refused edit reads the record again; a record another user deleted
  // leaves the cursor on a neighbour, which is not the record meant.
  const platform::data::TBookmark before = GetBookmark();
  std::exception_ptr changed;
  try {
    Edit();
    return;
  } catch (const EOstrelEngineError& e) {
    // Only the changed-record refusal made while browsing is retried; every other failure goes
    // straight out.
    if (e.ErrorCode != OSTREL_KEYORRECDELETED || State() != platform::data::dsBrowse) throw;
    changed = std::current_exception();
  }
  // When the dataset is empty or now on another record, the first refusal is raised again instead
  // of editing a neighbour.
  if (IsEmpty() || CompareBookmarks(before, GetBookmark()) != 0) std::rethrow_exception(changed);
  Edit();
}

void TOstrelDataSet::Post() {
  TDataSet::Post();
  // A key entry ends here: Post commits the key buffer and Cancel restores the saved one.
  if (State() == dsSetKey) EndKeyEdit(true);
}

void TOstrelDataSet::Cancel() {
  TDataSet::Cancel();
  if (State() == dsSetKey) EndKeyEdit(false);
}

TOstrelDataSet::TPendingRecord TOstrelDataSet::KeepPendingRecord(const std::string& keyFields) {
  TPendingRecord kept;
  const TDataSetState state = State();
  // Only an edit or insert has a pending record; otherwise the empty result is answered.
  if (state != dsEdit && state != dsInsert) return kept;
  {
    // While keeping_ is set, CreateBlobStream and GetBlobValue use writtenBlobs_; TEnd clears the
    // flag on every way out of the block.
    keeping_ = true;
    struct TEnd {
      bool& flag;
      ~TEnd() { flag = false; }
    } end{keeping_};
    try {
      // UpdateRecord takes the controls' pending text into the fields before their values are
      // read.
      UpdateRecord();
    } catch (...) {
      // A control whose text the field refuses keeps it; the others' values
      // taken so far are kept all the same.
    }
    for (int i = 0; i < FieldCount(); ++i) {
      TField* field = Fields()[i];
      if (field->FieldKind() != fkData || field->FieldNo() <= 0) continue;
      if (auto* blob = dynamic_cast<TBlobField*>(field)) {
        const auto written = writtenBlobs_.find(field->FieldNo());
        if (written != writtenBlobs_.end()) {
          // Memo values are kept as text, other blobs as bytes.
          const bool text = blob->DataType() == ftMemo || blob->DataType() == ftFmtMemo;
          kept.Values.emplace_back(field->FieldName(),
                                   text ? TVariant(written->second) : TVariant::FromBytes(written->second));
        } else if (blob->Modified()) {
          // A blob changed through the engine but not written in this keeping cannot be carried
          // over, so only its name is kept as lost.
          kept.Lost.push_back(field->FieldName());
        }
        continue;
      }
      const TVariant value = field->AsVariant();
      // An insert keeps every non-null value; an edit keeps only values that differ from the old
      // ones.
      if (state == dsInsert ? !value.IsNull() : !(value == field->OldValue())) {
        kept.Values.emplace_back(field->FieldName(), value);
      }
    }
    if (state == dsEdit) {
      std::vector<TVariant> key;
      std::vector<TField*> fields;
      GetFieldList(fields, keyFields);
      for (TField* field : fields) key.push_back(field->OldValue());
      kept.KeyFields = keyFields;
      // The key is located by the old values of the key fields: one field gives a plain value,
      // several give an array.
      kept.KeyValues = key.size() == 1 ? key.front() : TVariant::Array(std::move(key));
    }
  }
  // State is set only when something was kept; StorePendingRecord acts only on dsEdit or dsInsert.
  if (!kept.Values.empty() || !kept.Lost.empty()) kept.State = state;
  return kept;
}

void TOstrelDataSet::StorePendingRecord(const TPendingRecord& kept) {
  if (kept.State == dsEdit) {
    // The record is found again by its kept key; if it is gone the store fails before anything is
    // written.
    if (!Locate(kept.KeyFields, kept.KeyValues, {})) {
      DatabaseError("The record whose changes were kept is no longer in " + Name() + ".", this);
    }
    Edit();
  } else if (kept.State == dsInsert) {
    Append();
  } else {
    return;
  }
  try {
    for (const auto& [name, value] : kept.Values) FieldByName(name)->SetAsVariant(value);
    Post();
  } catch (...) {
    // On any failure the edit or insert is cancelled and the original failure is rethrown.
    try {
      if (State() == dsEdit || State() == dsInsert) Cancel();
    } catch (...) {
      // The failure that stopped the store is the one to tell.
    }
    throw;
  }
}

void TOstrelDataSet::SetStateFieldValue(TDataSetState state, TField* field, const TVariant& value) {
  // Old values are read-only; writes in that state raise naming the field.
  if (state == dsOldValue) DatabaseErrorFmt(SFieldCannotBeModified, {field->DisplayName()}, this);
  TDataSet::SetStateFieldValue(state, field, value);
}

void TOstrelDataSet::FlushCursorBuffers() {
  CheckActive();
  // The full buffer flush runs only on an exclusive cursor outside a transaction; the
  // operating-system flush always runs.
  if (cursor_->Exclusive() && !cursor_->InTransaction())
    cursor_->FlushBuffers(TFlushFlag::Force | TFlushFlag::DataHeader | TFlushFlag::IndexHeader |
                          TFlushFlag::BlobHeader);
  cursor_->FlushOSBuffers();
}

// ---------------------------------------------------------------- field data

bool TOstrelDataSet::GetFieldData(TField* field, void* buffer) {
  // Fields with a positive number are read from the cursor; others are calculated fields stored
  // after the record bytes.
  if (field->FieldNo() > 0) return GetFieldData(field->FieldNo(), buffer);
  // During a block read, calculated fields live in TempBuffer, where BlockReadNext computes them.
  uint8_t* record = State() == dsBlockRead ? TempBuffer() : GetActiveRecordBuffer();
  if (record == nullptr) return false;
  const uint8_t* calc = record + recordSize_ + field->Offset();
  // A calculated slot begins with a set byte: 0 means null, otherwise the value follows it.
  if (calc[0] == 0) return false;
  if (buffer != nullptr) std::memcpy(buffer, calc + 1, static_cast<size_t>(field->DataSize()));
  return true;
}

bool TOstrelDataSet::GetFieldData(int fieldNo, void* buffer) {
  const uint8_t* record = GetActiveRecordBuffer();
  if (record == nullptr || cursor_ == nullptr) return false;
  const std::vector<TFieldDesc>& descs = cursor_->FieldDescs();
  if (fieldNo <= 0 || static_cast<size_t>(fieldNo) > descs.size()) return false;
  bool isNull = true;
  // The cursor decodes the field from the record and reports null through isNull.
  cursor_->ReadFieldValue(descs[static_cast<size_t>(fieldNo - 1)], record, isNull, static_cast<uint8_t*>(buffer));
  return !isNull;
}

void TOstrelDataSet::SetFieldData(TField* field, const void* buffer) {
  const TDataSetState state = State();
  // Only states with a writable buffer accept data; all others raise SNotInEditMode.
  switch (state) {
    case dsEdit:
    case dsInsert:
    case dsSetKey:
    case dsCalcFields:
    case dsFilter:
    case dsNewValue:
    case dsInternalCalc:
      break;
    default:
      DatabaseError(SNotInEditMode, this);
  }
  // In key entry, only index fields may be set once the index has fields; calculated fields never.
  if (state == dsSetKey &&
      (field->FieldNo() < 0 || (indexFieldCount_ > 0 && !GetIsIndexField(field)))) {
    DatabaseErrorFmt(SFieldNotInIndex, {field->DisplayName()}, this);
  }
  if (state == dsFilter && filterBufferReadOnly_) DatabaseError(SNotInEditMode, this);
  uint8_t* record = GetActiveRecordBuffer();
  if (record == nullptr) DatabaseError(SNotInEditMode, this);
  if (field->FieldNo() < 1) {
    uint8_t* calc = record + recordSize_ + field->Offset();
    // Writing null clears only the set byte and leaves the old bytes behind it.
    calc[0] = buffer != nullptr ? 1 : 0;
    if (buffer != nullptr) std::memcpy(calc + 1, buffer, static_cast<size_t>(field->DataSize()));
  } else {
    // Calculated-field computation may set only calculated fields.
    if (state == dsCalcFields) DatabaseError(SNotInEditMode, this);
    // Read-only fields can still take key and filter values.
    if (field->ReadOnly() && state != dsSetKey && state != dsFilter) {
      DatabaseErrorFmt(SFieldCannotBeModified, {field->DisplayName()}, this);
    }
    // Validate runs before the value reaches the record, so a refused value leaves the record
    // unchanged.
    field->Validate(buffer);
    if (field->FieldKind() != fkInternalCalc) {
      const std::vector<TFieldDesc>& descs = cursor_->FieldDescs();
      if (static_cast<size_t>(field->FieldNo()) > descs.size()) DatabaseError(SFieldIndexError, this);
      cursor_->WriteFieldValue(descs[static_cast<size_t>(field->FieldNo() - 1)], record, false, false,
                               static_cast<const uint8_t*>(buffer));
    }
  }
  // Calculation, filter and new-value writes send no field-change notice.
  if (state != dsCalcFields && state != dsFilter && state != dsNewValue) DataEvent(deFieldChange, field);
}

bool TOstrelDataSet::GetIsIndexField(TField* field) {
  if (field->FieldNo() <= 0) return false;
  // At most kDataSetKeyFields index fields are checked, matching what ReadIndexInfo stores.
  for (int i = 0; i < indexFieldCount_ && i < kDataSetKeyFields; ++i) {
    if (keyFieldNumbers_[static_cast<size_t>(i)] == field->FieldNo()) return true;
  }
  return false;
}

// ---------------------------------------------------------------- blobs

namespace {

// A blob value written while a pending record is kept: it goes into the
// keeping alone (the engine may be out of reach) and marks the field
// changed. No field-change notice: the program's handlers of it could reach
// for the engine, and the record is only being kept, not shown.
class TKeptBlobStream : public TMemoryStream {
 public:
  TKeptBlobStream(TBlobField& field, std::map<int, std::string>& kept) : field_(field), kept_(kept) {}
  ~TKeptBlobStream() override {
    // The written bytes are stored in the keeping when the stream is destroyed, replacing any
    // earlier value for the field.
    kept_[field_.FieldNo()] = Bytes();
    field_.SetModified(true);
  }
  TKeptBlobStream(const TKeptBlobStream&) = delete;
  TKeptBlobStream& operator=(const TKeptBlobStream&) = delete;

 private:
  TBlobField& field_;
  std::map<int, std::string>& kept_;
};

}  // namespace

std::unique_ptr<TStream> TOstrelDataSet::CreateBlobStream(TField* field, TBlobStreamMode mode) {
  auto* blob = dynamic_cast<TBlobField*>(field);
  if (blob == nullptr) DatabaseErrorFmt(SNotBlobField, {field->DisplayName()}, this);
  // While keeping, writes go to memory and reads return the kept value if one exists; otherwise,
  // and for calculated fields, the engine stream is used.
  if (keeping_ && field->FieldNo() > 0) {
    if (mode == bmWrite) return std::make_unique<TKeptBlobStream>(*blob, writtenBlobs_);
    const auto kept = writtenBlobs_.find(field->FieldNo());
    if (kept != writtenBlobs_.end()) return std::make_unique<TMemoryStream>(kept->second);
  }
  return std::make_unique<TOstrelBlobStream>(blob, mode);
}

void TOstrelDataSet::CloseBlob(TField* field) {
  uint8_t* record = GetActiveRecordBuffer();
  if (cursor_ == nullptr || record == nullptr || field->FieldNo() <= 0) return;
  // A blob the record operation already wrote back and released answers
  // "invalid handle": nothing is left to free then.
  cursor_->FreeBlob(static_cast<uint16_t>(field->FieldNo()), record, false, false);
}

int TOstrelDataSet::GetBlobFieldData(int fieldNo, std::vector<uint8_t>& data) {
  const auto reserve = [](void* context, uint32_t n) -> uint8_t* {
    auto& bytes = *static_cast<std::vector<uint8_t>*>(context);
    // The vector grows by a quarter more than asked: a request for 100 bytes on a smaller vector
    // makes it 125. It never shrinks, so its size can exceed the returned byte count.
    if (bytes.size() < n) bytes.resize(size_t{n} + n / 4);
    return bytes.data();
  };
  // Failures are raised except during a block read, where the size returned is 0.
  return static_cast<int>(ReadWholeBlob(fieldNo, reserve, &data, State() != dsBlockRead));
}

std::string TOstrelDataSet::GetBlobValue(TField* field) {
  std::string value;
  if (field->FieldNo() <= 0) return value;
  if (keeping_) {
    // The controls read back what they put in; the engine may be gone.
    const auto kept = writtenBlobs_.find(field->FieldNo());
    // A kept value answers first; an engine read that fails while keeping gives an empty value
    // instead of an error.
    if (kept != writtenBlobs_.end()) return kept->second;
    try {
      return ReadBlobValue(*field);
    } catch (...) {
      return value;
    }
  }
  return ReadBlobValue(*field);
}

std::string TOstrelDataSet::ReadBlobValue(TField& field) {
  std::string value;
  const auto reserve = [](void* context, uint32_t n) -> uint8_t* {
    auto& text = *static_cast<std::string*>(context);
    // The string is sized exactly to the request, and resized again to the byte count actually
    // read.
    text.resize(n);
    return reinterpret_cast<uint8_t*>(text.data());
  };
  value.resize(ReadWholeBlob(field.FieldNo(), reserve, &value, true));
  return value;
}

uint32_t TOstrelDataSet::ReadWholeBlob(int fieldNo, TDataCursor::TBlobReserve reserve, void* context, bool report) {
  auto fieldName = [&]() -> std::string {
    TField* f = FieldByNumber(fieldNo);
    return f != nullptr ? f->FieldName() : std::to_string(fieldNo);
  };
  if (cursor_ == nullptr) return 0;
  const auto n = static_cast<uint16_t>(fieldNo);
  uint8_t* record = nullptr;
  uint32_t size = 0;
  uint16_t status = OSTREL_NONE;
  TCaught caught;
  for (int attempt = 0;; ++attempt) {
    // The active buffer is fetched on each pass, so a retry reads from the record just re-read.
    record = GetActiveRecordBuffer();
    if (record == nullptr) return 0;
    caught = TCaught{};
    try {
      status = cursor_->ReadBlobValue(n, record, false, reserve, context, size);
    } catch (...) {
      caught = CaughtNow();
      status = caught.Code;
    }
    // Only a changed-record refusal is retried, at most kBlobRereadAttempts times, each after
    // refreshing the cursor and re-reading the current record.
    if (status != OSTREL_KEYORRECDELETED || attempt >= kBlobRereadAttempts) break;
    cursor_->RefreshCursor();
    GetRecord(record, gmCurrent, true);
  }
  if (status != OSTREL_NONE) {
    if (report) {
      // A server's error is raised whole first; otherwise the cursor raises the status naming the
      // field.
      RaiseCaughtEngineError(caught, *cursor_, fieldName());
      cursor_->RaiseFieldError(status, fieldName());
    }
    return 0;
  }
  return size;
}

bool TOstrelDataSet::FieldChangeBlocked() const {
  // Field changes are blocked while the filter or old-value buffer is active.
  return State() == dsFilter || State() == dsOldValue;
}

// ---------------------------------------------------------------- block reads

void TOstrelDataSet::FreeBlock() {
  // Streams bound to block records detach before the block's memory goes.
  DetachStreamsOn(block_.data(), block_.size());
  block_ = {};
  blockCapacity_ = blockIndex_ = blockCount_ = 0;
  blockTotal_ = 0;
}

void TOstrelDataSet::SyncCursorToBlock() {
  if (cursor_ == nullptr || blockCount_ <= 0) return;
  // The cursor stands on the block's last record (or the crack after it);
  // step back to the record the dataset shows.
  int steps = blockCount_ - 1 - blockIndex_;
  if (cursor_->Eof()) ++steps;
  for (int i = 0; i < steps; ++i) cursor_->GetPriorRecord(nullptr);
}

void TOstrelDataSet::SetBlockReadSize(int value) {
  if (value == BlockReadSize()) return;
  const bool reading = State() == dsBlockRead;
  // A size below 1 ends block reading, after putting the cursor on the record shown.
  if (value < 1) {
    if (reading) {
      SyncCursorToBlock();
      CursorPosChanged();
    }
    TDataSet::SetBlockReadSize(value);
    FreeBlock();
    return;
  }
  // Block reading starts only on an open, non-Eof dataset with a single buffer; otherwise the call
  // does nothing.
  if (cursor_ == nullptr || Eof() || BufferCount() > 1) return;
  // The block starts at the record shown now: the block's when a block read
  // changes its size, else the active buffer's.
  if (reading) {
    SyncCursorToBlock();
    CursorPosChanged();
  } else {
    UpdateCursorPos();
  }
  FreeBlock();
  cursor_->GetPriorRecord(nullptr);
  int64_t bytes = static_cast<int64_t>(value) * recordSize_;
  // Example: 50 records of 200 bytes make 10000 bytes and a capacity of 50. INT_MAX records or
  // more than INT_MAX bytes use kLargestBlockBytes instead, and there is always room for at least
  // one record.
  if (value == INT_MAX || bytes > INT_MAX) bytes = kLargestBlockBytes;
  bytes = std::max<int64_t>(bytes, recordSize_);
  blockCapacity_ = static_cast<int>(bytes / std::max<int>(1, recordSize_));
  block_.assign(static_cast<size_t>(blockCapacity_) * recordSize_, 0);
  // With index and count both at capacity, BlockReadNext goes straight to reading the first block.
  blockIndex_ = blockCount_ = blockCapacity_;
  blockTotal_ = 0;
  TDataSet::SetBlockReadSize(value);
  BlockReadNext();
}

void TOstrelDataSet::BlockReadNext() {
  if (State() != dsBlockRead || block_.empty()) {
    TDataSet::BlockReadNext();
    return;
  }
  if (Eof()) return;
  // Within a block only the index moves; a block that came back short means the end was reached,
  // so it goes to Last.
  if (blockIndex_ < blockCount_ - 1) {
    ++blockIndex_;
  } else if (blockCount_ < blockCapacity_) {
    Last();
  } else {
    int32_t count = blockCapacity_;
    TCaught caught;
    try {
      caught.Code = cursor_->ReadRecordBlock(count, block_.data());
    } catch (...) {
      caught = CaughtNow();
      count = 0;
    }
    if (caught.Code != OSTREL_NONE && caught.Code != OSTREL_EOF) {
      RaiseCaughtEngineError(caught, *cursor_);
      RaiseThroughCursor(caught.Code, caught.Message);
    }
    // When the read returns no records, the last record is placed in the block so one stays shown.
    if (count == 0) {
      Last();
      // Keep showing the last record: the empty block holds none.
      count = cursor_->GetCurRecord(block_.data(), false) == OSTREL_NONE ? 1 : 0;
    }
    blockCount_ = count;
    blockTotal_ += count;
    blockIndex_ = 0;
  }
  // Calculated fields are computed on a copy in TempBuffer, where GetFieldData reads them during
  // block reads.
  if (CalcFieldsSize() > 0 && TempBuffer() != nullptr) {
    uint8_t* current = GetActiveRecordBuffer();
    if (current != nullptr) std::memcpy(TempBuffer(), current, recordSize_);
    GetCalcFields(TempBuffer());
  }
  DataEvent(deDataSetScroll);
}

// ---------------------------------------------------------------- index and key buffers

void TOstrelDataSet::ReadIndexInfo() {
  keyFieldNumbers_.fill(0);
  // Result sets and natural order have no index keys, so every key setting is reset.
  if (cursor_ == nullptr || cursor_->ResultSet() || cursor_->IsNaturalOrder()) {
    keySize_ = 0;
    indexFieldCount_ = 0;
    caseInsensitiveIndex_ = false;
    return;
  }
  const TIndexDesc desc = cursor_->GetIndexDesc(cursor_->CurrentIndexNo());
  keySize_ = desc.KeySize();
  // Index fields beyond kDataSetKeyFields are not recorded.
  indexFieldCount_ = std::min<int>(desc.FieldCount(), kDataSetKeyFields);
  caseInsensitiveIndex_ = desc.CaseInsensitive();
  for (int i = 0; i < indexFieldCount_; ++i) keyFieldNumbers_[static_cast<size_t>(i)] = desc.FieldNumber(i);
}

void TOstrelDataSet::SelectIndex(const std::string& indexName) {
  CancelKeyRange();
  UpdateCursorPos();
  // Index names are cut to 255 characters.
  cursor_->SetIndexName(indexName.substr(0, 255));
  keySize_ = 0;
  caseInsensitiveIndex_ = false;
  indexFieldCount_ = 0;
  const int buffers = BufferCount();
  // All buffers are freed and then allocated again at the new layout, since the bookmark size can
  // change with the index.
  SetBufferCount(0);
  recordSize_ = std::max<uint16_t>(cursor_->GetRecordSize(), cursor_->RecordSize());
  bookmarkSize_ = CursorBookmarkSize();
  ComputeBufferLayout();
  // Streams bound to the old-record copy detach before it is replaced.
  DetachStreamsOn(oldRecord_.data(), oldRecord_.size());
  oldRecord_.assign(static_cast<size_t>(bufferSize_), 0);
  try {
    SetBufferCount(std::max(1, buffers));
  } catch (...) {
    // If the buffers cannot be allocated again, the dataset is closed and the failure rethrown.
    SetState(dsInactive);
    CloseCursor();
    throw;
  }
  ReadIndexInfo();
}

TField* TOstrelDataSet::IndexField(int i) {
  // Index field positions are 0-based and must be below indexFieldCount_.
  if (i < 0 || i >= indexFieldCount_) DatabaseError(SIndexFieldOutOfRange, this);
  const uint16_t number = keyFieldNumbers_[static_cast<size_t>(i)];
  TField* field = FieldByNumber(number);
  if (field == nullptr) {
    std::string name = std::to_string(number);
    for (int d = 0; d < FieldDefs().Count(); ++d) {
      if (FieldDefs()[d].FieldNo == number) name = FieldDefs()[d].Name;
    }
    // A key field with no field object is named from its definition, or by its number if none
    // matches.
    DatabaseErrorFmt(SCannotAccessIndexField, {name}, this);
  }
  return field;
}

void TOstrelDataSet::AssignIndexField(int i, const TVariant& value) {
  IndexField(i)->SetValue(value);
}

TOstrelDataSet::TKeyBuffer& TOstrelDataSet::ClearKeyBuffer(TKeyBuffer& buffer) {
  buffer.Modified = false;
  buffer.Exclusive = false;
  buffer.FieldCount = 0;
  std::fill(buffer.Record.begin(), buffer.Record.end(), 0);
  return buffer;
}

void TOstrelDataSet::BeginKeyEdit(TKeyIndex i, bool clear) {
  CheckBrowseMode();
  currentKeyBuffer_ = &keyBuffers_[static_cast<size_t>(i)];
  // The chosen buffer is saved first, so EndKeyEdit(false) or a failing notice can put it back.
  keyBuffers_[kiSave] = *currentKeyBuffer_;
  if (clear) ClearKeyBuffer(*currentKeyBuffer_);
  SetState(dsSetKey);
  SetModified(currentKeyBuffer_->Modified);
  try {
    DataEvent(deDataSetChange);
  } catch (...) {
    // A control that failed to show the key (a memo read from a server that
    // forgot the session) ends the key entry before it began: the caller
    // never gets to end it, and a dataset left in it would end it on its
    // close, asking the controls (and the server) once more.
    *currentKeyBuffer_ = keyBuffers_[kiSave];
    SetState(dsBrowse);
    throw;
  }
}

void TOstrelDataSet::EndKeyEdit(bool commit) {
  DataEvent(deCheckBrowseMode);
  if (currentKeyBuffer_ != nullptr) {
    if (commit) {
      currentKeyBuffer_->Modified = Modified();
    } else {
      *currentKeyBuffer_ = keyBuffers_[kiSave];
    }
  }
  SetState(dsBrowse);
  DataEvent(deDataSetChange);
}

bool TOstrelDataSet::ApplyKeyRange() {
  TKeyBuffer& start = keyBuffers_[kiRangeStart];
  TKeyBuffer& end = keyBuffers_[kiRangeEnd];
  // A range equal to the one applied already is not sent again, and false is answered.
  if (start == keyBuffers_[kiCurRangeStart] && end == keyBuffers_[kiCurRangeEnd]) return false;
  // One buffer holds both keys: the start key at offset 0, the end key at offset keySize_.
  std::vector<uint8_t> keys(2 * static_cast<size_t>(std::max<uint16_t>(keySize_, kMaxKeySize)), 0);
  uint8_t* startKey = nullptr;
  uint8_t* endKey = nullptr;
  // A range end whose key was never set stays null, which leaves that end open.
  if (start.Modified) {
    startKey = keys.data();
    cursor_->BuildKey(start.Record.data(), startKey);
  }
  if (end.Modified) {
    endKey = keys.data() + keySize_;
    cursor_->BuildKey(end.Record.data(), endKey);
  }
  CursorPosChanged();
  cursor_->SetRange(true, startKey, static_cast<uint16_t>(start.FieldCount), endKey,
                    static_cast<uint16_t>(end.FieldCount));
  // The applied range is remembered for the next comparison and for CancelKeyRange.
  keyBuffers_[kiCurRangeStart] = start;
  keyBuffers_[kiCurRangeEnd] = end;
  FreeLookupCursor();
  return true;
}

bool TOstrelDataSet::CancelKeyRange() {
  // Without an applied range there is nothing to reset, and false is answered.
  if (!keyBuffers_[kiCurRangeStart].Modified && !keyBuffers_[kiCurRangeEnd].Modified) return false;
  CursorPosChanged();
  cursor_->ResetRange();
  ClearKeyBuffer(keyBuffers_[kiCurRangeStart]);
  ClearKeyBuffer(keyBuffers_[kiCurRangeEnd]);
  FreeLookupCursor();
  return true;
}

void TOstrelDataSet::SetMasterRange(const std::vector<TField*>& masterFields) {
  TKeyBuffer* saved = currentKeyBuffer_;
  TKeyBuffer& start = keyBuffers_[kiRangeStart];
  // The master values are written in a temporary key state into the range-start buffer; the buffer
  // and state are restored on both paths.
  const TDataSetState old = SetTempState(dsSetKey);
  try {
    currentKeyBuffer_ = &ClearKeyBuffer(start);
    start.Modified = true;
    for (size_t i = 0; i < masterFields.size(); ++i) {
      // The master field at position i fills index field i, so the master fields must follow the
      // index order.
      IndexField(static_cast<int>(i))->SetValue(masterFields[i]->Value());
    }
    start.FieldCount = static_cast<int32_t>(masterFields.size());
  } catch (...) {
    currentKeyBuffer_ = saved;
    RestoreState(old);
    throw;
  }
  currentKeyBuffer_ = saved;
  RestoreState(old);
  // The end equals the start, so the range covers only records matching the master values.
  keyBuffers_[kiRangeEnd] = start;
}

bool TOstrelDataSet::IndexMatchesFields(const std::vector<TField*>& fields, bool caseInsensitive) {
  for (TField* f : fields) {
    // String fields need the index's case sensitivity to match the one asked for.
    if ((f->DataType() == ftString || f->DataType() == ftFixedChar) && caseInsensitive != caseInsensitiveIndex_) {
      return false;
    }
  }
  // The fields must form a leading part of the index, in the index's order.
  if (static_cast<int>(fields.size()) > indexFieldCount_) return false;
  for (size_t i = 0; i < fields.size(); ++i) {
    if (fields[i]->FieldNo() != keyFieldNumbers_[i]) return false;
  }
  return true;
}

}  // namespace ostrel
