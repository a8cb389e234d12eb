/*
 * Maps field types to names and to field classes. TFieldDef::CreateField builds and binds a
 * configured field object from one definition. TFieldDefs and TIndexDefs own their definitions
 * through unique_ptr, find them by case-insensitive name and report changes to the dataset's
 * DefChanged. The reports are held back while BeginUpdate is in effect, and EndUpdate sends
 * nothing afterwards. TIndexDefs also searches for an index that covers a list of field names.
 */
#include "platform/data/FieldDefs.h"

#include "platform/data/DataSet.h"
#include "platform/data/DbConsts.h"
#include "platform/data/DbUtils.h"
#include "platform/data/Fields.h"

namespace platform::data {

const char* FieldTypeName(TFieldType type) {
  static const char* const kNames[kFieldTypeCount] = {
      "Unknown",     "String",    "SmallInt",  "Integer",    "Word",     "Boolean",    "Float",
      "Currency",    "BCD",       "Date",      "Time",       "DateTime", "Bytes",      "VarBytes",
      "AutoInc",     "Blob",      "Memo",      "Graphic",    "FmtMemo",  "ParadoxOle", "dBaseOle",
      "TypedBinary", "Cursor",    "FixedChar", "WideString", "Largeint", "ADT",        "Array",
      "Reference",   "DataSet",   "OraBlob",   "OraClob",    "Variant",  "Interface",  "IDispatch",
      "Guid",        "TimeStamp", "FMTBcd"};
  int i = static_cast<int>(type);
  // The table is indexed by the enum value, so its order must follow TFieldType. Values outside
  // the table give "Unknown".
  return (i >= 0 && i < kFieldTypeCount) ? kNames[i] : "Unknown";
}

bool IsBlobFieldType(TFieldType type) {
  // The range relies on the enum order Blob, Memo, Graphic, FmtMemo, ParadoxOle, dBaseOle,
  // TypedBinary.
  return (type >= ftBlob && type <= ftTypedBinary) || type == ftOraBlob || type == ftOraClob;
}

TField* CreateFieldForType(TFieldType type, TComponent* owner) {
  switch (type) {
    case ftString:
    // Guid and WideString columns share the string field class.
    case ftGuid:
    case ftWideString:
      return new TStringField(owner);
    case ftFixedChar:
      return new TFixedCharField(owner);
    case ftSmallint:
      return new TSmallintField(owner);
    case ftInteger:
      return new TIntegerField(owner);
    case ftWord:
      return new TWordField(owner);
    case ftAutoInc:
      return new TAutoIncField(owner);
    case ftLargeint:
      return new TLargeintField(owner);
    case ftBoolean:
      return new TBooleanField(owner);
    case ftFloat:
      return new TFloatField(owner);
    case ftCurrency:
      return new TCurrencyField(owner);
    case ftBCD:
      return new TBCDField(owner);
    case ftDate:
      return new TDateField(owner);
    case ftTime:
      return new TTimeField(owner);
    case ftDateTime:
      return new TDateTimeField(owner);
    case ftBytes:
      return new TBytesField(owner);
    case ftVarBytes:
      return new TVarBytesField(owner);
    case ftMemo:
      return new TMemoField(owner);
    case ftFmtMemo:
      return new TFmtMemoField(owner);
    case ftGraphic:
      return new TGraphicField(owner);
    case ftBlob:
    case ftParadoxOle:
    case ftDBaseOle:
    case ftTypedBinary:
    case ftOraBlob:
    case ftOraClob: {
      auto* f = new TBlobField(owner);
      // All these types share one blob class, which records the exact type.
      f->SetBlobType(type);
      return f;
    }
    default:
      // For example, ftADT raises "Field type ADT is not supported".
      DatabaseErrorFmt("Field type %s is not supported", {std::string(FieldTypeName(type))});
  }
}

TField* TFieldDef::CreateField(TComponent* owner, TDataSet* dataSet) const {
  TField* f = CreateFieldForType(DataType, owner);
  try {
    // Only sized types take the definition's size, and only when it is positive.
    if (Size > 0 &&
        (DataType == ftString || DataType == ftFixedChar || DataType == ftWideString || DataType == ftGuid ||
         DataType == ftBytes || DataType == ftVarBytes || DataType == ftBCD)) {
      f->SetSize(Size);
    }
    if (auto* bcd = dynamic_cast<TBCDField*>(f)) bcd->SetPrecision(Precision);
    f->SetFieldName(Name);
    f->SetRequired(Required);
    if (Attributes.Contains(faReadonly)) f->SetReadOnly(true);
    if (Attributes.Contains(faHiddenCol)) f->SetVisible(false);
    if (InternalCalcField) f->SetFieldKind(fkInternalCalc);
    // The field is bound last, after its name is set, so the target dataset's duplicate name check
    // sees the real name.
    f->SetDataSet(dataSet);
  } catch (...) {
    // If any step throws, such as a duplicate name or an active dataset, the half-built field is
    // deleted before the error propagates.
    delete f;
    throw;
  }
  return f;
}

// ---- TFieldDefs ----

TFieldDef& TFieldDefs::Add(const std::string& name, TFieldType type, int size, bool required) {
  TFieldDef& d = AddFieldDef();
  d.Name = name;
  d.DataType = type;
  d.Size = size;
  d.Required = required;
  return d;
}

TFieldDef& TFieldDefs::AddFieldDef() {
  auto def = std::make_unique<TFieldDef>();
  // Numbering follows the last definition, not the count. After definitions numbered 1, 2 and 5,
  // the next one gets 6.
  def->FieldNo = items_.empty() ? 1 : items_.back()->FieldNo + 1;
  items_.push_back(std::move(def));
  Changed();
  // The returned reference stays valid as the vector grows, because each definition lives in its
  // own heap object.
  return *items_.back();
}

void TFieldDefs::Clear() {
  // This destroys every definition, so references returned earlier become invalid.
  items_.clear();
  Changed();
}

void TFieldDefs::Changed() {
  if (updateCount_ == 0 && dataSet_ != nullptr) dataSet_->DefChanged();
}

int TFieldDefs::IndexOf(const std::string& name) const {
  for (size_t i = 0; i < items_.size(); ++i) {
    // Add does not reject duplicate names, so only the first of several equal names is found.
    if (SameText(items_[i]->Name, name)) return static_cast<int>(i);
  }
  return -1;
}

TFieldDef* TFieldDefs::FindDef(const std::string& name) {
  int i = IndexOf(name);
  return i < 0 ? nullptr : items_[static_cast<size_t>(i)].get();
}

TFieldDef& TFieldDefs::Find(const std::string& name) {
  TFieldDef* d = FindDef(name);
  if (d == nullptr) DatabaseErrorFmt(SFieldNotFound, {name}, dataSet_);
  return *d;
}

void TFieldDefs::Assign(const TFieldDefs& other) {
  // Without this check, clearing items_ would destroy the source before it is copied.
  if (&other == this) return;
  items_.clear();
  // Each definition is copied, so the two collections share nothing afterwards.
  for (const auto& d : other.items_) items_.push_back(std::make_unique<TFieldDef>(*d));
  Changed();
}

void TFieldDefs::Update() {
  if (!updated_ && dataSet_ != nullptr) {
    dataSet_->InitFieldDefs();
    // The flag is set only after InitFieldDefs returns. If it throws, the next Update tries again.
    updated_ = true;
  }
}

// ---- TIndexDefs ----

TIndexDef& TIndexDefs::Add(const std::string& name, const std::string& fields, TIndexOptions options) {
  // Unlike field definitions, index names must be unique, compared case-insensitively.
  if (IndexOf(name) >= 0) DatabaseErrorFmt(SDuplicateIndexName, {name}, dataSet_);
  TIndexDef& d = AddIndexDef();
  d.Name = name;
  d.Fields = fields;
  d.Options = options;
  return d;
}

TIndexDef& TIndexDefs::AddIndexDef() {
  items_.push_back(std::make_unique<TIndexDef>());
  Changed();
  return *items_.back();
}

void TIndexDefs::Clear() {
  items_.clear();
  Changed();
}

void TIndexDefs::Changed() {
  if (updateCount_ == 0 && dataSet_ != nullptr) dataSet_->DefChanged();
}

int TIndexDefs::IndexOf(const std::string& name) const {
  for (size_t i = 0; i < items_.size(); ++i) {
    if (SameText(items_[i]->Name, name)) return static_cast<int>(i);
  }
  return -1;
}

TIndexDef& TIndexDefs::Find(const std::string& name) {
  int i = IndexOf(name);
  if (i < 0) DatabaseErrorFmt(SIndexNotFound, {name}, dataSet_);
  return *items_[static_cast<size_t>(i)];
}

void TIndexDefs::Assign(const TIndexDefs& other) {
  if (&other == this) return;
  items_.clear();
  for (const auto& d : other.items_) items_.push_back(std::make_unique<TIndexDef>(*d));
  Changed();
}

TIndexDef* TIndexDefs::GetIndexForFields(const std::string& fields, bool caseInsensitive) {
  Update();
  // Pass 0 looks for an exact list, and pass 1 for a prefix. For fields "A", an index on "A" wins
  // over an earlier one on "A;B". With only "A;B" present, pass 1 accepts it because a ';'
  // follows. An index on "AB" never matches "A".
  for (int pass = 0; pass < 2; ++pass) {
    for (auto& d : items_) {
      if (d->Options.Contains(ixDescending) || d->Options.Contains(ixExpression)) continue;
      // When case-insensitivity is not asked for, case-insensitive indexes still qualify.
      if (caseInsensitive && !d->Options.Contains(ixCaseInsensitive)) continue;
      if (pass == 0) {
        if (SameText(d->Fields, fields)) return d.get();
      } else {
        size_t n = fields.size();
        if (d->Fields.size() >= n && SameText(d->Fields.substr(0, n), fields) &&
            (d->Fields.size() == n || d->Fields[n] == ';')) {
          return d.get();
        }
      }
    }
  }
  return nullptr;
}

TIndexDef& TIndexDefs::FindIndexForFields(const std::string& fields) {
  TIndexDef* d = GetIndexForFields(fields, false);
  if (d == nullptr) DatabaseErrorFmt(SNoIndexForFields, {fields}, dataSet_);
  return *d;
}

void TIndexDefs::Update() {
  // There is no updated_ check here. The dataset is asked every time.
  if (dataSet_ != nullptr) dataSet_->UpdateIndexDefs();
}

}  // namespace platform::data
