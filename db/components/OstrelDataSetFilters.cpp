// TOstrelDataSet: the filter properties, FindRecord, Locate and Lookup.
#include <algorithm>
#include <cstring>

#include "db/base/EngineErrors.h"
#include "db/components/OstrelDataSet.h"
#include "db/components/OstrelTable.h"
#include "db/components/TableDefConversions.h"
#include "db/engine/cursor/Filter.h"
#include "db/expr/ExpToken.h"
#include "db/expr/ExpTokenPool.h"
#include "db/expr/ExpTree.h"
#include "db/storage/FieldSizes.h"
#include "platform/data/DbUtils.h"
#include "platform/data/Fields.h"

namespace ostrel {

using platform::data::DatabaseError;
using platform::data::DatabaseErrorFmt;
using platform::data::TDataSetState;
using platform::data::TField;
using platform::data::TLocateOptions;
using platform::data::TVariant;
namespace pd = platform::data;

namespace {

// Runs `restore` when the scope ends (leaving a temporary filter state,
// also on failure).
class TRestoreScope {
 public:
  // TRestoreScope runs the restore action exactly once, from the destructor, so a temporary state
  // is undone on normal exit and while an exception unwinds.
  explicit TRestoreScope(std::function<void()> restore) : restore_(std::move(restore)) {}
  ~TRestoreScope() { restore_(); }
  // Copying is deleted so that no two copies can both run the same restore action.
  TRestoreScope(const TRestoreScope&) = delete;
  TRestoreScope& operator=(const TRestoreScope&) = delete;

 private:
  std::function<void()> restore_;
};

// Only ftString and ftFixedChar count as text here; these alone get the trailing-"*" handling and
// the cut to the field size.
bool IsText(const TField& field) {
  return field.DataType() == pd::ftString || field.DataType() == pd::ftFixedChar;
}

// Value i of the values given for `count` fields.
const TVariant& ValueAt(const TVariant& values, size_t i, size_t count) {
  // A single field may take a plain value instead of a one-element array. For example,
  // Locate("Name", "Smi") uses "Smi" itself as value 0; any other case indexes the array.
  if (count == 1 && !values.IsArray()) return values;
  return values[static_cast<int>(i)];
}

// The text a partial search compares: without the trailing "*" (partial
// key), cut to the field's size.
std::string SearchText(const TField& field, std::string text, bool partial) {
  // The "*" is removed only for a partial search. For example, "Smi*" becomes "Smi" when partial,
  // but keeps its "*" otherwise.
  if (partial && !text.empty() && text.back() == '*') text.pop_back();
  // Longer text is cut to the field's size. For example, "Smithson" against a text field of size 3
  // becomes "Smi".
  if (IsText(field) && text.size() > static_cast<size_t>(field.Size())) text.resize(static_cast<size_t>(field.Size()));
  return text;
}

}  // namespace

// ---------------------------------------------------------------- filter objects

TFilter* TOstrelDataSet::MakeExpressionFilter(const std::string& text, pd::TFilterOptions options) {
  // The expression filter owns its parsed tree (OwnsTree), so dropping the filter also frees the
  // tree.
  ostrel::TFilterOptions how;
  how.NoPartialCompare = options.Contains(pd::foNoPartialCompare);
  how.CaseInsensitive = options.Contains(pd::foCaseInsensitive);
  how.WeighRanges = true;
  how.EstimateCounts = true;
  how.OwnsTree = true;
  return cursor_->AddFilter(text, how);
}

TFilter* TOstrelDataSet::MakeCallbackFilter() {
  ostrel::TFilterOptions how;
  how.WeighRanges = true;
  how.EstimateCounts = true;
  how.AfterOthers = true;
  // The callback filter has no text; the engine calls FilterRecordCallback with this dataset as
  // its context pointer.
  return cursor_->AddFilter({}, how, &TOstrelDataSet::FilterRecordCallback, this);
}

void TOstrelDataSet::EnableFilters() {
  if (cursor_ == nullptr) return;
  // Clearing the flag lets one callback exception be reported again during the new filtering
  // session.
  filterErrorShown_ = false;
  if (expressionFilter_ != nullptr) cursor_->ActivateFilter(expressionFilter_);
  if (callbackFilter_ != nullptr) cursor_->ActivateFilter(callbackFilter_);
}

void TOstrelDataSet::DisableFilters() {
  if (cursor_ == nullptr) return;
  // Filters are deactivated in the reverse of the order EnableFilters activates them.
  if (callbackFilter_ != nullptr) cursor_->DeactivateFilter(callbackFilter_);
  if (expressionFilter_ != nullptr) cursor_->DeactivateFilter(expressionFilter_);
}

void TOstrelDataSet::ReplaceFilter(TFilter*& slot, TFilter* filter) {
  filterErrorShown_ = false;
  // Swapping a filter while filtering changes which records are visible, so the cached cursor
  // position and the lookup cursor are dropped first.
  if (Filtered()) {
    CursorPosChanged();
    FreeLookupCursor();
  }
  TFilter* old = slot;
  // The slot is updated before the old filter is dropped, and the new filter is activated only
  // while Filtered is on. A null filter simply empties the slot.
  slot = filter;
  if (old != nullptr) cursor_->DropFilter(old);
  if (Filtered() && filter != nullptr) cursor_->ActivateFilter(filter);
}

void TOstrelDataSet::MakeFiltersOnOpen() {
  // Filters are rebuilt on open from the stored Filter text and OnFilterRecord handler, but they
  // become active only when Filtered is set.
  if (!Filter().empty()) expressionFilter_ = MakeExpressionFilter(Filter(), FilterOptions());
  if (OnFilterRecord()) callbackFilter_ = MakeCallbackFilter();
  if (Filtered()) EnableFilters();
}

// ---------------------------------------------------------------- filter properties

void TOstrelDataSet::ChangeFilterText(const std::string& text, pd::TFilterOptions options) {
  const bool open = Active() && cursor_ != nullptr;
  if (open) {
    CheckBrowseMode();
    // Nothing is rebuilt unless the text or the options actually differ from the stored values.
    if (text != Filter() || !(options == FilterOptions())) {
      // Made before anything changes: an invalid text leaves the old filter.
      TFilter* filter = text.empty() ? nullptr : MakeExpressionFilter(text, options);
      ReplaceFilter(expressionFilter_, filter);
    }
  }
  TDataSet::SetFilterText(text);
  TDataSet::SetFilterOptions(options);
  // Moving to First puts the dataset on a record that passes the new filter.
  if (open && Filtered()) First();
}

void TOstrelDataSet::SetFilterText(const std::string& text) {
  ChangeFilterText(text, FilterOptions());
}

void TOstrelDataSet::SetFilterOptions(pd::TFilterOptions options) {
  ChangeFilterText(Filter(), options);
}

void TOstrelDataSet::SetFiltered(bool value) {
  if (!Active() || cursor_ == nullptr) {
    // On a closed dataset only the property is stored; MakeFiltersOnOpen applies it later.
    TDataSet::SetFiltered(value);
    return;
  }
  CheckBrowseMode();
  if (value != Filtered()) {
    FreeLookupCursor();
    CursorPosChanged();
    if (value) {
      EnableFilters();
    } else {
      DisableFilters();
    }
    TDataSet::SetFiltered(value);
  }
  // First is called even when the value did not change.
  First();
}

void TOstrelDataSet::SetOnFilterRecord(pd::TFilterRecordEvent e) {
  if (!Active() || cursor_ == nullptr) {
    TDataSet::SetOnFilterRecord(std::move(e));
    return;
  }
  CheckBrowseMode();
  // Whether a handler is set is read before e is moved into the base class.
  const bool assigned = static_cast<bool>(e);
  TDataSet::SetOnFilterRecord(std::move(e));
  ReplaceFilter(callbackFilter_, assigned ? MakeCallbackFilter() : nullptr);
  if (Filtered()) First();
}

bool TOstrelDataSet::FilterRecordCallback(void* dataSet, TDataCursor& /*cursor*/, const uint8_t* record,
                                          uint32_t /*recordNumber*/) {
  // The candidate record is made visible to the handler. In dsFilter state, filterBuffer_ points
  // at the engine's record image, so field reads inside OnFilterRecord see that record. The
  // previous buffer, read-only flag and state are restored before returning.
  auto& self = *static_cast<TOstrelDataSet*>(dataSet);
  if (!self.OnFilterRecord()) return true;
  uint8_t* savedBuffer = self.filterBuffer_;
  const bool savedReadOnly = self.filterBufferReadOnly_;
  TDataSetState old = self.SetTempState(pd::dsFilter);
  // The engine's image is only read: field writes are refused above.
  self.filterBuffer_ = const_cast<uint8_t*>(record);
  self.filterBufferReadOnly_ = true;
  // A handler that leaves accept untouched accepts the record.
  bool accept = true;
  try {
    self.OnFilterRecord()(&self, accept);
  } catch (...) {
    // A throwing handler rejects the record. Only the first exception is reported until
    // filterErrorShown_ is reset by EnableFilters, ReplaceFilter or FindRecord.
    accept = false;
    if (!self.filterErrorShown_) {
      self.filterErrorShown_ = true;
      self.HandleException();
    }
  }
  self.filterBuffer_ = savedBuffer;
  self.filterBufferReadOnly_ = savedReadOnly;
  self.RestoreState(old);
  return accept;
}

// ---------------------------------------------------------------- FindRecord

bool TOstrelDataSet::FindRecord(bool restart, bool goForward) {
  CheckBrowseMode();
  DoBeforeScroll();
  UpdateCursorPos();
  CursorPosChanged();
  // When Filtered is off, the filters are switched on only for this search and switched off again
  // on both the normal path and the exception path.
  const bool enableHere = !Filtered();
  uint16_t status = OSTREL_EOF;
  if (enableHere) EnableFilters();
  try {
    filterErrorShown_ = false;
    if (goForward) {
      // Without restart, the search continues from the current position instead of from the start
      // or the end.
      if (restart) cursor_->SetToBegin();
      status = cursor_->GetNextRecord(nullptr);
    } else {
      if (restart) cursor_->SetToEnd();
      status = cursor_->GetPriorRecord(nullptr);
    }
  } catch (...) {
    if (enableHere) DisableFilters();
    throw;
  }
  if (enableHere) DisableFilters();
  // A miss returns false without Resync or DoAfterScroll.
  if (status != OSTREL_NONE) return false;
  Resync(pd::TResyncMode{pd::rmExact, pd::rmCenter});
  DoAfterScroll();
  return true;
}

// ---------------------------------------------------------------- Locate and Lookup

void TOstrelDataSet::SetConstantValue(TExpToken& compare, TExpToken& constant, TField& field, bool partial,
                                      const TVariant& value) {
  // A null or empty value becomes a NULL constant.
  if (value.IsNullOrEmpty()) {
    constant.Text = "NULL";
    constant.IsNull = true;
    return;
  }
  const uint8_t type = constant.DataType;
  if (type == fldString || type == fldBlob || type == fldBytes) {
    std::string text = value.AsString();
    text = SearchText(field, text, partial);
    constant.Text = text;
    constant.SetStringValue(text);
    // Text that is empty after trimming is treated as null. For example, a partial key of "*"
    // becomes "" and therefore a NULL constant.
    if (text.empty()) {
      constant.IsNull = true;
      return;
    }
    // A partial search records the prefix length. For example, "Smi" sets PartialLength to 3.
    if (partial) compare.PartialLength = static_cast<int32_t>(text.size());
    return;
  }
  // Every other type takes the field's own conversion: the value goes
  // through the field into a scratch record image and comes back in the
  // engine's value form, exactly as a column of that field reads.
  std::vector<uint8_t> scratch(recordSize_, 0);
  uint8_t* savedBuffer = filterBuffer_;
  const bool savedReadOnly = filterBufferReadOnly_;
  const TDataSetState old = SetTempState(pd::dsFilter);
  filterBuffer_ = scratch.data();
  filterBufferReadOnly_ = false;
  TRestoreScope restore([&] {
    filterBuffer_ = savedBuffer;
    filterBufferReadOnly_ = savedReadOnly;
    RestoreState(old);
  });
  field.SetValue(value);
  // FieldNo is 1-based, so field 1 reads FieldDescs()[0].
  const TFieldDesc& desc = cursor_->FieldDescs().at(static_cast<size_t>(field.FieldNo() - 1));
  bool isNull = false;
  // At least one byte is allocated even when the field's data size is zero.
  constant.SetDataSize(std::max<int32_t>(desc.DataSize(), 1));
  constant.Size = desc.DataSize();
  cursor_->ReadFieldValue(desc, scratch.data(), isNull, constant.Value());
  constant.IsNull = isNull;
  constant.Text = value.AsString();
}

TFilter* TOstrelDataSet::MakeLookupFilter(const std::vector<TField*>& fields, const TVariant& values,
                                          TLocateOptions options) {
  // For fields A and B the result is AND(=(A, constA), =(B, constB)). Each further field wraps the
  // tree built so far as the left operand of a new AND.
  TExpToken* tree = nullptr;
  try {
    for (size_t i = 0; i < fields.size(); ++i) {
      TField& field = *fields[i];
      TExpToken* compare = NewExpToken();
      compare->Kind = etkPartial;
      compare->Operator = eopEqual;
      compare->DataType = fldBoolean;
      compare->Size = 2;
      compare->CaseInsensitive = options.Contains(pd::loCaseInsensitive);
      compare->Text.assign(1, '=');
      if (tree == nullptr) {
        tree = compare;
      } else {
        TExpToken* both = NewExpToken();
        both->Kind = etkBinary;
        both->Operator = eopAnd;
        both->DataType = fldBoolean;
        both->Size = 2;
        both->Text = "AND";
        both->Left = tree;
        both->Right = compare;
        tree->Parent = both;
        compare->Parent = both;
        tree = both;
      }
      TExpToken* column = NewExpToken();
      column->Kind = etkColumn;
      column->Text = field.FieldName();
      column->SetColumnName(field.FieldName());
      column->Parent = compare;
      compare->Left = column;
      // The column name must bind to a cursor column; otherwise a lookup error names the field.
      if (!cursor_->BindFilterColumn(column)) DatabaseErrorFmt(SLookupFieldNotFound, {field.FieldName()}, this);
      const TEngineFieldType type = FilterEngineType(field.DataType());
      column->DataType = type.Type;
      column->SubType = type.SubType;
      // For BCD fields the field's Size is used as the column scale.
      if (field.DataType() == pd::ftBCD) column->Scale = static_cast<uint8_t>(field.Size());
      TExpToken* constant = NewExpToken();
      constant->Kind = etkConstant;
      constant->DataType = type.Type;
      constant->SubType = type.SubType;
      constant->Scale = column->Scale;
      constant->Parent = compare;
      compare->Right = constant;
      SetConstantValue(*compare, *constant, field, options.Contains(pd::loPartialKey),
                       ValueAt(values, i, fields.size()));
    }
  } catch (...) {
    // On any failure the partly built tree is freed, because no filter owns it yet.
    FreeExpTree(tree);
    throw;
  }
  ostrel::TFilterOptions how;
  how.WeighRanges = true;
  how.EstimateCounts = true;
  how.OwnsTree = true;
  return cursor_->AddFilter({}, how, nullptr, nullptr, tree);
}

bool TOstrelDataSet::FindByValues(const std::string& keyFields, const TVariant& keyValues, TLocateOptions options,
                                  bool synchronise) {
  CheckBrowseMode();
  CursorPosChanged();
  // Two paths exist: a key search on an index cursor, or a scan through a temporary filter built
  // from the values.
  if (cursor_ == nullptr) return false;
  std::vector<TField*> fields;
  GetFieldList(fields, keyFields);
  if (fields.empty()) return false;
  uint8_t* buffer = TempBuffer();
  const bool caseInsensitive = options.Contains(pd::loCaseInsensitive);
  const bool partial = options.Contains(pd::loPartialKey);

  // A key search compares a prefix of the last key field only; partial text
  // values in earlier fields go to the filter, whose rule is the answer.
  bool keySearchFits = true;
  // Only the last field can be searched by prefix on an index. For example, Locate("Name;City",
  // ["Sm*", "Rome"], partial) has a non-null text value in Name, so the filter path is taken.
  for (size_t i = 0; i + 1 < fields.size() && partial; ++i) {
    if (IsText(*fields[i]) && !ValueAt(keyValues, i, fields.size()).IsNull()) keySearchFits = false;
  }
  TDataCursor* lookup = nullptr;
  if (keySearchFits) {
    // The current cursor is used when its index matches the fields; otherwise a separate lookup
    // cursor is used, which may be null.
    lookup = IndexMatchesFields(fields, caseInsensitive) ? cursor_ : GetLookupCursor(keyFields, caseInsensitive);
  }
  if (lookup != nullptr) {
    uint16_t fieldCount = static_cast<uint16_t>(fields.size());
    uint8_t partialLength = 0;
    {
      uint8_t* savedBuffer = filterBuffer_;
      const bool savedReadOnly = filterBufferReadOnly_;
      const TDataSetState old = SetTempState(pd::dsFilter);
      filterBuffer_ = buffer;
      filterBufferReadOnly_ = false;
      TRestoreScope restore([&] {
        filterBuffer_ = savedBuffer;
        filterBufferReadOnly_ = savedReadOnly;
        RestoreState(old);
      });
      // The buffer is zeroed so that any field not written below reads as zero.
      std::memset(buffer, 0, recordSize_);
      for (size_t i = 0; i < fields.size(); ++i) {
        TField& field = *fields[i];
        const TVariant& value = ValueAt(keyValues, i, fields.size());
        const bool last = i + 1 == fields.size();
        if (IsText(field) && !value.IsNull()) {
          const std::string text = SearchText(field, value.AsString(), partial && last);
          field.SetAsString(text);
          if (partial && last && !text.empty()) {
            // For a partial text value in the last field, fieldCount covers only the earlier
            // fields and partialLength holds the prefix length. For example, ("Rome", "Smi*")
            // gives 1 and 3.
            fieldCount = static_cast<uint16_t>(fields.size() - 1);
            partialLength = static_cast<uint8_t>(text.size());
          }
        } else if (field.DataType() == pd::ftLargeint && !value.IsNull()) {
          field.SetAsLargeInt(value.AsInt64());
        } else {
          field.SetValue(value);
        }
      }
    }
    const bool found = lookup->FindKey(false, buffer, buffer, fieldCount, false, partialLength);
    // Synchronising moves the main cursor to the record found; this is skipped when the search
    // already ran on the main cursor itself.
    if (found && synchronise && lookup != cursor_) {
      const uint16_t status = cursor_->SetToCursor(*lookup);
      if (status != OSTREL_NONE) RaiseThroughCursor(status, {});
    }
    return found;
  }
  TFilter* filter = MakeLookupFilter(fields, keyValues, options);
  bool found = false;
  try {
    cursor_->ActivateFilter(filter);
    // The temporary filter scans from the beginning of the main cursor, putting the first passing
    // record into buffer. The filter is dropped on both exits.
    cursor_->SetToBegin();
    found = cursor_->GetNextRecord(buffer) == OSTREL_NONE;
  } catch (...) {
    cursor_->DropFilter(filter);
    throw;
  }
  cursor_->DropFilter(filter);
  return found;
}

bool TOstrelDataSet::Locate(const std::string& keyFields, const TVariant& keyValues, TLocateOptions options) {
  DoBeforeScroll();
  const bool found = FindByValues(keyFields, keyValues, options, true);
  if (found) {
    // Only a successful search resyncs the dataset and fires DoAfterScroll.
    Resync(pd::TResyncMode{pd::rmExact, pd::rmCenter});
    DoAfterScroll();
  }
  return found;
}

TVariant TOstrelDataSet::Lookup(const std::string& keyFields, const TVariant& keyValues,
                                const std::string& resultFields) {
  // Lookup searches with default options and without synchronising, and returns Null when nothing
  // matches.
  if (!FindByValues(keyFields, keyValues, TLocateOptions{}, false)) return TVariant::Null();
  uint8_t* savedBuffer = filterBuffer_;
  const bool savedReadOnly = filterBufferReadOnly_;
  const TDataSetState old = SetTempState(pd::dsFilter);
  // The result fields are read from TempBuffer, read-only, under dsFilter state; the scope
  // restores the previous buffer and state.
  filterBuffer_ = TempBuffer();
  filterBufferReadOnly_ = true;
  TRestoreScope restore([&] {
    filterBuffer_ = savedBuffer;
    filterBufferReadOnly_ = savedReadOnly;
    RestoreState(old);
  });
  return FieldValues(resultFields);
}

}  // namespace ostrel
