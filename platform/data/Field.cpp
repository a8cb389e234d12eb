/*
 * Implements the field behaviour that does not depend on the data type, and the field list.
 * Setters that change a field's shape call CheckInactive first, and setters that change how it
 * shows send a DataEvent to its dataset. Values pass through the dataset's GetFieldData and
 * SetFieldData. While a value is being stored or validated, valueBuffer_ holds it, and validating_
 * makes GetData answer from it. The typed getters and setters raise an access error here, so the
 * typed fields must override them. TFields keeps the dataset's field pointers in order and finds
 * them by name, number or identity.
 */
#include "platform/data/Field.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "platform/data/DataSet.h"
#include "platform/data/DbConsts.h"
#include "platform/data/DbUtils.h"

namespace platform::data {

TField::TField(TComponent* owner) : TComponent(owner) {}

TField::~TField() {
  Destroying();
  // This undoes the FreeNotification registered in SetLookupDataSet.
  if (lookupDataSet_ != nullptr) RemoveFreeNotification(lookupDataSet_);
  if (dataSet_ != nullptr) {
    TDataSet* ds = dataSet_;
    try {
      ds->Close();
    } catch (...) {
      // A field that goes away takes its dataset down; a failing close must not escape a destructor.
    }
    ds->FieldRemoved(this);
  }
}

void TField::Notification(TComponent* component, TOperation operation) {
  TComponent::Notification(component, operation);
  // This clears the pointer when the lookup dataset goes away, so lookupDataSet_ never points at a
  // destroyed component.
  if (operation == TOperation::opRemove && component == lookupDataSet_) lookupDataSet_ = nullptr;
}

void TField::CheckInactive() const {
  if (dataSet_ != nullptr) dataSet_->CheckInactive();
}

void TField::SetDataSet(TDataSet* dataSet) {
  if (dataSet == dataSet_) return;
  CheckInactive();
  if (dataSet != nullptr) {
    dataSet->CheckInactive();
    // The duplicate name check runs before the field leaves its old list, so a clash leaves the
    // field where it was.
    if (!fieldName_.empty() && dataSet->FindField(fieldName_) != nullptr) {
      DatabaseErrorFmt(SDuplicateFieldName, {fieldName_}, dataSet);
    }
  }
  // The old dataset is told first, then the new one.
  if (dataSet_ != nullptr) dataSet_->FieldRemoved(this);
  if (dataSet != nullptr) dataSet->FieldAdded(this);
}

void TField::SetFieldName(const std::string& name) {
  if (name == fieldName_) return;
  CheckInactive();
  if (dataSet_ != nullptr && !name.empty()) {
    TField* other = dataSet_->FindField(name);
    // The "other != this" test allows a rename that only changes case. Renaming "id" to "ID" finds
    // this field itself and passes. An empty name skips the check.
    if (other != nullptr && other != this) DatabaseErrorFmt(SDuplicateFieldName, {name}, dataSet_);
  }
  fieldName_ = name;
  if (dataSet_ != nullptr) dataSet_->DataEvent(deFieldListChange);
}

void TField::SetDisplayLabel(const std::string& label) {
  if (label == displayLabel_) return;
  displayLabel_ = label;
  if (dataSet_ != nullptr) dataSet_->DataEvent(deLayoutChange);
}

void TField::SetFieldKind(TFieldKind kind) {
  if (kind == fieldKind_) return;
  CheckInactive();
  fieldKind_ = kind;
}

void TField::SetSize(int size) {
  CheckInactive();
  size_ = size;
}

int TField::Index() const {
  return dataSet_ == nullptr ? -1 : dataSet_->Fields().IndexOf(this);
}

void TField::SetReadOnly(bool value) {
  if (value == readOnly_) return;
  readOnly_ = value;
  if (dataSet_ != nullptr) dataSet_->DataEvent(deLayoutChange);
}

void TField::SetVisible(bool value) {
  if (value == visible_) return;
  visible_ = value;
  if (dataSet_ != nullptr) dataSet_->DataEvent(deLayoutChange);
}

int TField::DisplayWidth() const {
  if (displayWidth_ > 0) return displayWidth_;
  int w = static_cast<int>(DisplayName().size());
  // Without an explicit width, the width is the larger of the name length and the data width. A
  // string of size 30 named "Name" gives 30. An integer named "Quantity ordered" gives max(16, 10)
  // = 16.
  int s = (dataType_ == ftString || dataType_ == ftFixedChar) ? size_ : 10;
  return std::max(w, s);
}

bool TField::IsIndexField() const {
  return dataSet_ != nullptr && dataSet_->GetIsIndexField(const_cast<TField*>(this));
}

bool TField::CanModify() const {
  // FieldNo is -1 for calculated and lookup fields and 0 while unbound, so only bound data fields
  // can ever be modified.
  if (dataSet_ == nullptr || fieldNo_ <= 0) return false;
  // In set-key state only index fields can be edited, whatever ReadOnly says.
  if (dataSet_->State() == dsSetKey) return IsIndexField();
  return !readOnly_ && dataSet_->CanModify();
}

void TField::SetLookupDataSet(TDataSet* dataSet) {
  if (lookupDataSet_ == dataSet) return;
  CheckInactive();
  if (lookupDataSet_ != nullptr) RemoveFreeNotification(lookupDataSet_);
  lookupDataSet_ = dataSet;
  if (dataSet != nullptr) FreeNotification(dataSet);
}

bool TField::GetData(void* buffer) const {
  if (dataSet_ == nullptr) DatabaseErrorFmt(SDataSetMissing, {DisplayName()});
  if (validating_) {
    // A null valueBuffer_ stands for NULL here. Otherwise DataSize() bytes are copied, so the
    // caller's buffer must hold at least that many.
    bool present = valueBuffer_ != nullptr;
    if (present && buffer != nullptr) std::memcpy(buffer, valueBuffer_, static_cast<size_t>(DataSize()));
    return present;
  }
  return dataSet_->GetFieldData(const_cast<TField*>(this), buffer);
}

void TField::SetData(const void* buffer) {
  if (dataSet_ == nullptr) DatabaseErrorFmt(SDataSetMissing, {DisplayName()});
  const void* saved = valueBuffer_;
  // The incoming value is kept while the dataset stores it. The previous value is restored on both
  // the normal and the throwing path, so nested stores each see their own value.
  valueBuffer_ = buffer;
  try {
    dataSet_->SetFieldData(this, buffer);
  } catch (...) {
    valueBuffer_ = saved;
    throw;
  }
  valueBuffer_ = saved;
}

void TField::Validate(const void* buffer) {
  // With no handler, the field state is not touched at all.
  if (!onValidate_) return;
  const void* saved = valueBuffer_;
  valueBuffer_ = buffer;
  // Raising validating_ makes GetData inside the handler answer the candidate value instead of the
  // stored record.
  validating_ = true;
  try {
    onValidate_(this);
  } catch (...) {
    validating_ = false;
    valueBuffer_ = saved;
    throw;
  }
  validating_ = false;
  valueBuffer_ = saved;
}

void TField::Change() {
  if (onChange_) onChange_(this);
}

bool TField::IsNull() const {
  // A null buffer asks GetData only whether a value is present.
  return !GetData(nullptr);
}

void TField::Clear() {
  SetData(nullptr);
}

void TField::SetValue(const TVariant& v) {
  // Both Null and Empty clear the field, so SetVarValue never receives a null variant.
  if (v.IsNullOrEmpty()) {
    Clear();
  } else {
    SetVarValue(v);
  }
}

void TField::AccessError(const char* typeName) const {
  DatabaseErrorFmt(SFieldAccessError, {DisplayName(), std::string(typeName)});
}

// This is the fallback text, the upper-case type name in parentheses. An Integer field gives
// "(INTEGER)", and "(integer)" when the value is NULL.
std::string TField::GetAsString() const {
  // Appended piece by piece: g++ 12 misreads the inlined copies of "(" + s + ")"
  // as overlapping (-Wrestrict) in optimised builds.
  std::string desc(1, '(');
  desc += UpperCase(FieldTypeName(dataType_));
  desc += ')';
  if (IsNull()) {
    for (char& c : desc) c = static_cast<char>((c >= 'A' && c <= 'Z') ? c + 32 : c);
  }
  return desc;
}
void TField::SetAsStringValue(const std::string&) {
  AccessError("String");
}
int32_t TField::GetAsInteger() const {
  AccessError("Integer");
}
void TField::SetAsIntegerValue(int32_t) {
  AccessError("Integer");
}
void TField::SetAsLargeIntValue(int64_t v) {
  // Values outside the int32 range raise an error rather than being cut down: 3000000000 is
  // rejected.
  if (v < INT32_MIN || v > INT32_MAX) AccessError("Largeint");
  SetAsIntegerValue(static_cast<int32_t>(v));
}
double TField::GetAsFloat() const {
  AccessError("Float");
}
void TField::SetAsFloatValue(double) {
  AccessError("Float");
}
bool TField::GetAsBoolean() const {
  AccessError("Boolean");
}
void TField::SetAsBooleanValue(bool) {
  AccessError("Boolean");
}
TDateTime TField::GetAsDateTime() const {
  AccessError("DateTime");
}
void TField::SetAsDateTimeValue(TDateTime) {
  AccessError("DateTime");
}
TVariant TField::GetAsVariant() const {
  AccessError("Variant");
}
void TField::SetVarValue(const TVariant&) {
  AccessError("Variant");
}

void TField::GetText(std::string& text, bool) const {
  text = GetAsString();
}

std::string TField::Text() const {
  std::string text;
  if (onGetText_) {
    // The text starts empty, so a handler that assigns nothing yields "".
    onGetText_(const_cast<TField*>(this), text, false);
  } else {
    GetText(text, false);
  }
  return text;
}

std::string TField::DisplayText() const {
  std::string text;
  if (onGetText_) {
    onGetText_(const_cast<TField*>(this), text, true);
  } else {
    GetText(text, true);
  }
  return text;
}

void TField::SetText(const std::string& text) {
  if (onSetText_) {
    // An assigned handler replaces SetTextValue entirely, including its clearing of empty text.
    onSetText_(this, text);
  } else {
    SetTextValue(text);
  }
}

TVariant TField::OldValue() const {
  if (dataSet_ == nullptr) DatabaseErrorFmt(SDataSetMissing, {DisplayName()});
  return dataSet_->GetStateFieldValue(dsOldValue, const_cast<TField*>(this));
}

TVariant TField::NewValue() const {
  if (dataSet_ == nullptr) DatabaseErrorFmt(SDataSetMissing, {DisplayName()});
  return dataSet_->GetStateFieldValue(dsNewValue, const_cast<TField*>(this));
}

void TField::SetNewValue(const TVariant& v) {
  if (dataSet_ == nullptr) DatabaseErrorFmt(SDataSetMissing, {DisplayName()});
  dataSet_->SetStateFieldValue(dsNewValue, this, v);
}

void TField::FocusControl() {
  // Nothing is sent while the dataset is closed or absent.
  if (dataSet_ != nullptr && dataSet_->Active()) dataSet_->DataEvent(deFocusControl, this);
}

// ---- TFields ----

TField* TFields::operator[](int index) const {
  // The error message is prefixed with the dataset's name.
  if (index < 0 || index >= Count()) DatabaseError(SFieldIndexError, dataSet_);
  return list_[static_cast<size_t>(index)];
}

TField* TFields::FindField(const std::string& name) const {
  for (TField* f : list_) {
    // The first case-insensitive match wins.
    if (SameText(f->FieldName(), name)) return f;
  }
  return nullptr;
}

TField* TFields::FieldByName(const std::string& name) const {
  TField* f = FindField(name);
  if (f == nullptr) DatabaseErrorFmt(SFieldNotFound, {name}, dataSet_);
  return f;
}

TField* TFields::FieldByNumber(int fieldNo) const {
  for (TField* f : list_) {
    if (f->FieldNo() == fieldNo) return f;
  }
  return nullptr;
}

int TFields::IndexOf(const TField* field) const {
  auto it = std::find(list_.begin(), list_.end(), field);
  return it == list_.end() ? -1 : static_cast<int>(it - list_.begin());
}

void TFields::Add(TField* field) {
  list_.push_back(field);
}

void TFields::Remove(TField* field) {
  // Removes every occurrence of the pointer; the field object itself is not deleted.
  list_.erase(std::remove(list_.begin(), list_.end(), field), list_.end());
}

}  // namespace platform::data
