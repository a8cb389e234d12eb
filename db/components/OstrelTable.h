// TOstrelTable: the component through which the program reads one table by
// name.
//
// It opens an engine cursor on TableName in the database named by
// DatabaseName, chooses the current index by name (IndexName) or by field
// list (IndexFieldNames), keeps FieldDefs and IndexDefs in step with the
// table (reading them through a short-lived cursor while closed), searches
// keys (BeginKeyEntry, SeekNearestKey), follows a master dataset through a
// master/detail link, supplies second cursors on matching indexes for
// Locate and Lookup, and creates, tests and deletes its table.
//
// TableName accepts "/" or "\"; a name that carries a folder is split: the
// folder (native, ending in "/") becomes DatabaseName and the file name
// TableName, unless the table is in-memory (DatabaseName "Memory").
//
// Misuse raises EDatabaseError; engine failures pass on as
// EOstrelEngineError, and a cursor that fails to open is freed first. Every
// usage flag taken for an operation is released also when it fails.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "db/components/OstrelDBDataSet.h"
#include "platform/data/DataSource.h"
#include "platform/data/FieldDefs.h"

namespace ostrel {

// Most field definitions a table is created from.
inline constexpr int kMaxTableFieldDefs = 1024;

// Messages of the table component.
inline constexpr const char* SMissingTableName = "Missing table name.";
inline constexpr const char* SCircularDataLink = "Circular data links are not allowed.";
inline constexpr const char* SLookupFieldNotFound = "Field '%s' not found";
inline constexpr const char* STooManyFieldDefs = "Table %s cannot have more than %d fields.";
inline constexpr const char* STooManyIndexDefs = "Table %s cannot have more than %d indexes.";
inline constexpr const char* STooManyIndexFields = "Index %s cannot have more than %d fields.";

class TOstrelTable : public TOstrelDBDataSet {
 public:
  explicit TOstrelTable(platform::data::TComponent* owner = nullptr);
  ~TOstrelTable() override;

  std::string EngineVersion() const { return SOstrelEngineVersion; }

  // ---- Naming ----
  const std::string& TableName() const { return tableName_; }
  void SetTableName(const std::string& name);
  // DatabaseName is "Memory" (without regard to case).
  bool InMemory() const { return inMemory_; }
  bool Exclusive() const { return exclusive_; }
  void SetExclusive(bool value);
  bool ReadOnly() const { return readOnly_; }
  void SetReadOnly(bool value);
  bool StoreDefs() const { return storeDefs_; }
  void SetStoreDefs(bool value) { storeDefs_ = value; }

  // ---- Index choice ----
  // The selector's text when it names an index, else empty.
  std::string IndexName() const { return byFields_ ? std::string() : indexText_; }
  std::string IndexFieldNames() const { return byFields_ ? indexText_ : std::string(); }
  // Empty: the primary index's order.
  void SetIndexName(const std::string& name) { SetIndex(name, false); }
  // Field names separated by ";" (an index whose fields equal them, else one
  // they begin); empty: the primary order. No such index raises the model's
  // "No index for fields" error.
  void SetIndexFieldNames(const std::string& names) { SetIndex(names, !names.empty()); }
  platform::data::TIndexDefs& IndexDefs() { return indexDefs_; }
  void SetIndexDefs(const platform::data::TIndexDefs& defs) { indexDefs_.Assign(defs); }

  // ---- Definitions ----
  // From the open cursor, or a temporary one while closed.
  void UpdateIndexDefs() override;
  void InitFieldDefs() override;
  // The first index definition (neither descending nor an expression) on
  // exactly these fields, else the first whose fields begin with them; a
  // string index must compare case as asked. Null when none.
  platform::data::TIndexDef* IndexForLookup(const std::string& fields, bool caseInsensitive);

  // ---- Key search ----
  // Key entry on the search-key buffer, cleared.
  void BeginKeyEntry();
  // Goes to the first record whose key is at least the entered one (the end
  // when none is); no error when the key is missing.
  void SeekNearestKey();

  // ---- Master/detail ----
  platform::data::TDataSource* MasterSource() const { return masterLink_.DataSource(); }
  // "Circular data links are not allowed." for a source that leads back here.
  void SetMasterSource(platform::data::TDataSource* source);
  const std::string& MasterFields() const { return masterLink_.FieldNames(); }
  void SetMasterFields(const std::string& names) { masterLink_.SetFieldNames(names); }

  // ---- Table-level operations ----
  // True while open; false for an empty name; otherwise asks the database's folder.
  bool TableExists();
  // The dataset must be closed; the table's files are removed.
  void DeleteTable();
  // Creates the table from FieldDefs (or the dataset's data fields when there
  // are none) and IndexDefs. An index definition marked primary goes first.
  // Refused before anything is written: over 1024 field definitions, more
  // index definitions than slots (31 with a primary first, 30 without), an
  // index on over 16 fields, an unknown field name.
  void CreateTableFromDefs();

  // A property change marks IndexDefs out of date.
  void DataEvent(platform::data::TDataEvent event, platform::data::TField* field = nullptr,
                 int info = 0) override;

  // The second cursor Locate/Lookup use (tests look at it); null when none.
  TDataCursor* LookupCursor() const { return lookupCursor_.get(); }

 protected:
  TDataCursor* CreateEngineCursor() override;
  void DestroyEngineCursor() override;
  void FreeLookupCursor() override;
  TDataCursor* GetLookupCursor(const std::string& keyFields, bool caseInsensitive) override;
  void UpdateCursorIndex() override;
  void DefChanged() override { storeDefs_ = true; }
  void DoOnNewRecord() override;
  bool GetCanModify() override { return TOstrelDBDataSet::GetCanModify() && !readOnly_; }
  platform::data::TDataSource* GetDataSource() override { return masterLink_.DataSource(); }
  void GetDetailLinkFields(std::vector<platform::data::TField*>& masterFields,
                           std::vector<platform::data::TField*>& detailFields) override;
  void InternalRefresh() override;
  void DatabaseNameChanged() override;

 private:
  // A new (not opened) cursor on the table in the acquired database.
  std::unique_ptr<TDataCursor> NewTableCursor(bool exclusive);
  // Runs `use` on the open cursor, the one being opened, or a temporary one
  // (taking `flag` for its duration).
  void WithDefinitionCursor(int flag, const std::function<void(TDataCursor&)>& use);
  void SetIndex(const std::string& text, bool byFields);
  std::string ResolveIndexName(const std::string& text, bool byFields);
  void ReapplyMasterRange();
  void MasterChanged();
  void MasterDisabled();

  platform::data::TIndexDefs indexDefs_;
  platform::data::TMasterDataLink masterLink_;
  bool storeDefs_ = false;
  bool exclusive_ = false;
  bool readOnly_ = false;
  bool inMemory_ = false;
  bool byFields_ = false;
  std::string tableName_;
  std::string indexText_;
  TDataCursor* openingCursor_ = nullptr;
  std::unique_ptr<TDataCursor> lookupCursor_;
  std::string lookupFields_;
  bool lookupCaseInsensitive_ = false;
};

}  // namespace ostrel
