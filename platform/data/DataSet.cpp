/*
 * Keeps a sliding window of record buffers over a cursor reached through GetRecord and the
 * Internal* methods. buffers_ holds bufferCount_ + 1 buffers. The first recordCount_ are filled,
 * and the one at index recordCount_ is a spare into which the next fetch reads. activeRecord_ is
 * the buffer shown to users, and currentRecord_ is the one the cursor sits on (-1 when unknown).
 * Navigation refills the window by rotating buffers with MoveBuffer. State changes go through
 * SetState, and DataEvent forwards events to attached data sources unless DisableControls is in
 * effect.
 */
#include "platform/data/DataSet.h"

#include <algorithm>
#include <cstring>

#include "platform/data/DataSource.h"
#include "platform/data/DbConsts.h"
#include "platform/data/DbUtils.h"
#include "platform/data/Fields.h"

namespace platform::data {

static bool IsEditMode(TDataSetState s) {
  return s == dsEdit || s == dsInsert || s == dsSetKey;
}

TDataSet::TDataSet(TComponent* owner) : TComponent(owner), fields_(this), fieldDefs_(this) {}

TDataSet::~TDataSet() {
  // The loop ends only if SetDataSet(nullptr) takes the source out of dataSources_. csDestroying
  // makes RemoveDataSource skip resizing the buffers meanwhile.
  Destroying();
  while (!dataSources_.empty()) dataSources_.back()->SetDataSet(nullptr);
  // Free every field (default or persistent); each leaves the list as it goes.
  while (fields_.Count() > 0) {
    // Each field is taken out of the list before delete, so the loop always advances.
    TField* f = fields_.list_.back();
    fields_.Remove(f);
    f->dataSet_ = nullptr;
    delete f;
  }
}

void TDataSet::CloseForDestruction() {
  // Marking destruction first makes SetActive(false) skip the BeforeClose and AfterClose events.
  Destroying();
  try {
    SetActive(false);
  } catch (...) {
    // Nothing may leave a destructor; the cursor is gone either way.
  }
}

// ---------------------------------------------------------------- state

bool TDataSet::IsEmpty() const {
  // In dsInsert the dataset counts as non-empty even when activeRecord_ has reached recordCount_.
  return activeRecord_ >= recordCount_ && state_ != dsInsert;
}

void TDataSet::CheckActive() const {
  if (state_ == dsInactive) DatabaseError(SDataSetClosed, this);
}

void TDataSet::CheckInactive() const {
  // dsOpening counts as inactive, so setup done during an open passes this check.
  if (state_ != dsInactive && state_ != dsOpening) DatabaseError(SDataSetOpen, this);
}

void TDataSet::SetState(TDataSetState value) {
  if (state_ != value) {
    state_ = value;
    modified_ = false;
    DataEvent(deUpdateState);
  }
}

// Borrows a state without SetState: modified_ is kept and no deUpdateState is sent. Raising
// disableCount_ also stops DataEvent forwarding, so it must be paired with RestoreState given the
// returned state.
TDataSetState TDataSet::SetTempState(TDataSetState value) {
  TDataSetState old = state_;
  state_ = value;
  ++disableCount_;
  return old;
}

void TDataSet::RestoreState(TDataSetState value) {
  state_ = value;
  --disableCount_;
}

void TDataSet::CheckCanModify() {
  if (!CanModify()) DatabaseError(SDataSetReadOnly, this);
}

void TDataSet::CheckBrowseMode() {
  CheckActive();
  // Sources may push pending control edits into fields first. An edit is then posted only if
  // something was modified, otherwise cancelled; dsSetKey is always posted.
  DataEvent(deCheckBrowseMode);
  switch (state_) {
    case dsEdit:
    case dsInsert:
      UpdateRecord();
      if (modified_) {
        Post();
      } else {
        Cancel();
      }
      break;
    case dsSetKey:
      Post();
      break;
    default:
      break;
  }
}

// Runs the operation after repositioning the cursor, and retries on EDatabaseError depending on
// the handler's action. daFail, the default when no handler is set, rethrows the original
// exception. Any other action loops again, and daAbort calls Abort first.
void TDataSet::CheckOperation(const std::function<void()>& operation, const TDataSetErrorEvent& errorEvent) {
  for (;;) {
    try {
      UpdateCursorPos();
      operation();
      return;
    } catch (EDatabaseError& e) {
      TDataAction action = daFail;
      if (errorEvent) errorEvent(this, e, action);
      if (action == daFail) throw;
      if (action == daAbort) Abort();
      // daRetry: run it again.
    }
  }
}

// ---------------------------------------------------------------- open/close

void TDataSet::SetActive(bool value) {
  // While loading, the requested state is only remembered; Loaded opens the dataset afterwards.
  if (HasState(csReading) || HasState(csLoading)) {
    streamedActive_ = value;
    return;
  }
  if (Active() == value) return;
  if (value) {
    DoBeforeOpen();
    try {
      OpenCursor(false);
    } catch (...) {
      // If the open failed after leaving dsOpening, OpenCursorComplete runs with
      // internalOpenComplete_ false, which takes its close path. Its own errors are swallowed so
      // the original exception propagates.
      if (state_ != dsOpening) {
        internalOpenComplete_ = false;
        try {
          OpenCursorComplete();
        } catch (...) {
        }
      }
      throw;
    }
    // In dsOpening, OpenCursor does nothing and completion is not run here.
    if (state_ != dsOpening) OpenCursorComplete();
  } else {
    if (!HasState(csDestroying)) DoBeforeClose();
    // The state becomes inactive before the cursor closes, so sources see the dataset as closed
    // while buffers are freed.
    SetState(dsInactive);
    CloseCursor();
    if (!HasState(csDestroying)) DoAfterClose();
  }
}

void TDataSet::Loaded() {
  TComponent::Loaded();
  if (streamedActive_) {
    streamedActive_ = false;
    SetActive(true);
  }
}

void TDataSet::OpenCursor(bool infoQuery) {
  if (infoQuery) {
    InternalInitFieldDefs();
  } else if (state_ != dsOpening) {
    DoInternalOpen();
  }
}

void TDataSet::DoInternalOpen() {
  // Recorded before InternalOpen: true only when no fields existed yet.
  defaultFields_ = fields_.Count() == 0;
  InternalOpen();
  internalOpenComplete_ = true;
  // Sizing the window reads the first records, because SetBufferCount fills a larger window when
  // the cursor is open.
  UpdateBufferCount();
  bof_ = true;
}

void TDataSet::OpenCursorComplete() {
  if (internalOpenComplete_) {
    SetState(dsBrowse);
    DoAfterOpen();
    if (!IsEmpty()) DoAfterScroll();
  } else {
    SetState(dsInactive);
    CloseCursor();
  }
}

void TDataSet::CloseCursor() {
  blockReadSize_ = 0;
  internalOpenComplete_ = false;
  FreeFieldBuffers();
  ClearBuffers();
  SetBufferCount(0);
  if (IsCursorOpen()) InternalClose();
}

void TDataSet::InitFieldDefs() {
  // Without an open cursor, an information-only open reads the definitions and is closed again,
  // also on failure.
  if (IsCursorOpen()) {
    InternalInitFieldDefs();
  } else {
    try {
      OpenCursor(true);
    } catch (...) {
      CloseCursor();
      throw;
    }
    CloseCursor();
  }
}

void TDataSet::CreateFields() {
  for (int i = 0; i < fieldDefs_.Count(); ++i) {
    const TFieldDef& def = fieldDefs_[i];
    // Unknown and hidden definitions are skipped, and so are names that already have a field, such
    // as persistent ones.
    if (def.DataType == ftUnknown || def.Attributes.Contains(faHiddenCol)) continue;
    if (fields_.FindField(def.Name) != nullptr) continue;
    def.CreateField(this, this);
  }
}

void TDataSet::DestroyFields() {
  // Default fields belong to the dataset; persistent fields stay.
  std::vector<TField*> own;
  for (TField* f : fields_.list_) {
    // Fields owned by the dataset are the default ones; fields with other owners are left alone.
    if (f->Owner() == this) own.push_back(f);
  }
  for (TField* f : own) {
    fields_.Remove(f);
    f->dataSet_ = nullptr;
    delete f;
  }
}

void TDataSet::BindFields(bool binding) {
  calcFieldsSize_ = 0;
  for (TField* f : fields_.list_) {
    if (!binding) {
      // Unbinding clears field numbers only for data and internal-calc fields; calculated and
      // lookup fields keep -1.
      if (f->fieldKind_ == fkData || f->fieldKind_ == fkInternalCalc) f->fieldNo_ = 0;
      continue;
    }
    if (f->fieldKind_ == fkCalculated || f->fieldKind_ == fkLookup) {
      // Calculated and lookup fields take space in the calculated area: DataSize bytes plus one
      // extra byte each. Example: sizes 4 and 8 give offsets 0 and 5, and calcFieldsSize_ becomes
      // 14.
      f->fieldNo_ = -1;
      f->offset_ = calcFieldsSize_;
      calcFieldsSize_ += f->DataSize() + 1;
      if (f->fieldKind_ == fkLookup && (f->lookupDataSet_ == nullptr || f->keyFields_.empty() ||
                                        f->lookupKeyFields_.empty() || f->lookupResultField_.empty())) {
        DatabaseErrorFmt(SLookupInfoError, {f->DisplayName()}, this);
      }
      continue;
    }
    TFieldDef* def = fieldDefs_.FindDef(f->FieldName());
    if (def == nullptr) DatabaseErrorFmt(SFieldNotFound, {f->DisplayName()}, this);
    // A field may bind to a definition of a related type, for example a string field to a
    // fixed-char, wide-string or GUID column, or an integer field to an auto-increment column. Any
    // other pairing raises a type mismatch.
    bool compatible =
        def->DataType == f->DataType() ||
        (f->DataType() == ftString &&
         (def->DataType == ftFixedChar || def->DataType == ftWideString || def->DataType == ftGuid)) ||
        (f->DataType() == ftFixedChar && def->DataType == ftString) ||
        (f->IsBlob() && IsBlobFieldType(def->DataType)) ||
        (f->DataType() == ftInteger && def->DataType == ftAutoInc) ||
        (f->DataType() == ftFloat && def->DataType == ftCurrency) ||
        (f->DataType() == ftCurrency && def->DataType == ftFloat);
    if (!compatible) {
      DatabaseErrorFmt(SFieldTypeMismatch,
                       {f->DisplayName(), std::string(FieldTypeName(f->DataType())),
                        std::string(FieldTypeName(def->DataType))},
                       this);
    }
    f->fieldNo_ = def->FieldNo;
    // A definition marked InternalCalcField turns the field into fkInternalCalc.
    if (def->InternalCalcField) f->fieldKind_ = fkInternalCalc;
  }
}

// ---------------------------------------------------------------- buffers

void TDataSet::SetBufferCount(int value) {
  // This is a no-op only when both the count and the buffer list match. The list holds value + 1
  // buffers (the spare), or none for 0.
  if (value == bufferCount_ && static_cast<int>(buffers_.size()) == (value > 0 ? value + 1 : 0)) return;
  if (value < bufferCount_ && recordCount_ > 0) {
    // Drop records from the front so the active one stays in the window.
    int delta = std::max(0, activeRecord_ - (value - 1));
    for (TDataSource* ds : dataSources_) {
      for (TDataLink* link : ds->links_) {
        if (link->active_ && link->firstRecord_ < delta) delta = link->firstRecord_;
      }
    }
    delta = std::max(0, std::min(delta, activeRecord_));
    // Each call rotates the front buffer to just past the filled records, dropping the oldest
    // record out of the window.
    for (int i = 0; i < delta; ++i) MoveBuffer(0, recordCount_);
    activeRecord_ -= delta;
    if (currentRecord_ != -1) currentRecord_ -= delta;
    for (TDataSource* ds : dataSources_) {
      for (TDataLink* link : ds->links_) link->firstRecord_ = std::max(0, link->firstRecord_ - delta);
    }
    if (recordCount_ > value) recordCount_ = value;
    if (activeRecord_ >= recordCount_) activeRecord_ = std::max(0, recordCount_ - 1);
    if (currentRecord_ >= recordCount_) currentRecord_ = -1;
  }
  size_t wanted = value > 0 ? static_cast<size_t>(value) + 1 : 0;
  while (buffers_.size() > wanted) {
    TRecordBuffer b = buffers_.back();
    buffers_.pop_back();
    FreeRecordBuffer(b);
  }
  while (buffers_.size() < wanted) buffers_.push_back(AllocRecordBuffer());
  int old = bufferCount_;
  bufferCount_ = value;
  if (value == 0) {
    recordCount_ = 0;
    activeRecord_ = 0;
    currentRecord_ = -1;
  } else if (value > old && IsCursorOpen()) {
    // Fill the larger window: on opening this reads the first records.
    int before = recordCount_;
    GetNextRecords();
    // When reading forward left the window short, it is filled from before the first record.
    if (recordCount_ > 0 && recordCount_ < bufferCount_) GetPriorRecords();
    if (recordCount_ != before && Active()) DataEvent(deDataSetChange);
  }
}

void TDataSet::UpdateBufferCount() {
  if (!IsCursorOpen()) return;
  // The window is as large as the largest buffer count of any link on any source, and at least 1.
  int wanted = 1;
  for (TDataSource* ds : dataSources_) {
    for (TDataLink* link : ds->links_) wanted = std::max(wanted, link->bufferCount_);
  }
  SetBufferCount(wanted);
}

void TDataSet::SetActiveRecord(int index) {
  // Out-of-range indexes are ignored. With no records only index 0 is accepted.
  if (index >= 0 && index < std::max(1, recordCount_)) activeRecord_ = index;
}

void TDataSet::ClearBuffers() {
  recordCount_ = 0;
  activeRecord_ = 0;
  currentRecord_ = -1;
  bof_ = true;
  eof_ = true;
}

void TDataSet::ActivateBuffers() {
  recordCount_ = 1;
  activeRecord_ = 0;
  currentRecord_ = 0;
  bof_ = false;
  eof_ = false;
}

void TDataSet::MoveBuffer(int curIndex, int newIndex) {
  // The pointer is removed and reinserted, so the buffers between the two indexes shift by one
  // place.
  if (curIndex == newIndex) return;
  TRecordBuffer b = buffers_[static_cast<size_t>(curIndex)];
  buffers_.erase(buffers_.begin() + curIndex);
  buffers_.insert(buffers_.begin() + newIndex, b);
}

void TDataSet::SetCurrentRecord(int index) {
  if (currentRecord_ == index) return;
  TRecordBuffer b = buffers_[static_cast<size_t>(index)];
  // The cursor is moved according to the buffer's bookmark flag: to the record itself, to the
  // start or to the end. Other flags leave the cursor where it is, yet currentRecord_ still
  // records the index.
  switch (GetBookmarkFlag(b)) {
    case bfCurrent:
      InternalSetToRecord(b);
      break;
    case bfBOF:
      InternalFirst();
      break;
    case bfEOF:
      InternalLast();
      break;
    default:
      break;
  }
  currentRecord_ = index;
}

void TDataSet::UpdateCursorPos() {
  if (recordCount_ > 0) SetCurrentRecord(activeRecord_);
}

bool TDataSet::GetNextRecord() {
  TGetMode mode = gmNext;
  if (recordCount_ > 0) {
    SetCurrentRecord(recordCount_ - 1);
    // When the last buffer is the active insert buffer and its flag reads bfCurrent, the record
    // under it is read with gmCurrent instead of moving past it.
    if (state_ == dsInsert && currentRecord_ == activeRecord_ &&
        GetBookmarkFlag(ActiveBuffer()) == bfCurrent) {
      mode = gmCurrent;
    }
  }
  // The read goes into the spare buffer at index recordCount_.
  bool ok = GetRecord(buffers_[static_cast<size_t>(recordCount_)], mode, true) == grOK;
  if (ok) {
    if (recordCount_ == 0) {
      ActivateBuffers();
    } else if (recordCount_ < bufferCount_) {
      ++recordCount_;
    } else {
      // When the window is full, the front buffer rotates to the end and becomes the spare.
      // Example with 3 buffers: [A,B,C,S] reads into S and becomes [B,C,S,A].
      MoveBuffer(0, recordCount_);
    }
    currentRecord_ = recordCount_ - 1;
  } else {
    CursorPosChanged();
  }
  return ok;
}

bool TDataSet::GetPriorRecord() {
  if (recordCount_ > 0) SetCurrentRecord(0);
  bool ok = GetRecord(buffers_[static_cast<size_t>(recordCount_)], gmPrior, true) == grOK;
  if (ok) {
    if (recordCount_ == 0) {
      ActivateBuffers();
    } else {
      // The spare moves to the front. When the window is full, the last record drops into the
      // spare slot and activeRecord_ stays put. When the window grows, activeRecord_ moves down
      // one so it still names the same record.
      MoveBuffer(recordCount_, 0);
      if (recordCount_ < bufferCount_) {
        ++recordCount_;
        ++activeRecord_;
      }
    }
    currentRecord_ = 0;
  } else {
    CursorPosChanged();
  }
  return ok;
}

int TDataSet::GetNextRecords() {
  int n = 0;
  while (recordCount_ < bufferCount_ && GetNextRecord()) ++n;
  return n;
}

int TDataSet::GetPriorRecords() {
  int n = 0;
  while (recordCount_ < bufferCount_ && GetPriorRecord()) ++n;
  return n;
}

// ---------------------------------------------------------------- navigation

void TDataSet::First() {
  CheckBrowseMode();
  DoBeforeScroll();
  // Buffers are cleared before reading. bof_ is set only afterwards, because filling the first
  // buffer resets it. The change event is sent even when reading fails.
  ClearBuffers();
  try {
    InternalFirst();
    GetNextRecord();
    GetNextRecords();
  } catch (...) {
    bof_ = true;
    DataEvent(deDataSetChange);
    throw;
  }
  bof_ = true;
  DataEvent(deDataSetChange);
  DoAfterScroll();
}

void TDataSet::Last() {
  CheckBrowseMode();
  DoBeforeScroll();
  ClearBuffers();
  try {
    InternalLast();
    GetPriorRecord();
    GetPriorRecords();
  } catch (...) {
    eof_ = true;
    DataEvent(deDataSetChange);
    throw;
  }
  eof_ = true;
  DataEvent(deDataSetChange);
  DoAfterScroll();
}

void TDataSet::Next() {
  if (blockReadSize_ > 0) {
    BlockReadNext();
  } else {
    MoveBy(1);
  }
}

void TDataSet::Prior() {
  MoveBy(-1);
}

int TDataSet::MoveBy(int distance) {
  CheckBrowseMode();
  int result = 0;
  DoBeforeScroll();
  // Nothing moves when the dataset is already at the end in the requested direction; result stays
  // 0.
  if ((distance > 0 && !eof_) || (distance < 0 && !bof_)) {
    bof_ = false;
    eof_ = false;
    int oldRecordCount = recordCount_;
    int scroll = 0;
    // A changed record count sends deDataSetChange. Otherwise deDataSetScroll carries how many
    // places the window shifted, negative when moving forward.
    auto finish = [&] {
      if (recordCount_ != oldRecordCount) {
        DataEvent(deDataSetChange);
      } else {
        DataEvent(deDataSetScroll, nullptr, scroll);
      }
    };
    try {
      while (distance > 0) {
        if (activeRecord_ < recordCount_ - 1) {
          ++activeRecord_;
        } else {
          // With a full window the new record scrolls in and the active index stays on the last
          // slot. A window that grew instead makes the newest record active.
          bool full = recordCount_ >= bufferCount_;
          if (GetNextRecord()) {
            if (full) {
              --scroll;
            } else {
              activeRecord_ = recordCount_ - 1;
            }
          } else {
            eof_ = true;
            break;
          }
        }
        --distance;
        ++result;
      }
      while (distance < 0) {
        if (activeRecord_ > 0) {
          --activeRecord_;
        } else {
          bool full = recordCount_ >= bufferCount_;
          if (GetPriorRecord()) {
            if (full) {
              ++scroll;
            } else {
              activeRecord_ = 0;
            }
          } else {
            bof_ = true;
            break;
          }
        }
        ++distance;
        --result;
      }
    } catch (...) {
      finish();
      throw;
    }
    finish();
    DoAfterScroll();
  }
  return result;
}

void TDataSet::Resync(TResyncMode mode) {
  // The spare buffer is the probe. rmExact demands the current record and raises if it is gone.
  // Otherwise the current, next or prior record is tried in turn, and when none exists the window
  // is emptied.
  TRecordBuffer spare = buffers_[static_cast<size_t>(recordCount_)];
  if (mode.Contains(rmExact)) {
    CursorPosChanged();
    if (GetRecord(spare, gmCurrent, true) != grOK) DatabaseError(SRecordNotFound, this);
  } else if (GetRecord(spare, gmCurrent, false) != grOK && GetRecord(spare, gmNext, false) != grOK &&
             GetRecord(spare, gmPrior, false) != grOK) {
    ClearBuffers();
    DataEvent(deDataSetChange);
    return;
  }
  // The number of records to keep above the active one is half the window under rmCenter,
  // otherwise the active record's present offset. Example: 11 buffers with rmCenter gives 5.
  int count = mode.Contains(rmCenter) ? (bufferCount_ - 1) / 2 : activeRecord_;
  // The probe becomes the only record. Earlier records then fill above it, later ones below, and
  // earlier ones again if the window is still short.
  MoveBuffer(recordCount_, 0);
  ActivateBuffers();
  try {
    while (count > 0 && GetPriorRecord()) --count;
    GetNextRecords();
    GetPriorRecords();
  } catch (...) {
    DataEvent(deDataSetChange);
    throw;
  }
  DataEvent(deDataSetChange);
}

void TDataSet::Refresh() {
  CheckBrowseMode();
  DoBeforeRefresh();
  UpdateCursorPos();
  InternalRefresh();
  Resync(TResyncMode{});
  DoAfterRefresh();
}

// ---------------------------------------------------------------- editing

void TDataSet::Edit() {
  if (state_ == dsEdit || state_ == dsInsert) return;
  // Editing an empty dataset starts an insert instead.
  if (recordCount_ == 0) {
    Insert();
    return;
  }
  CheckBrowseMode();
  CheckCanModify();
  DoBeforeEdit();
  CheckOperation([this] { InternalEdit(); }, onEditError_);
  GetCalcFields(ActiveBuffer());
  SetState(dsEdit);
  DataEvent(deRecordChange);
  DoAfterEdit();
}

void TDataSet::BeginInsertAppend() {
  CheckBrowseMode();
  CheckCanModify();
  DoBeforeInsert();
  DoBeforeScroll();
}

void TDataSet::EndInsertAppend() {
  SetState(dsInsert);
  try {
    DoOnNewRecord();
  } catch (...) {
    // When the new-record event fails, the insert is abandoned: field buffers are freed, the state
    // returns to browse and the window is reread.
    UpdateCursorPos();
    FreeFieldBuffers();
    SetState(dsBrowse);
    Resync(TResyncMode{});
    throw;
  }
  modified_ = false;
  DataEvent(deDataSetChange);
  DoAfterInsert();
  DoAfterScroll();
}

void TDataSet::Insert() {
  BeginInsertAppend();
  TBookmark oldCurrent = GetBookmark();
  // The spare is moved to the active position and later records shift down. Example: [A,B,C,S]
  // with active 1 becomes [A,S,B,C]; in a full window C becomes the spare.
  MoveBuffer(recordCount_, activeRecord_);
  TRecordBuffer buffer = ActiveBuffer();
  InitRecord(buffer);
  if (recordCount_ == 0) {
    SetBookmarkFlag(buffer, bfBOF);
  } else if (!oldCurrent.empty()) {
    // The new buffer carries the bookmark of the record it was inserted before.
    SetBookmarkData(buffer, oldCurrent.data());
  }
  if (recordCount_ < bufferCount_) ++recordCount_;
  InternalInsert();
  EndInsertAppend();
}

void TDataSet::Append() {
  BeginInsertAppend();
  // The window is rebuilt with the new buffer alone, flagged EOF. GetPriorRecords then fills
  // earlier records above it.
  ClearBuffers();
  TRecordBuffer buffer = buffers_[0];
  InitRecord(buffer);
  SetBookmarkFlag(buffer, bfEOF);
  recordCount_ = 1;
  bof_ = false;
  GetPriorRecords();
  InternalInsert();
  EndInsertAppend();
}

void TDataSet::InitRecord(TRecordBuffer buffer) {
  InternalInitRecord(buffer);
  ClearCalcFields(buffer);
  SetBookmarkFlag(buffer, bfInserted);
}

void TDataSet::UpdateRecord() {
  if (!IsEditMode(state_)) DatabaseError(SNotEditing, this);
  DataEvent(deUpdateRecord);
}

void TDataSet::Post() {
  UpdateRecord();
  // dsSetKey passes only through UpdateRecord; nothing is posted for it.
  if (state_ == dsEdit || state_ == dsInsert) {
    DataEvent(deCheckBrowseMode);
    DoBeforePost();
    CheckOperation([this] { InternalPost(); }, onPostError_);
    FreeFieldBuffers();
    SetState(dsBrowse);
    Resync(TResyncMode{});
    DoAfterPost();
  }
}

void TDataSet::InternalPost() {
  for (TField* f : fields_.list_) {
    // The first required, writable data field that is null takes focus and raises the error, which
    // stops the post.
    if (f->Required() && !f->ReadOnly() && f->FieldKind() == fkData && f->IsNull()) {
      f->FocusControl();
      DatabaseErrorFmt(SFieldRequired, {f->DisplayName()});
    }
  }
}

void TDataSet::Cancel() {
  if (state_ != dsEdit && state_ != dsInsert) return;
  DataEvent(deCheckBrowseMode);
  DoBeforeCancel();
  // Only a cancelled insert sends scroll events, because an insert had shifted the window.
  bool scrollEvents = state_ == dsInsert;
  if (scrollEvents) DoBeforeScroll();
  UpdateCursorPos();
  InternalCancel();
  FreeFieldBuffers();
  SetState(dsBrowse);
  Resync(TResyncMode{});
  DoAfterCancel();
  if (scrollEvents) DoAfterScroll();
}

void TDataSet::Delete() {
  CheckActive();
  // Deleting while inserting or setting a key cancels that instead of deleting a record.
  if (state_ == dsInsert || state_ == dsSetKey) {
    Cancel();
    return;
  }
  if (recordCount_ == 0) DatabaseError(SDataSetEmpty, this);
  DataEvent(deCheckBrowseMode);
  DoBeforeDelete();
  DoBeforeScroll();
  CheckOperation([this] { InternalDelete(); }, onDeleteError_);
  FreeFieldBuffers();
  SetState(dsBrowse);
  Resync(TResyncMode{});
  DoAfterDelete();
  DoAfterScroll();
}

void TDataSet::FreeFieldBuffers() {
  for (TField* f : fields_.list_) f->FreeBuffers();
}

void TDataSet::SetFields(const std::vector<TVariant>& values) {
  if (state_ != dsEdit && state_ != dsInsert) Edit();
  // Values beyond the field count are ignored, and an empty variant leaves its field unchanged.
  int n = std::min(static_cast<int>(values.size()), fields_.Count());
  for (int i = 0; i < n; ++i) {
    if (!values[static_cast<size_t>(i)].IsEmpty()) fields_[i]->SetValue(values[static_cast<size_t>(i)]);
  }
}

void TDataSet::InsertRecord(const std::vector<TVariant>& values) {
  Insert();
  SetFields(values);
  Post();
}

void TDataSet::AppendRecord(const std::vector<TVariant>& values) {
  Append();
  SetFields(values);
  Post();
}

void TDataSet::ClearFields() {
  if (state_ != dsEdit && state_ != dsInsert) DatabaseError(SNotEditing, this);
  DataEvent(deCheckBrowseMode);
  for (TField* f : fields_.list_) {
    if (f->FieldKind() == fkData && !f->ReadOnly()) f->Clear();
  }
  DataEvent(deRecordChange);
}

// ---------------------------------------------------------------- bookmarks

bool TDataSet::BookmarkAvailable() const {
  return (state_ == dsBrowse || state_ == dsEdit || state_ == dsInsert) && !IsEmpty() &&
         const_cast<TDataSet*>(this)->GetBookmarkFlag(ActiveBuffer()) == bfCurrent;
}

TBookmark TDataSet::GetBookmark() const {
  if (!BookmarkAvailable() || BookmarkSize() <= 0) return {};
  TBookmark b(static_cast<size_t>(BookmarkSize()));
  const_cast<TDataSet*>(this)->GetBookmarkData(ActiveBuffer(), b.data());
  return b;
}

void TDataSet::GotoBookmark(const TBookmark& bookmark) {
  if (bookmark.empty()) return;
  CheckBrowseMode();
  DoBeforeScroll();
  InternalGotoBookmark(bookmark.data());
  // The bookmarked record must exist (rmExact) and is centred in the window (rmCenter).
  Resync(TResyncMode{rmExact, rmCenter});
  DoAfterScroll();
}

bool TDataSet::BookmarkValid(const TBookmark&) {
  return false;
}

int TDataSet::CompareBookmarks(const TBookmark& a, const TBookmark& b) {
  if (a.empty() && b.empty()) return 0;
  if (a.empty()) return -1;
  if (b.empty()) return 1;
  return 0;
}

// ---------------------------------------------------------------- block reads

void TDataSet::SetBlockReadSize(int value) {
  if (value == blockReadSize_) return;
  if (value > 0) {
    CheckBrowseMode();
    // A positive size leaves any edit and enters dsBlockRead. A size of zero or less returns to
    // browse and rereads the window; a negative size is stored as 0.
    SetState(dsBlockRead);
  } else if (state_ == dsBlockRead) {
    SetState(dsBrowse);
    Resync(TResyncMode{});
  }
  blockReadSize_ = value < 0 ? 0 : value;
}

void TDataSet::BlockReadNext() {
  MoveBy(1);
}

// ---------------------------------------------------------------- events

void TDataSet::DataEvent(TDataEvent event, TField* field, int info) {
  switch (event) {
    case deFieldChange:
      if (field != nullptr) {
        // Only data and internal-calc changes mark the record modified. Calculated fields are
        // recomputed only after a data field changes, and not in dsSetKey.
        if (field->FieldKind() == fkData || field->FieldKind() == fkInternalCalc) modified_ = true;
        if (state_ != dsSetKey) {
          if (calcFieldsSize_ > 0 && autoCalcFields_ && field->FieldKind() == fkData) {
            CalculateFields(ActiveBuffer());
          }
          field->Change();
        }
      }
      break;
    case dePropertyChange:
      fieldDefs_.SetUpdated(false);
      break;
    default:
      break;
  }
  // Events reach sources only while controls are enabled.
  if (disableCount_ == 0) {
    // A source may be freed or let go of this dataset by what an earlier
    // source's links do when told: it is told no more.
    std::vector<TDataSource*> sources = dataSources_;
    for (TDataSource* ds : sources) {
      if (std::find(dataSources_.begin(), dataSources_.end(), ds) != dataSources_.end())
        ds->DataEvent(event, field, info);
    }
  } else if ((event == deUpdateState && state_ == dsInactive) || event == deLayoutChange) {
    // While controls are disabled, a close or a layout change upgrades the event sent on
    // re-enabling to deLayoutChange.
    enableEvent_ = deLayoutChange;
  }
}

void TDataSet::DisableControls() {
  if (disableCount_ == 0) {
    disableState_ = state_;
    enableEvent_ = deDataSetChange;
  }
  ++disableCount_;
}

void TDataSet::EnableControls() {
  if (disableCount_ == 0) return;
  // When the last EnableControls runs, it sends deUpdateState if the state differs from when
  // disabling began. The remembered event follows only when the dataset was open both then and
  // now.
  if (--disableCount_ == 0) {
    if (disableState_ != state_) DataEvent(deUpdateState);
    if (disableState_ != dsInactive && state_ != dsInactive) DataEvent(enableEvent_);
  }
}

bool TDataSet::IsLinkedTo(TDataSource* source) {
  // This walks the chain of master sources and answers true when it leads back to this dataset,
  // which would link it to itself.
  while (source != nullptr) {
    TDataSet* ds = source->DataSet();
    if (ds == nullptr) break;
    if (ds == this) return true;
    source = ds->GetDataSource();
  }
  return false;
}

void TDataSet::GetDetailLinkFields(std::vector<TField*>& masterFields, std::vector<TField*>& detailFields) {
  masterFields.clear();
  detailFields.clear();
}

void TDataSet::AddDataSource(TDataSource* source) {
  dataSources_.push_back(source);
  UpdateBufferCount();
}

void TDataSet::RemoveDataSource(TDataSource* source) {
  dataSources_.erase(std::remove(dataSources_.begin(), dataSources_.end(), source), dataSources_.end());
  // During destruction the window is not resized as sources leave.
  if (!HasState(csDestroying)) UpdateBufferCount();
}

void TDataSet::DoBeforeOpen() {
  if (beforeOpen_) beforeOpen_(this);
}
void TDataSet::DoAfterOpen() {
  if (afterOpen_) afterOpen_(this);
}
void TDataSet::DoBeforeClose() {
  if (beforeClose_) beforeClose_(this);
}
void TDataSet::DoAfterClose() {
  if (afterClose_) afterClose_(this);
}
void TDataSet::DoBeforeInsert() {
  if (beforeInsert_) beforeInsert_(this);
}
void TDataSet::DoAfterInsert() {
  if (afterInsert_) afterInsert_(this);
}
void TDataSet::DoBeforeEdit() {
  if (beforeEdit_) beforeEdit_(this);
}
void TDataSet::DoAfterEdit() {
  if (afterEdit_) afterEdit_(this);
}
void TDataSet::DoBeforePost() {
  if (beforePost_) beforePost_(this);
}
void TDataSet::DoAfterPost() {
  if (afterPost_) afterPost_(this);
}
void TDataSet::DoBeforeCancel() {
  if (beforeCancel_) beforeCancel_(this);
}
void TDataSet::DoAfterCancel() {
  if (afterCancel_) afterCancel_(this);
}
void TDataSet::DoBeforeDelete() {
  if (beforeDelete_) beforeDelete_(this);
}
void TDataSet::DoAfterDelete() {
  if (afterDelete_) afterDelete_(this);
}
void TDataSet::DoBeforeScroll() {
  if (beforeScroll_) beforeScroll_(this);
}
void TDataSet::DoAfterScroll() {
  if (afterScroll_) afterScroll_(this);
}
void TDataSet::DoBeforeRefresh() {
  if (beforeRefresh_) beforeRefresh_(this);
}
void TDataSet::DoAfterRefresh() {
  if (afterRefresh_) afterRefresh_(this);
}
void TDataSet::DoOnCalcFields() {
  if (onCalcFields_) onCalcFields_(this);
}
void TDataSet::DoOnNewRecord() {
  if (onNewRecord_) onNewRecord_(this);
}

}  // namespace platform::data
