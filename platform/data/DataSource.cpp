/*
 * Relays a dataset's events through a data source to its links, and keeps each link's view of the
 * dataset current: its state, its window of records, and its bound field or master fields. The
 * dataset calls DataEvent on the source. The source turns deUpdateState into a change of its own
 * state and passes other events to a snapshot of its links, then raises OnDataChange or
 * OnUpdateData. Each link derives Active and Editing from the source's state and calls its virtual
 * hooks; TFieldDataLink binds one field by name, and TMasterDataLink keeps a list of master fields
 * for a detail dataset. Handlers may free the source or a link, so each step that calls out holds
 * a TLifeWatch and stops once Ended() reports the object gone.
 */
#include "platform/data/DataSource.h"

#include <algorithm>

#include "platform/data/DataSet.h"
#include "platform/data/DbConsts.h"
#include "platform/data/DbUtils.h"

namespace platform::data {

// Edit, insert and set-key states count as editing for links.
static bool IsEditMode(TDataSetState s) {
  return s == dsEdit || s == dsInsert || s == dsSetKey;
}

// ---------------------------------------------------------------- TDataSource

TDataSource::TDataSource(TComponent* owner) : TComponent(owner) {}

TDataSource::~TDataSource() {
  // Clearing onStateChange_ before SetDataSet(nullptr) keeps the switch to inactive from calling
  // that handler. Each link's SetDataSource(nullptr) takes it out of links_, so the loop below
  // ends once the list is empty.
  Destroying();
  onStateChange_ = nullptr;
  SetDataSet(nullptr);
  while (!links_.empty()) links_.back()->SetDataSource(nullptr);
}

bool TDataSource::IsLinkedTo(TDataSet* dataSet) const {
  // Walks from the given dataset to the source it follows, then to that source's dataset, and so
  // on; the answer is true once this source appears. E.g. detail D follows S1 over master M, and M
  // follows this source: D, S1, M, this gives true.
  while (dataSet != nullptr) {
    TDataSource* source = dataSet->GetDataSource();
    if (source == nullptr) break;
    if (source == this) return true;
    dataSet = source->DataSet();
  }
  return false;
}

void TDataSource::SetDataSet(TDataSet* dataSet) {
  if (dataSet == dataSet_) return;
  // A dataset whose chain leads back here is refused before anything changes.
  if (IsLinkedTo(dataSet)) DatabaseError(SCircularDataLink, this);
  if (dataSet_ != nullptr) {
    dataSet_->RemoveDataSource(this);
    // Through the inactive state even when both datasets browse: every link
    // lets go of the old dataset's fields and records and binds to the new
    // one's, so a control never shows or edits a record of the dataset left.
    dataSet_ = nullptr;
    // Going inactive notifies links and handlers, which may free this source; if so, nothing more
    // is touched.
    TLifeWatch watch(life_);
    UpdateState();
    if (watch.Ended()) return;
  }
  dataSet_ = dataSet;
  // The state is taken from the new dataset only after it is set and registered.
  if (dataSet_ != nullptr) dataSet_->AddDataSource(this);
  UpdateState();
}

void TDataSource::SetEnabled(bool value) {
  // A disabled source reports inactive whatever the dataset's state, and every link goes inactive
  // through the deUpdateState notification.
  enabled_ = value;
  UpdateState();
}

void TDataSource::Edit() {
  // Only a browsing dataset is put into edit state; with AutoEdit off, or in any other state,
  // nothing happens.
  if (autoEdit_ && state_ == dsBrowse && dataSet_ != nullptr) dataSet_->Edit();
}

void TDataSource::UpdateState() {
  SetState(enabled_ && dataSet_ != nullptr ? dataSet_->State() : dsInactive);
}

void TDataSource::SetState(TDataSetState value) {
  if (state_ == value) return;
  TDataSetState prior = state_;
  state_ = value;
  TLifeWatch watch(life_);
  // Links hear of the change first, then OnStateChange runs. OnDataChange follows only when
  // leaving inactive. A source that was freed, or is being destroyed, stops after the links.
  if (!NotifyLinks(deUpdateState, nullptr, 0) || HasState(csDestroying)) return;
  if (onStateChange_) onStateChange_(this);
  if (watch.Ended()) return;
  if (prior == dsInactive && onDataChange_) onDataChange_(this, nullptr);
}

bool TDataSource::NotifyLinks(TDataEvent event, TField* field, int info) {
  // What a link does when told (its control showing a long value lets the
  // window's events run) may free other links, or this source with its
  // window: a link gone is not told, and nothing of a source gone is touched.
  TLifeWatch watch(life_);
  // The loop runs over a copy, so links added or removed by a handler do not upset it; a removed
  // link is found missing from links_ and skipped.
  std::vector<TDataLink*> links = links_;
  for (TDataLink* link : links) {
    if (std::find(links_.begin(), links_.end(), link) == links_.end()) continue;
    link->DataEvent(event, field, info);
    if (watch.Ended()) return false;
  }
  return true;
}

void TDataSource::DataEvent(TDataEvent event, TField* field, int info) {
  // deUpdateState is not forwarded as it is: the source recomputes its own state, and SetState
  // tells the links only if that state really changed.
  if (event == deUpdateState) {
    UpdateState();
    return;
  }
  // Other events are dropped while the source is inactive.
  if (state_ == dsInactive) return;
  if (!NotifyLinks(event, field, info)) return;
  // The dataset closed meanwhile (a link's control let a timer run): the
  // record, and the field told of, are gone.
  if (state_ == dsInactive) return;
  switch (event) {
    case deFieldChange:
    case deRecordChange:
    case deDataSetChange:
    case deDataSetScroll:
    case deLayoutChange:
      // Only a field change passes its field to OnDataChange; record, dataset, scroll and layout
      // changes pass null.
      if (onDataChange_) onDataChange_(this, event == deFieldChange ? field : nullptr);
      break;
    case deUpdateRecord:
      if (onUpdateData_) onUpdateData_(this);
      break;
    default:
      break;
  }
}

void TDataSource::AddDataLink(TDataLink* link) {
  // The link is in links_ and points to this source before the dataset's UpdateBufferCount runs.
  // Either this source or the link may be freed by that call, and then the link's state is not
  // updated.
  links_.push_back(link);
  link->dataSource_ = this;
  TLifeWatch watch(life_);
  TLifeWatch linkWatch(link->life_);
  if (dataSet_ != nullptr) dataSet_->UpdateBufferCount();
  if (watch.Ended() || linkWatch.Ended()) return;
  link->UpdateState();
}

void TDataSource::RemoveDataLink(TDataLink* link) {
  // The link is detached before its UpdateState, so it goes inactive. Buffers are recounted only
  // if this source survives and is not being destroyed.
  link->dataSource_ = nullptr;
  links_.erase(std::remove(links_.begin(), links_.end(), link), links_.end());
  TLifeWatch watch(life_);
  link->UpdateState();
  if (watch.Ended()) return;
  if (dataSet_ != nullptr && !HasState(csDestroying)) dataSet_->UpdateBufferCount();
}

// ---------------------------------------------------------------- TDataLink

TDataLink::~TDataLink() {
  // A link destroyed while attached takes itself out of links_ directly, not through
  // RemoveDataLink, so no UpdateState or hook runs on the half-destroyed link.
  if (dataSource_ != nullptr) {
    TDataSource* source = dataSource_;
    source->links_.erase(std::remove(source->links_.begin(), source->links_.end(), this),
                         source->links_.end());
    dataSource_ = nullptr;
    if (source->dataSet_ != nullptr && !source->HasState(csDestroying)) source->dataSet_->UpdateBufferCount();
  }
}

TDataSet* TDataLink::DataSet() const {
  return dataSource_ == nullptr ? nullptr : dataSource_->DataSet();
}

void TDataLink::SetDataSource(TDataSource* source) {
  if (source == dataSource_) return;
  // A link may not join a source whose dataset is the link's detail dataset or follows it through
  // a chain. Both checks come before leaving the old source, so a refused change leaves the link
  // as it was.
  if (source != nullptr) {
    TDataSet* detail = GetDetailDataSet();
    if (detail != nullptr && source->IsLinkedTo(detail)) DatabaseError(SCircularDataLink);
    if (detail != nullptr && source->DataSet() == detail) DatabaseError(SCircularDataLink);
  }
  // RemoveDataLink may free this link; AddDataLink is skipped then.
  TLifeWatch watch(life_);
  if (dataSource_ != nullptr) dataSource_->RemoveDataLink(this);
  if (watch.Ended()) return;
  if (source != nullptr) source->AddDataLink(this);
}

void TDataLink::SetReadOnly(bool value) {
  if (readOnly_ == value) return;
  readOnly_ = value;
  UpdateState();
}

void TDataLink::UpdateState() {
  TLifeWatch watch(life_);
  // Active is set before Editing. The watch stops the second step if ActiveChanged freed the link.
  SetActive(dataSource_ != nullptr && dataSource_->State() != dsInactive);
  if (watch.Ended()) return;
  SetEditing(dataSource_ != nullptr && IsEditMode(dataSource_->State()) && !readOnly_);
}

void TDataLink::SetActive(bool value) {
  if (active_ == value) return;
  active_ = value;
  // Becoming active clamps the window to the dataset; becoming inactive resets the window start to
  // 0.
  if (value) {
    UpdateRange();
  } else {
    firstRecord_ = 0;
  }
  ActiveChanged();
}

void TDataLink::SetEditing(bool value) {
  if (editing_ == value) return;
  editing_ = value;
  EditingChanged();
}

void TDataLink::UpdateRange() {
  // firstRecord_ is clamped so the window of bufferCount_ records holds the active record and does
  // not run past the dataset's buffers. E.g. active 7, BufferCount 3 and 10 dataset buffers give
  // lo 5 and hi min(7, 7) = 7, so a start of 2 becomes 5 and a start of 9 becomes 7.
  TDataSet* ds = DataSet();
  if (ds == nullptr) return;
  int lo = std::max(0, ds->ActiveRecord() - bufferCount_ + 1);
  int hi = std::max(0, ds->BufferCount() - bufferCount_);
  hi = std::min(hi, ds->ActiveRecord());
  if (firstRecord_ < lo) firstRecord_ = lo;
  if (firstRecord_ > hi) firstRecord_ = hi;
}

int TDataLink::ActiveRecord() const {
  // The position is the dataset's active record minus the window start, e.g. record 6 with start 4
  // gives 2.
  if (dataSource_ == nullptr || dataSource_->State() == dsSetKey || DataSet() == nullptr) return 0;
  return DataSet()->ActiveRecord() - firstRecord_;
}

void TDataLink::SetActiveRecord(int value) {
  // The inverse mapping adds the window start; it is ignored in set-key state or without a
  // dataset.
  if (dataSource_ != nullptr && dataSource_->State() != dsSetKey && DataSet() != nullptr) {
    DataSet()->SetActiveRecord(value + firstRecord_);
  }
}

void TDataLink::SetBufferCount(int value) {
  // Values below 1 become 1. While the link is active, the window is clamped, the dataset recounts
  // its buffers, and the window is clamped again against the new count.
  if (value < 1) value = 1;
  if (bufferCount_ == value) return;
  bufferCount_ = value;
  if (active_) {
    UpdateRange();
    TLifeWatch watch(life_);
    DataSet()->UpdateBufferCount();
    if (watch.Ended()) return;
    UpdateRange();
  }
}

int TDataLink::RecordCount() const {
  TDataSet* ds = DataSet();
  if (ds == nullptr || !active_) return 0;
  // The count runs from the window start to the end of the dataset's filled records, capped at
  // BufferCount and never below 0; set-key state counts as one record. E.g. 8 filled records,
  // start 5 and BufferCount 10 give 3.
  int n = ds->WindowRecordCount() - firstRecord_;
  if (dataSource_->State() == dsSetKey) n = 1;
  return std::max(0, std::min(n, bufferCount_));
}

bool TDataLink::Edit() {
  // A read-only link never asks for edit. The answer is Editing after the source's Edit, or false
  // if the link was freed meanwhile.
  if (!readOnly_ && dataSource_ != nullptr) {
    TLifeWatch watch(life_);
    dataSource_->Edit();
    if (watch.Ended()) return false;
  }
  return editing_;
}

void TDataLink::UpdateRecord() {
  TLifeWatch watch(life_);
  // While UpdateData runs, updating_ keeps field and record changes caused by the write from
  // calling RecordChanged on this link. It is cleared on both paths unless the link was freed.
  updating_ = true;
  try {
    UpdateData();
  } catch (...) {
    if (!watch.Ended()) updating_ = false;
    throw;
  }
  if (!watch.Ended()) updating_ = false;
}

void TDataLink::DataEvent(TDataEvent event, TField* field, int info) {
  if (event == deUpdateState) {
    UpdateState();
    return;
  }
  // Inactive links ignore every event except deUpdateState.
  if (!active_) return;
  switch (event) {
    case deFieldChange:
    case deRecordChange:
      if (!updating_) RecordChanged(field);
      break;
    case deDataSetChange:
    case deDataSetScroll:
    case deLayoutChange: {
      int count = 0;
      // Outside set-key state the window follows the active record: info shifts the start first,
      // then the start moves just far enough to take the active record back in. E.g. start 0, info
      // 0, BufferCount 5 and active 7 give last 4, count 3 and a new start of 3, and
      // DataSetScrolled receives that count.
      if (dataSource_->State() != dsSetKey) {
        int active = DataSet()->ActiveRecord();
        int first = firstRecord_ + info;
        int last = first + bufferCount_ - 1;
        if (active > last) {
          count = active - last;
        } else if (active < first) {
          count = active - first;
        }
        firstRecord_ = std::max(0, first + count);
      }
      if (event == deDataSetChange) {
        DataSetChanged();
      } else if (event == deDataSetScroll) {
        DataSetScrolled(count);
      } else {
        LayoutChanged();
      }
      break;
    }
    case deUpdateRecord:
      UpdateRecord();
      break;
    case deCheckBrowseMode:
      CheckBrowseMode();
      break;
    case deFocusControl:
      FocusControl(field);
      break;
    default:
      break;
  }
}

// ---------------------------------------------------------------- TFieldDataLink

void TFieldDataLink::SetFieldName(const std::string& name) {
  // The field is rebound only when the name changes.
  if (name == fieldName_) return;
  fieldName_ = name;
  UpdateField();
}

void TFieldDataLink::UpdateField() {
  TField* f = nullptr;
  // A field is looked up only while the link is active and a name is set; otherwise the link holds
  // no field.
  if (Active() && !fieldName_.empty()) f = DataSet()->FieldByName(fieldName_);
  SetField(f);
}

void TFieldDataLink::SetField(TField* field) {
  if (field_ == field) return;
  // A new field recomputes FieldEditing, which depends on the field's CanModify, and then
  // refreshes with RecordChanged(nullptr) unless the editing handler freed the link.
  field_ = field;
  TLifeWatch watch(life_);
  EditingChanged();
  if (watch.Ended()) return;
  RecordChanged(nullptr);
}

bool TFieldDataLink::CanModify() const {
  return !ReadOnly() && field_ != nullptr && field_->CanModify();
}

bool TFieldDataLink::Edit() {
  // The base Edit is asked only when the field can be modified. The answer is FieldEditing, which
  // also requires CanModify, rather than the base's Editing.
  if (CanModify()) {
    TLifeWatch watch(life_);
    TDataLink::Edit();
    if (watch.Ended()) return false;
  }
  return fieldEditing_;
}

void TFieldDataLink::Reset() {
  RecordChanged(nullptr);
}

void TFieldDataLink::ActiveChanged() {
  TLifeWatch watch(life_);
  // The field is rebound on every activation change (none while inactive) before OnActiveChange
  // runs.
  UpdateField();
  if (watch.Ended()) return;
  if (onActiveChange_) onActiveChange_();
}

void TFieldDataLink::EditingChanged() {
  SetFieldEditing(Editing() && CanModify());
}

void TFieldDataLink::SetFieldEditing(bool value) {
  if (fieldEditing_ == value) return;
  fieldEditing_ = value;
  // Entering or leaving field editing drops any pending modification before OnEditingChange runs.
  modified_ = false;
  if (onEditingChange_) onEditingChange_();
}

void TFieldDataLink::FocusControl(TField* field) {
  if (field != nullptr && field == field_ && onFocusControl_) onFocusControl_(field);
}

void TFieldDataLink::LayoutChanged() {
  UpdateField();
}

void TFieldDataLink::RecordChanged(TField* field) {
  // Null stands for the whole record; a change to another field is ignored. The pending
  // modification is cleared after OnDataChange unless the link was freed.
  if (field == nullptr || field == field_) {
    TLifeWatch watch(life_);
    if (onDataChange_) onDataChange_();
    if (!watch.Ended()) modified_ = false;
  }
}

void TFieldDataLink::UpdateData() {
  // Only a modified value is written: OnUpdateData runs if a field is bound, and modified_ is
  // cleared either way.
  if (modified_) {
    TLifeWatch watch(life_);
    if (field_ != nullptr && onUpdateData_) onUpdateData_();
    if (!watch.Ended()) modified_ = false;
  }
}

// ---------------------------------------------------------------- TMasterDataLink

void TMasterDataLink::SetFieldNames(const std::string& names) {
  if (fieldNames_ == names) return;
  fieldNames_ = names;
  ActiveChanged();
}

void TMasterDataLink::ActiveChanged() {
  // fields_ is rebuilt from FieldNames against the master dataset while active. If resolving a
  // name throws, the list is left empty and the error passes on.
  fields_.clear();
  if (Active()) {
    try {
      DataSet()->GetFieldList(fields_, fieldNames_);
    } catch (...) {
      fields_.clear();
      throw;
    }
  }
  // The detail dataset is told only while it is open and not being destroyed: OnMasterChange when
  // master fields are available, OnMasterDisable otherwise.
  if (dataSet_ != nullptr && dataSet_->Active() && !dataSet_->HasState(csDestroying)) {
    if (Active() && !fields_.empty()) {
      if (onMasterChange_) onMasterChange_();
    } else if (onMasterDisable_) {
      onMasterDisable_();
    }
  }
}

void TMasterDataLink::CheckBrowseMode() {
  // The master's browse-mode check is passed on to the detail dataset while it is open.
  if (dataSet_ != nullptr && dataSet_->Active()) dataSet_->CheckBrowseMode();
}

void TMasterDataLink::RecordChanged(TField* field) {
  // No master change is reported in set-key state, for a closed detail dataset, or with no master
  // fields. A change to a field outside fields_ is ignored, and null stands for the whole record.
  if (DataSource() == nullptr || DataSource()->State() == dsSetKey) return;
  if (dataSet_ == nullptr || !dataSet_->Active() || fields_.empty()) return;
  if (field == nullptr || std::find(fields_.begin(), fields_.end(), field) != fields_.end()) {
    if (onMasterChange_) onMasterChange_();
  }
}

}  // namespace platform::data
