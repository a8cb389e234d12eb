/*
 * Implements the table component: names and options that change only while closed, the engine
 * cursor opened on the table, field and index definitions, index choice, key seeks, a cloned
 * cursor for lookups, and the master/detail range. NewTableCursor builds every cursor from the
 * database's data directory and this component's flags. WithDefinitionCursor reads definitions
 * from the open cursor, from the cursor CreateEngineCursor is still opening, or from a short-lived
 * one while closed. The master link's callbacks narrow the records to the master's current field
 * values.
 */
#include "db/components/OstrelTable.h"

#include "db/components/OstrelSession.h"
#include "db/engine/tables/DataDirectory.h"
#include "db/storage/TextUtils.h"
#include "platform/data/DbUtils.h"
#include "platform/data/Field.h"

namespace ostrel {

using namespace platform::data;

// The lambdas capture this, so the destructor empties them before the link can outlive the table's
// members.
TOstrelTable::TOstrelTable(TComponent* owner) : TOstrelDBDataSet(owner), indexDefs_(this), masterLink_(this) {
  masterLink_.SetOnMasterChange([this] { MasterChanged(); });
  masterLink_.SetOnMasterDisable([this] { MasterDisabled(); });
}

// After closing, the callbacks are emptied and the source detached, so the link no longer calls
// into this object once it is destroyed.
TOstrelTable::~TOstrelTable() {
  CloseForDestruction();
  masterLink_.SetOnMasterChange({});
  masterLink_.SetOnMasterDisable({});
  masterLink_.SetDataSource(nullptr);
}

// ---------------------------------------------------------------- naming

void TOstrelTable::DatabaseNameChanged() {
  // In-memory is decided by the database name alone; SetTableName then keeps a folder-qualified
  // name whole for in-memory tables.
  inMemory_ = SameText(DatabaseName(), "Memory");
}

void TOstrelTable::SetTableName(const std::string& name) {
  // While loading or reading, the name is stored as given: no delimiter fixing, no split and no
  // inactive check.
  if (HasState(csLoading) || HasState(csReading)) {
    tableName_ = name;
    return;
  }
  const std::string fixed = FixPathDelimiters(name);
  // Compared after delimiter fixing, so a name that differs only in "\" versus "/" is no change
  // and does not require the dataset closed.
  if (fixed == tableName_) return;
  CheckInactive();
  // Example: "data/orders.db" splits at the last "/" or ":" into DatabaseName "data/" and
  // TableName "orders.db"; the delimiter stays with the folder.
  if (!fixed.empty() && !inMemory_ && IsPathQualified(fixed)) {
    const size_t split = fixed.find_last_of("/:");
    SetDatabaseName(fixed.substr(0, split + 1));
    tableName_ = fixed.substr(split + 1);
  } else {
    tableName_ = fixed;
  }
  DataEvent(dePropertyChange);
}

void TOstrelTable::SetExclusive(bool value) {
  if (value == exclusive_) return;
  CheckInactive();
  exclusive_ = value;
}

void TOstrelTable::SetReadOnly(bool value) {
  if (value == readOnly_) return;
  CheckInactive();
  readOnly_ = value;
}

void TOstrelTable::SetMasterSource(TDataSource* source) {
  if (source != nullptr && IsLinkedTo(source)) DatabaseError(SCircularDataLink, this);
  masterLink_.SetDataSource(source);
}

// Any property change, such as a new table or database name, makes the stored index definitions
// stale, so they are re-read on next use.
void TOstrelTable::DataEvent(TDataEvent event, TField* field, int info) {
  if (event == dePropertyChange) indexDefs_.SetUpdated(false);
  TOstrelDBDataSet::DataEvent(event, field, info);
}

// ---------------------------------------------------------------- cursors

std::unique_ptr<TDataCursor> TOstrelTable::NewTableCursor(bool exclusive) {
  TOstrelDatabase* database = Database();
  if (database == nullptr || database->DataDirectory() == nullptr) DatabaseError(SErrorCreatingTableHandle, this);
  auto cursor = std::make_unique<TDataCursor>(*database->DataDirectory());
  // The engine cursor receives at most the first 255 characters of the name.
  cursor->SetTableName(tableName_.substr(0, 255));
  cursor->SetExclusive(exclusive);
  cursor->SetReadOnly(readOnly_);
  cursor->SetInMemory(inMemory_);
  if (TOstrelSession* session = database->Session()) {
    // Password requests raised while the cursor opens go to the database's session, when there is
    // one.
    cursor->SetPasswordCallback(session, &TOstrelSession::PasswordRequest);
  }
  return cursor;
}

void TOstrelTable::WithDefinitionCursor(int flag, const std::function<void(TDataCursor&)>& use) {
  // Reusing the cursor being opened means definitions read during CreateEngineCursor come from
  // that open, not from a second one. On a throw from `use`, CloseCursor is skipped and the
  // unique_ptr frees the temporary cursor; the scope still releases `flag`.
  if (Cursor() != nullptr) return use(*Cursor());
  if (openingCursor_ != nullptr) return use(*openingCursor_);
  TDataSetFlagScope scope(*this, flag);
  if (tableName_.empty()) DatabaseError(SMissingTableName, this);
  std::unique_ptr<TDataCursor> cursor = NewTableCursor(false);
  cursor->OpenCursor();
  use(*cursor);
  cursor->CloseCursor();
}

TDataCursor* TOstrelTable::CreateEngineCursor() {
  if (tableName_.empty()) DatabaseError(SMissingTableName, this);
  // Marks IndexDefs stale so they are read again from the newly opened table.
  indexDefs_.SetUpdated(false);
  std::unique_ptr<TDataCursor> cursor = NewTableCursor(exclusive_);
  cursor->OpenCursor();
  // The read-only state is taken back from the opened cursor, so the component reports what the
  // engine granted.
  readOnly_ = cursor->ReadOnly();
  openingCursor_ = cursor.get();
  // openingCursor_ is cleared on both paths so it never points at a freed cursor; on a throw the
  // unique_ptr frees the open cursor.
  try {
    const std::string name = ResolveIndexName(indexText_, byFields_);
    if (!name.empty()) cursor->SetIndexName(name);
  } catch (...) {
    openingCursor_ = nullptr;
    throw;
  }
  openingCursor_ = nullptr;
  // Ownership passes to the caller.
  return cursor.release();
}

void TOstrelTable::DestroyEngineCursor() {
  // The lookup clone is freed before the main cursor it was cloned from.
  FreeLookupCursor();
  TOstrelDBDataSet::DestroyEngineCursor();
}

void TOstrelTable::InternalRefresh() {
  TOstrelDBDataSet::InternalRefresh();
  // Keeps the lookup clone in step with the refreshed main cursor.
  if (lookupCursor_ != nullptr) lookupCursor_->RefreshCursor();
}

// ---------------------------------------------------------------- definitions

void TOstrelTable::InitFieldDefs() {
  if (Cursor() != nullptr) {
    TOstrelDBDataSet::InitFieldDefs();
    return;
  }
  WithDefinitionCursor(dfFieldDefs, [this](TDataCursor& cursor) {
    FieldDefs().BeginUpdate();
    try {
      FieldDefs().Clear();
      for (const TFieldDesc& desc : cursor.FieldDescs()) {
        // Hidden engine fields get no field definition.
        if (desc.Data()[TFieldDesc::kHidden] != 0) continue;
        AddFieldDef(desc);
      }
    } catch (...) {
      // EndUpdate runs on both paths so BeginUpdate and EndUpdate stay balanced.
      FieldDefs().EndUpdate();
      throw;
    }
    FieldDefs().EndUpdate();
  });
}

void TOstrelTable::UpdateIndexDefs() {
  if (indexDefs_.Updated()) return;
  // The guard marks IndexDefs updated when the method leaves, whether reading succeeded or threw.
  struct TMarkUpdated {
    TIndexDefs& defs;
    ~TMarkUpdated() { defs.SetUpdated(true); }
  };
  TDataSetFlagScope flag(*this, dfIndexDefs);
  TMarkUpdated mark{indexDefs_};
  // Field definitions come first because index fields are translated from field numbers to field
  // names.
  FieldDefs().Update();
  WithDefinitionCursor(dfIndexDefs, [this](TDataCursor& cursor) {
    indexDefs_.BeginUpdate();
    try {
      indexDefs_.Clear();
      const int count = cursor.GetSecondaryIndexCount();
      const bool noPrimary = cursor.NoPrimaryIndex();
      // Slot 0 is the primary index. Example: count 2 with a primary reads slots 0, 1 and 2;
      // without one, only slots 1 and 2.
      for (int n = noPrimary ? 1 : 0; n <= count; ++n) {
        const TIndexDesc desc = cursor.GetIndexDesc(static_cast<uint8_t>(n));
        TIndexOptions options;
        if (n == 0) options.Include(ixPrimary);
        if (desc.Descending()) options.Include(ixDescending);
        if (desc.CaseInsensitive()) options.Include(ixCaseInsensitive);
        if (desc.Unique()) options.Include(ixUnique);
        std::string fields;
        for (int i = 0; i < desc.FieldCount(); ++i) {
          const int number = desc.FieldNumber(i);
          // A field number with no matching field definition, such as a hidden field's, is left
          // out of the list.
          for (int d = 0; d < FieldDefs().Count(); ++d) {
            if (FieldDefs()[d].FieldNo != number) continue;
            if (!fields.empty()) fields += ';';
            fields += FieldDefs()[d].Name;
            break;
          }
        }
        TIndexDef& def = indexDefs_.AddIndexDef();
        def.Name = desc.Name();
        def.Fields = fields;
        def.Options = options;
      }
    } catch (...) {
      indexDefs_.EndUpdate();
      throw;
    }
    indexDefs_.EndUpdate();
  });
}

TIndexDef* TOstrelTable::IndexForLookup(const std::string& fields, bool caseInsensitive) {
  indexDefs_.Update();
  // Pass 0 wants the exact field list, pass 1 a prefix. Example: "A;B" matches "A;B;C" in pass 1
  // but never "A;BC", since the next character must be ";" or the end.
  for (int pass = 0; pass < 2; ++pass) {
    for (int i = 0; i < indexDefs_.Count(); ++i) {
      TIndexDef& def = indexDefs_[i];
      if (def.Options.Contains(ixDescending) || def.Options.Contains(ixExpression)) continue;
      bool textField = false;
      size_t start = 0;
      // The <= test also reads the last name after the final ";" (or the whole list when there is
      // none); empty names are skipped.
      while (start <= def.Fields.size()) {
        size_t end = def.Fields.find(';', start);
        if (end == std::string::npos) end = def.Fields.size();
        const std::string name = def.Fields.substr(start, end - start);
        if (!name.empty()) {
          TFieldDef* fieldDef = FieldDefs().FindDef(name);
          if (fieldDef == nullptr) DatabaseErrorFmt(SLookupFieldNotFound, {name}, this);
          if (fieldDef->DataType == ftString || fieldDef->DataType == ftFixedChar) textField = true;
        }
        start = end + 1;
      }
      // Case only matters for indexes that contain a string field; an index without one matches
      // either setting.
      if (textField && def.Options.Contains(ixCaseInsensitive) != caseInsensitive) continue;
      if (pass == 0) {
        if (SameText(def.Fields, fields)) return &def;
      } else {
        const size_t n = fields.size();
        if (def.Fields.size() >= n && SameText(def.Fields.substr(0, n), fields) &&
            (def.Fields.size() == n || def.Fields[n] == ';')) {
          return &def;
        }
      }
    }
  }
  return nullptr;
}

// ---------------------------------------------------------------- index choice

std::string TOstrelTable::ResolveIndexName(const std::string& text, bool byFields) {
  // Empty text selects the primary order without touching IndexDefs.
  if (text.empty()) return {};
  indexDefs_.Update();
  if (!byFields) return text;
  return indexDefs_.FindIndexForFields(text).Name;
}

void TOstrelTable::SetIndex(const std::string& text, bool byFields) {
  // The browse-mode check comes before the no-change return, so it applies even when the selector
  // is unchanged.
  if (Active()) CheckBrowseMode();
  if (text == indexText_ && byFields == byFields_) return;
  if (Active()) {
    // The index is resolved and selected before the stored selector changes, so a failed
    // resolution keeps the old one; the master range is then reapplied under the new key order.
    const std::string name = ResolveIndexName(text, byFields);
    SelectIndex(name);
    indexText_ = text;
    byFields_ = byFields;
    ReapplyMasterRange();
    Resync(TResyncMode{});
    return;
  }
  indexText_ = text;
  byFields_ = byFields;
}

void TOstrelTable::UpdateCursorIndex() {
  // The result is discarded: the call refreshes IndexDefs and raises when a field list matches no
  // index.
  ResolveIndexName(indexText_, byFields_);
  ReapplyMasterRange();
}

// ---------------------------------------------------------------- key search

void TOstrelTable::BeginKeyEntry() {
  // The lookup key buffer is opened for editing, cleared.
  BeginKeyEdit(kiLookup, true);
}

void TOstrelTable::SeekNearestKey() {
  CheckBrowseMode();
  CursorPosChanged();
  TKeyBuffer& key = KeyBuffer(kiLookup);
  // The key is built into a zeroed buffer of the largest key size; FindKey then uses only the
  // first FieldCount key fields entered.
  std::vector<uint8_t> built(kMaxKeySize, 0);
  Cursor()->BuildKey(key.Record.data(), built.data());
  Cursor()->FindKey(true, built.data(), nullptr, static_cast<uint16_t>(key.FieldCount), true, 0);
  Resync(TResyncMode{rmCenter});
  DoAfterScroll();
}

// ---------------------------------------------------------------- lookup cursors

void TOstrelTable::FreeLookupCursor() {
  lookupCursor_.reset();
  lookupFields_.clear();
  lookupCaseInsensitive_ = false;
}

TDataCursor* TOstrelTable::GetLookupCursor(const std::string& keyFields, bool caseInsensitive) {
  // Same key fields and case setting reuse the existing clone.
  if (lookupCursor_ != nullptr && keyFields == lookupFields_ && caseInsensitive == lookupCaseInsensitive_) {
    return lookupCursor_.get();
  }
  FreeLookupCursor();
  // Under a range the clone would search records the dataset does not show.
  if (KeyBuffer(kiCurRangeStart).Modified || KeyBuffer(kiCurRangeEnd).Modified) return nullptr;
  TIndexDef* def = IndexForLookup(keyFields, caseInsensitive);
  // A null result is not cached: the cache test needs a clone, so the next call searches IndexDefs
  // again.
  if (def != nullptr && Cursor() != nullptr) {
    std::unique_ptr<TDataCursor> clone = Cursor()->CloneCursor();
    // Only the clone follows the matching index; the main cursor's order is untouched.
    clone->SetIndexName(def->Name);
    lookupCursor_ = std::move(clone);
  }
  lookupFields_ = keyFields;
  lookupCaseInsensitive_ = caseInsensitive;
  return lookupCursor_.get();
}

// ---------------------------------------------------------------- master/detail

void TOstrelTable::ReapplyMasterRange() {
  // Nothing when the link is inactive or names no fields; otherwise the range is set from the
  // master's current values again.
  if (!masterLink_.Active() || masterLink_.Fields().empty()) return;
  SetMasterRange(masterLink_.Fields());
  ApplyKeyRange();
}

void TOstrelTable::MasterChanged() {
  CheckBrowseMode();
  SetMasterRange(masterLink_.Fields());
  if (ApplyKeyRange()) First();
}

void TOstrelTable::MasterDisabled() {
  CheckBrowseMode();
  UpdateCursorPos();
  if (CancelKeyRange()) Resync(TResyncMode{});
}

void TOstrelTable::DoOnNewRecord() {
  if (masterLink_.Active()) {
    const std::vector<TField*>& fields = masterLink_.Fields();
    // Master field i goes to index field i, so a new detail record starts with the master's key
    // values.
    for (size_t i = 0; i < fields.size(); ++i) AssignIndexField(static_cast<int>(i), fields[i]->Value());
  }
  TOstrelDBDataSet::DoOnNewRecord();
}

void TOstrelTable::GetDetailLinkFields(std::vector<TField*>& masterFields, std::vector<TField*>& detailFields) {
  masterFields.clear();
  detailFields.clear();
  TDataSource* source = masterLink_.DataSource();
  if (source != nullptr && source->DataSet() != nullptr && !MasterFields().empty()) {
    source->DataSet()->GetFieldList(masterFields, MasterFields());
  }
  indexDefs_.Update();
  const TIndexDef* detail = nullptr;
  // Detail fields come from the current index: by name, else by field list, else the first primary
  // index; none leaves detailFields empty.
  if (!IndexName().empty()) {
    detail = &indexDefs_.Find(IndexName());
  } else if (!IndexFieldNames().empty()) {
    detail = &indexDefs_.FindIndexForFields(IndexFieldNames());
  } else {
    for (int i = 0; i < indexDefs_.Count() && detail == nullptr; ++i) {
      if (indexDefs_[i].Options.Contains(ixPrimary)) detail = &indexDefs_[i];
    }
  }
  if (detail != nullptr) GetFieldList(detailFields, detail->Fields);
}

// ---------------------------------------------------------------- table-level operations

bool TOstrelTable::TableExists() {
  if (Active()) return true;
  if (tableName_.empty()) return false;
  TDataSetFlagScope flag(*this, dfTableLevel);
  TDataDirectory* directory = Database() != nullptr ? Database()->DataDirectory() : nullptr;
  // A closed table is looked up in the database's data directory; no database or directory gives
  // false.
  return directory != nullptr && directory->TableExists(tableName_, inMemory_);
}

void TOstrelTable::DeleteTable() {
  CheckInactive();
  if (tableName_.empty()) DatabaseError(SMissingTableName, this);
  TDataSetFlagScope flag(*this, dfTableLevel);
  // The exclusive cursor is made only for the delete and freed at the end of the statement.
  NewTableCursor(true)->DeleteTable();
}

}  // namespace ostrel
