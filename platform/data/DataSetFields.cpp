// The dataset's field side: field lists and values, state-bound values,
// calculated and lookup fields, searching and blob access defaults.
#include <algorithm>
#include <cstring>

#include "platform/data/DataSet.h"
#include "platform/data/DbConsts.h"
#include "platform/data/DbUtils.h"
#include "platform/data/Fields.h"

namespace platform::data {

// ---------------------------------------------------------------- fields

void TDataSet::FieldAdded(TField* field) {
  // The field is registered and pointed back at this dataset before the field-list-change event is
  // raised, so anything reacting to that event already finds it in the list.
  fields_.Add(field);
  field->dataSet_ = this;
  DataEvent(deFieldListChange);
}

void TDataSet::FieldRemoved(TField* field) {
  fields_.Remove(field);
  field->dataSet_ = nullptr;
  // No field-list event is raised while the dataset is being destroyed, so removing its fields one
  // by one notifies nothing.
  if (!HasState(csDestroying)) DataEvent(deFieldListChange);
}

void TDataSet::GetFieldList(std::vector<TField*>& list, const std::string& fieldNames) const {
  // Each name from SplitFieldNames is resolved with FieldByName and appended in order; the list is
  // not cleared first.
  for (const std::string& name : SplitFieldNames(fieldNames)) list.push_back(FieldByName(name));
}

std::vector<std::string> TDataSet::GetFieldNames() {
  std::vector<std::string> names;
  // Existing fields supply the names. Without fields, the field definitions are refreshed with
  // Update and their names are used instead.
  if (fields_.Count() > 0) {
    for (TField* f : fields_.list_) names.push_back(f->FieldName());
  } else {
    fieldDefs_.Update();
    for (int i = 0; i < fieldDefs_.Count(); ++i) names.push_back(fieldDefs_[i].Name);
  }
  return names;
}

TVariant TDataSet::FieldValues(const std::string& fieldNames) const {
  std::vector<TField*> list;
  GetFieldList(list, fieldNames);
  // One name gives that field's plain value. Zero or several names give an array of values in name
  // order, e.g. two names give a two-item array and none an empty one.
  if (list.size() == 1) return list[0]->Value();
  std::vector<TVariant> values;
  for (TField* f : list) values.push_back(f->Value());
  return TVariant::Array(std::move(values));
}

void TDataSet::SetFieldValues(const std::string& fieldNames, const TVariant& value) {
  std::vector<TField*> list;
  GetFieldList(list, fieldNames);
  // A single field takes a non-array value directly. Otherwise field i gets array item i, and
  // fields past the array's count (or every field, for a non-array value) are set to null; e.g.
  // three fields and a two-item array leave the third field null.
  if (list.size() == 1 && !value.IsArray()) {
    list[0]->SetValue(value);
    return;
  }
  for (size_t i = 0; i < list.size(); ++i) {
    list[i]->SetValue(value.IsArray() && static_cast<int>(i) < value.ArrayCount() ? value[static_cast<int>(i)]
                                                                                  : TVariant::Null());
  }
}

// This base implementation holds no field data: reads report false and writes do nothing.
bool TDataSet::GetFieldData(TField*, void*) {
  return false;
}
bool TDataSet::GetFieldData(int, void*) {
  return false;
}
void TDataSet::SetFieldData(TField*, const void*) {}

TVariant TDataSet::GetStateFieldValue(TDataSetState state, TField* field) {
  // Only data and internal-calc fields have state-bound values; any other kind answers null
  // without switching state.
  if (field->FieldKind() != fkData && field->FieldKind() != fkInternalCalc) return TVariant::Null();
  // Value() is read while the dataset is in the given state, and the prior state is restored on
  // both the normal and the exceptional path.
  TDataSetState saved = SetTempState(state);
  try {
    TVariant v = field->Value();
    RestoreState(saved);
    return v;
  } catch (...) {
    RestoreState(saved);
    throw;
  }
}

void TDataSet::SetStateFieldValue(TDataSetState state, TField* field, const TVariant& value) {
  // The value is written under the given state, and the prior state comes back even if SetValue
  // throws.
  TDataSetState saved = SetTempState(state);
  try {
    field->SetValue(value);
  } catch (...) {
    RestoreState(saved);
    throw;
  }
  RestoreState(saved);
}

// ---------------------------------------------------------------- calculated fields

void TDataSet::GetCalcFields(TRecordBuffer buffer) {
  bool internalCalc = false;
  // Calculation runs only if there is calculated-field storage (calcFieldsSize_ > 0) or at least
  // one internal-calc field; otherwise the buffer is left as it is.
  for (TField* f : fields_.list_) internalCalc |= f->FieldKind() == fkInternalCalc;
  if (calcFieldsSize_ > 0 || internalCalc) {
    // state_ is set directly rather than through SetTempState, and is restored when
    // CalculateFields throws as well.
    TDataSetState saved = state_;
    state_ = dsCalcFields;
    try {
      CalculateFields(buffer);
    } catch (...) {
      state_ = saved;
      throw;
    }
    state_ = saved;
  }
}

void TDataSet::CalculateFields(TRecordBuffer buffer) {
  // calcBuffer_ is stored before the early return, so it holds the latest buffer even when nothing
  // is calculated.
  calcBuffer_ = buffer;
  // Nothing is computed in internal-calc state or while the cursor is closed.
  if (state_ == dsInternalCalc || !IsCursorOpen()) return;
  TDataSetState saved = SetTempState(dsCalcFields);
  try {
    // Calculated values are cleared first and lookup fields filled next, so DoOnCalcFields runs
    // after every lookup field of this record has been handled.
    ClearCalcFields(calcBuffer_);
    for (TField* f : fields_.list_) {
      if (f->FieldKind() == fkLookup) CalcLookupValue(f);
    }
    DoOnCalcFields();
  } catch (...) {
    RestoreState(saved);
    throw;
  }
  RestoreState(saved);
}

void TDataSet::CalcLookupValue(TField* field) {
  TDataSet* lookup = field->LookupDataSet();
  // No lookup is made without an open lookup dataset.
  if (lookup == nullptr || !lookup->Active()) return;
  TVariant key = FieldValues(field->KeyFields());
  // A key of several fields arrives as an array; a null key, or any null item in it, leaves the
  // field untouched.
  bool anyNull = key.IsNull();
  if (key.IsArray()) {
    for (const TVariant& v : key.Items()) anyNull |= v.IsNull();
  }
  if (anyNull) return;
  // The lookup dataset is searched on LookupKeyFields for the key, and its LookupResultField value
  // is stored in this field.
  field->SetValue(lookup->Lookup(field->LookupKeyFields(), key, field->LookupResultField()));
}

// ---------------------------------------------------------------- searching

bool TDataSet::Locate(const std::string&, const TVariant&, TLocateOptions) {
  // The base search finds nothing: Locate and FindRecord answer false, and Lookup answers null.
  return false;
}

TVariant TDataSet::Lookup(const std::string&, const TVariant&, const std::string&) {
  return TVariant::Null();
}

bool TDataSet::FindRecord(bool, bool) {
  return false;
}

bool TDataSet::FindFirst() {
  // Each Find method stores FindRecord's answer in found_. The first argument chooses first/last
  // (true) or next/prior (false), and the second chooses forward (true) or backward (false).
  found_ = FindRecord(true, true);
  return found_;
}
bool TDataSet::FindLast() {
  found_ = FindRecord(true, false);
  return found_;
}
bool TDataSet::FindNext() {
  found_ = FindRecord(false, true);
  return found_;
}
bool TDataSet::FindPrior() {
  found_ = FindRecord(false, false);
  return found_;
}

bool TDataSet::GetCurrentRecord(TRecordBuffer) {
  return false;
}

int TDataSet::Translate(const char* source, char* dest, bool) {
  // The base translation is a copy: unless dest is source, the string with its terminator is moved
  // into dest (memmove tolerates overlap), and the length without the terminator is returned, e.g.
  // "abc" gives 3. The third argument is ignored.
  size_t n = std::strlen(source);
  if (dest != source) std::memmove(dest, source, n + 1);
  return static_cast<int>(n);
}

std::unique_ptr<TStream> TDataSet::CreateBlobStream(TField*, TBlobStreamMode) {
  DatabaseError(SBlobNotSupported, this);
}

std::string TDataSet::GetBlobValue(TField* field) {
  // The blob is read through a read-mode stream, from position 0 to its end.
  auto s = CreateBlobStream(field, bmRead);
  s->SetPosition(0);
  return s->ReadAll();
}

int TDataSet::GetBlobFieldData(int fieldNo, std::vector<uint8_t>& data) {
  // An unknown field number answers 0 and leaves data untouched.
  TField* field = FieldByNumber(fieldNo);
  if (field == nullptr) return 0;
  auto s = CreateBlobStream(field, bmRead);
  int64_t size = s->Size();
  // data only grows, never shrinks, so the returned size tells how many bytes were read; e.g. a
  // 10-byte blob read into a 64-byte vector returns 10 and leaves bytes 10 to 63 as they were.
  if (static_cast<int64_t>(data.size()) < size) data.resize(static_cast<size_t>(size));
  s->SetPosition(0);
  if (size > 0) s->ReadBuffer(data.data(), size);
  return static_cast<int>(size);
}

}  // namespace platform::data
